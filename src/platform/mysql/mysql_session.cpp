#include "platform/mysql/mysql_session.h"

#include <mysql.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "common/minutes_text.h"
#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "platform/mysql/mysql_tls.h"

namespace {

// Connecting gives up after this long; a server that stops answering in the middle
// of a statement fails the statement instead of blocking the program for good.
constexpr unsigned int kConnectTimeoutSeconds = 30;
constexpr std::chrono::seconds kReadWriteTimeout{120};
// First buffer of each column; longer values are fetched again at their length.
constexpr unsigned long kColumnBufferBytes = 256;

struct ConnectionCloser {
  void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
struct StatementCloser {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* res) const { mysql_free_result(res); }
};
using ConnectionPtr = std::unique_ptr<MYSQL, ConnectionCloser>;
using StatementPtr = std::unique_ptr<MYSQL_STMT, StatementCloser>;
using MetadataPtr = std::unique_ptr<MYSQL_RES, ResultFreer>;

const char* OrNull(const std::string& value) { return value.empty() ? nullptr : value.c_str(); }

// The port as the settings hold it; anything but a number from 1 to 65535 (blanks
// around it allowed) means the client's default port, 0.
unsigned int PortNumber(std::string_view port) {
  return ParseWholeNumber<unsigned int>(text::TrimBlanks(port), 0, 65535).value_or(0);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

[[noreturn]] void ThrowStatementError(MYSQL_STMT* stmt) {
  throw MySqlError(mysql_stmt_error(stmt));
}

// One prepared statement, executed with its values bound. The parameter binds point
// into `params`, which must outlive the call to Execute.
class PreparedStatement {
 public:
  PreparedStatement(MYSQL* mysql, std::string_view sql) : stmt_(mysql_stmt_init(mysql)) {
    if (!stmt_) throw MySqlError(mysql_error(mysql));
    if (mysql_stmt_prepare(stmt_.get(), sql.data(), sql.size()) != 0)
      ThrowStatementError(stmt_.get());
  }

  void Execute(const std::vector<SqlValue>& params) {
    const unsigned long expected = mysql_stmt_param_count(stmt_.get());
    if (expected != params.size()) {
      throw MySqlError("The statement has " + std::to_string(expected) + " parameters, but " +
                       std::to_string(params.size()) + " values were given");
    }
    std::vector<MYSQL_BIND> binds(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) Bind(params[i], binds[i]);
    if (!binds.empty() && mysql_stmt_bind_param(stmt_.get(), binds.data()) != 0) {
      ThrowStatementError(stmt_.get());
    }
    if (mysql_stmt_execute(stmt_.get()) != 0) ThrowStatementError(stmt_.get());
  }

  // Reads the whole result set, every column as text. A statement without a result
  // set gives an empty result without columns.
  MySqlResult ReadAll() {
    MetadataPtr meta(mysql_stmt_result_metadata(stmt_.get()));
    if (!meta) {
      if (mysql_stmt_errno(stmt_.get()) != 0) ThrowStatementError(stmt_.get());
      return {};
    }
    const unsigned int count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    std::vector<std::string> columns;
    columns.reserve(count);
    for (unsigned int i = 0; i < count; ++i) columns.emplace_back(fields[i].name);

    if (mysql_stmt_store_result(stmt_.get()) != 0) ThrowStatementError(stmt_.get());

    struct Column {
      std::vector<char> buffer = std::vector<char>(kColumnBufferBytes);
      unsigned long length = 0;
      my_bool is_null = 0;
      my_bool error = 0;
    };
    std::vector<Column> cells(count);
    std::vector<MYSQL_BIND> binds(count);
    for (unsigned int i = 0; i < count; ++i) {
      binds[i].buffer_type = MYSQL_TYPE_STRING;
      binds[i].buffer = cells[i].buffer.data();
      binds[i].buffer_length = kColumnBufferBytes;
      binds[i].length = &cells[i].length;
      binds[i].is_null = &cells[i].is_null;
      binds[i].error = &cells[i].error;
    }
    if (count > 0 && mysql_stmt_bind_result(stmt_.get(), binds.data()) != 0) {
      ThrowStatementError(stmt_.get());
    }

    std::vector<std::vector<std::string>> rows;
    rows.reserve(mysql_stmt_num_rows(stmt_.get()));
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt_.get());
      if (rc == MYSQL_NO_DATA) break;
      if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) ThrowStatementError(stmt_.get());
      std::vector<std::string>& row = rows.emplace_back();
      row.reserve(count);
      for (unsigned int i = 0; i < count; ++i) {
        const Column& cell = cells[i];
        if (cell.is_null) {
          row.emplace_back();
        } else if (cell.length <= kColumnBufferBytes) {
          row.emplace_back(cell.buffer.data(), cell.length);
        } else {
          row.push_back(FetchWhole(i, cell.length));
        }
      }
    }
    return MySqlResult(std::move(columns), std::move(rows));
  }

  std::uint64_t AffectedRows() { return mysql_stmt_affected_rows(stmt_.get()); }

  // Reads and drops any result set, so the connection is ready for the next statement.
  void Discard() {
    MetadataPtr meta(mysql_stmt_result_metadata(stmt_.get()));
    if (meta && mysql_stmt_store_result(stmt_.get()) != 0) ThrowStatementError(stmt_.get());
  }

 private:
  static void Bind(const SqlValue& value, MYSQL_BIND& bind) {
    if (std::holds_alternative<std::nullptr_t>(value)) {
      bind.buffer_type = MYSQL_TYPE_NULL;
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = const_cast<char*>(text->data());
      bind.buffer_length = text->size();
    } else {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = const_cast<std::int64_t*>(&std::get<std::int64_t>(value));
      bind.is_unsigned = 0;
    }
  }

  // A value longer than the first buffer, read again from offset 0 at its full length.
  std::string FetchWhole(unsigned int column, unsigned long length) {
    std::string value(length, '\0');
    unsigned long fetched = 0;
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = value.data();
    bind.buffer_length = length;
    bind.length = &fetched;
    if (mysql_stmt_fetch_column(stmt_.get(), &bind, column, 0) != 0) {
      ThrowStatementError(stmt_.get());
    }
    value.resize(std::min(fetched, length));
    return value;
  }

  StatementPtr stmt_;
};

}  // namespace

MySqlResult::MySqlResult(std::vector<std::string> columns,
                         std::vector<std::vector<std::string>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)) {}

std::string MySqlResult::Field(std::size_t row, std::string_view name) const {
  const auto column = std::find_if(columns_.begin(), columns_.end(), [&](const std::string& c) {
    return SameNameIgnoringCase(c, name);
  });
  if (column == columns_.end()) {
    throw FieldNotFoundError("Field '" + std::string(name) + "' not found");
  }
  if (row >= rows_.size()) return {};
  return rows_[row][static_cast<std::size_t>(column - columns_.begin())];
}

struct MySqlSession::Handle {
  ConnectionPtr mysql;
  std::string host;
  std::chrono::seconds readWriteLimit{kReadWriteTimeout};
};

namespace {

// Runs one statement. A failure that comes once the read/write limit has passed is
// the server's silence (the client gave up on it): the message says so, naming
// the server, beside the client's own reason.
template <typename Statement>
auto WithinSilenceLimit(const std::string& host, std::chrono::seconds limit, Statement statement) {
  const auto start = std::chrono::steady_clock::now();
  try {
    return statement();
  } catch (const MySqlError& e) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited < limit - std::chrono::milliseconds(500)) throw;
    throw MySqlError("O servidor MySQL " + host + " não responde há " + MinutesText(limit) +
                     " minutos durante uma instrução do " + "catálogo (" + e.what() + ")");
  }
}

}  // namespace

MySqlSession::MySqlSession(const MySqlParams& params) : handle_(std::make_unique<Handle>()) {
  handle_->mysql.reset(mysql_init(nullptr));
  MYSQL* mysql = handle_->mysql.get();
  if (!mysql) throw MySqlError("Out of memory while starting the MySQL client");

  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
  // The shorter of the two, rounded up to the client's whole seconds, at least one.
  const auto silence = std::min<std::chrono::milliseconds>(kReadWriteTimeout, params.silenceLimit);
  const unsigned int readWriteSeconds =
      static_cast<unsigned int>(std::max<std::chrono::seconds::rep>(
          1, std::chrono::ceil<std::chrono::seconds>(silence).count()));
  handle_->readWriteLimit = std::chrono::seconds(readWriteSeconds);
  handle_->host = params.host.empty() ? "localhost" : params.host;
  mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readWriteSeconds);
  mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &readWriteSeconds);
  // The catalogue is shared with other programs: its server must not be able to make
  // this client send local files (LOAD DATA LOCAL), which no statement here uses.
  const unsigned int no_local_files = 0;
  mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  if (!params.host.empty()) {
    // A host is always reached over TCP; the client library would otherwise take
    // "localhost" for its local socket.
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &tcp);
  }
  SetUpCatalogueTls(mysql, params, PortNumber(params.port));

  // No CLIENT_MULTI_STATEMENTS: one call runs exactly one statement.
  if (!mysql_real_connect(mysql, OrNull(params.host), OrNull(params.user), OrNull(params.password),
                          OrNull(params.database), PortNumber(params.port), nullptr, 0)) {
    throw MySqlError(mysql_error(mysql));
  }
  if (mysql_autocommit(mysql, 1) != 0) throw MySqlError(mysql_error(mysql));
}

MySqlSession::~MySqlSession() = default;

MySqlResult MySqlSession::Query(std::string_view sql, const std::vector<SqlValue>& params) {
  return WithinSilenceLimit(handle_->host, handle_->readWriteLimit, [&] {
    PreparedStatement statement(handle_->mysql.get(), sql);
    statement.Execute(params);
    return statement.ReadAll();
  });
}

std::uint64_t MySqlSession::Execute(std::string_view sql, const std::vector<SqlValue>& params) {
  return WithinSilenceLimit(handle_->host, handle_->readWriteLimit, [&] {
    PreparedStatement statement(handle_->mysql.get(), sql);
    statement.Execute(params);
    const std::uint64_t affected = statement.AffectedRows();
    statement.Discard();
    return affected;
  });
}

std::uint64_t MySqlSession::LastInsertId() {
  // The server's value for this connection: what "SELECT LAST_INSERT_ID()" gives, and
  // unchanged by later statements that insert nothing.
  const std::string id = Query("SELECT LAST_INSERT_ID() AS ID").Field(0, "ID");
  return ParseWholeNumber<std::uint64_t>(id).value_or(0);
}
