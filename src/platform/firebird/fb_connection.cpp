#include "platform/firebird/fb_connection.h"

#include <ibase.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/firebird/fb_silence.h"
#include "platform/firebird/fb_status.h"
#include "platform/firebird/fb_utf8_scope.h"

namespace {

/// The connection string of the client library: "host/port:path", "host:path"
/// without a port, the bare path without a host.
std::string ConnectionString(const FbConnectionParams& p) {
  if (p.host.empty()) return p.database;
  return p.host + (p.port.empty() ? "" : "/" + p.port) + ":" + p.database;
}

/// One attachment's handle and the watchdog of its calls. A server that answers
/// nothing within the limit has the attachment's connection shut down.
struct Link {
  explicit Link(std::chrono::milliseconds limit) : watchdog(limit) {}
  ~Link() {
    if (!handle) return;
    ISC_STATUS_ARRAY status;
    try {
      Call([&] { isc_detach_database(status, &handle); });
    } catch (...) {
    }
    // After a silence the connection is shut down: the detach only frees the handle.
    if (handle) isc_detach_database(status, &handle);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  /// Runs one call of the client library under the watchdog; throws
  /// fb::SilenceError when the server stayed silent.
  void Call(const std::function<void()>& call) {
    watchdog.Run(call, [this] { fb::ShutDownSockets(sockets); });
  }

  fb::SilenceWatchdog watchdog;
  std::vector<fb::SocketRef> sockets;
  isc_db_handle handle = 0;
};

/// A transaction, rolled back unless committed (the query here only reads).
class Transaction {
 public:
  explicit Transaction(Link& link) : link_(link) {
    ISC_STATUS_ARRAY status;
    link_.Call([&] { isc_start_transaction(status, &handle_, 1, &link_.handle, 0, nullptr); });
    fb::Check(status);
  }
  ~Transaction() {
    if (!handle_ || link_.watchdog.Fired()) return;
    ISC_STATUS_ARRAY status;
    try {
      link_.Call([&] { isc_rollback_transaction(status, &handle_); });
    } catch (...) {
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  isc_tr_handle* get() { return &handle_; }

 private:
  Link& link_;
  isc_tr_handle handle_ = 0;
};

class Statement {
 public:
  explicit Statement(Link& link) : link_(link) {
    ISC_STATUS_ARRAY status;
    link_.Call([&] { isc_dsql_allocate_statement(status, &link_.handle, &handle_); });
    fb::Check(status);
  }
  ~Statement() {
    if (!handle_ || link_.watchdog.Fired()) return;
    ISC_STATUS_ARRAY status;
    try {
      link_.Call([&] { isc_dsql_free_statement(status, &handle_, DSQL_drop); });
    } catch (...) {
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  isc_stmt_handle* get() { return &handle_; }

 private:
  Link& link_;
  isc_stmt_handle handle_ = 0;
};

/// An output descriptor with room for every column of one row.
class RowBuffer {
 public:
  explicit RowBuffer(short columns) { Resize(columns); }
  XSQLDA* get() { return reinterpret_cast<XSQLDA*>(descriptor_.data()); }

  void Resize(short columns) {
    if (columns < 1) columns = 1;
    descriptor_.assign(XSQLDA_LENGTH(columns), 0);
    get()->version = SQLDA_VERSION1;
    get()->sqln = columns;
  }
  /// Points every described column at a buffer of its own, with a null flag.
  void Bind() {
    XSQLDA* d = get();
    data_.assign(d->sqld, {});
    nullFlags_.assign(d->sqld, 0);
    for (short i = 0; i < d->sqld; ++i) {
      XSQLVAR& var = d->sqlvar[i];
      data_[i].assign(static_cast<std::size_t>(var.sqllen) + sizeof(short) + 8, 0);
      var.sqldata = data_[i].data();
      var.sqlind = &nullFlags_[i];
    }
  }

 private:
  std::vector<char> descriptor_;
  std::vector<std::vector<char>> data_;
  std::vector<short> nullFlags_;
};

int StatementType(Link& link, isc_stmt_handle* stmt) {
  ISC_STATUS_ARRAY status;
  const char items[] = {isc_info_sql_stmt_type};
  char reply[16] = {};
  link.Call([&] { isc_dsql_sql_info(status, stmt, sizeof items, items, sizeof reply, reply); });
  fb::Check(status);
  if (reply[0] != isc_info_sql_stmt_type) return 0;
  const short len = static_cast<short>(isc_vax_integer(reply + 1, 2));
  return static_cast<int>(isc_vax_integer(reply + 3, len));
}

}  // namespace

struct FbConnection::Attachment : Link {
  using Link::Link;
};

FbConnection::FbConnection() = default;
FbConnection::~FbConnection() { Close(); }

bool FbConnection::Connected() const { return attachment_ != nullptr; }

void FbConnection::Close() noexcept { attachment_.reset(); }

void FbConnection::Open(const FbConnectionParams& params) {
  Close();
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  fb::AddShortText(dpb, isc_dpb_user_name, params.user);
  fb::AddShortText(dpb, isc_dpb_password, params.password);
  fb::AddShortText(dpb, isc_dpb_lc_ctype, "UTF8");
  // The database path is UTF-8, whatever the process locale says.
  fb::AddShortText(dpb, isc_dpb_utf8_filename, "");
  const std::string target = ConnectionString(params);

  auto attachment = std::make_unique<Attachment>(params.silenceLimit);
  ISC_STATUS_ARRAY status;
  {
    // The sockets the attach opens are learnt, so that a silent server's
    // connection can be shut down.
    const fb::AttachSockets attaching(
        fb::PortOfAddress(params.port.empty() ? params.host : params.host + "/" + params.port));
    // The client library converts the path through the thread's character set
    // even with the flag above.
    const fb::Utf8FileNameScope utf8Names;
    attachment->watchdog.Run(
        [&] {
          isc_attach_database(status, 0, target.c_str(), &attachment->handle,
                              static_cast<short>(dpb.size()), dpb.data());
        },
        [&attaching] { fb::ShutDownSockets(attaching.New()); });
    attachment->sockets = attaching.New();
  }
  if (fb::Failed(status)) {
    attachment->handle = 0;
    throw FirebirdError(fb::StatusText(status));
  }
  attachment_ = std::move(attachment);
}

bool FbConnection::QueryReturnsRow(const std::string& sql) {
  if (!attachment_) throw std::logic_error("no Firebird connection is open");
  Link& link = *attachment_;
  Transaction transaction(link);
  Statement statement(link);
  RowBuffer row(1);
  ISC_STATUS_ARRAY status;

  link.Call([&] {
    isc_dsql_prepare(status, transaction.get(), statement.get(), 0, sql.c_str(), SQL_DIALECT_V6,
                     row.get());
  });
  fb::Check(status);
  if (row.get()->sqld > row.get()->sqln) {
    row.Resize(row.get()->sqld);
    link.Call([&] { isc_dsql_describe(status, statement.get(), SQL_DIALECT_V6, row.get()); });
    fb::Check(status);
  }
  if (row.get()->sqld == 0) throw FirebirdError("O comando não retorna um conjunto de resultados");
  row.Bind();

  // A procedure call with outputs answers with exactly one row.
  if (StatementType(link, statement.get()) == isc_info_sql_stmt_exec_procedure) {
    link.Call([&] {
      isc_dsql_execute2(status, transaction.get(), statement.get(), SQL_DIALECT_V6, nullptr,
                        row.get());
    });
    fb::Check(status);
    return true;
  }
  link.Call([&] {
    isc_dsql_execute(status, transaction.get(), statement.get(), SQL_DIALECT_V6, nullptr);
  });
  fb::Check(status);
  ISC_STATUS fetched = 0;
  link.Call([&] { fetched = isc_dsql_fetch(status, statement.get(), SQL_DIALECT_V6, row.get()); });
  if (fetched == 100) return false;
  fb::Check(status);
  return true;
}
