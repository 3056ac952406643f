/*
 * Gives a test its own database on a shared MySQL server, filled from the schema script, and
 * removes it again. The constructor takes the server from the environment, creates the database
 * over a short-lived session that selects none, then opens the session kept in admin_ and runs the
 * script's statements through it. admin_ also serves as the sign that the database exists: the
 * accessors and the destructor go by it.
 */
#include "integration/catalogue_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef SCHEMA_FILE
#error "SCHEMA_FILE must name schema/catalogue.sql"
#endif

namespace {

// A variable that is set but empty gives an empty string, not nullopt, so an empty CATALOGUE_HOST
// still counts as present.
std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// GTEST_SKIP expands to a return statement with a void value, which a constructor may not contain,
// so the skip needs a void function of its own.
void MarkSkipped() {
  GTEST_SKIP() << "No test catalogue: CATALOGUE_HOST and the other CATALOGUE_* variables are "
                  "not set (start it with scripts/services/mariadb.sh start and export the "
                  "output of scripts/services/mariadb.sh env)";
}

std::string ReadSchema() {
  std::ifstream in(SCHEMA_FILE, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the catalogue schema " SCHEMA_FILE);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Unique among the test processes that share the server: the process id, then a
// counter within the process. Only digits follow the prefix, so the name can be
// written into statements as it is.
std::string NextDatabaseName() {
  // Incremented before use: process 4711 names its databases sinc_t_4711_1, sinc_t_4711_2 and so
  // on.
  static int counter = 0;
  return "sinc_t_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Runs in a destructor and inside a catch block; an exception leaving it there would end the
// process or hide the error being rethrown.
void DropDatabase(MySqlSession& session, const std::string& name) noexcept {
  try {
    session.Execute("DROP DATABASE IF EXISTS `" + name + "`");
  } catch (const std::exception&) {
    // A database left behind costs nothing but space; the test's result stands.
  }
}

bool OnlyCommentsAndBlanks(std::string_view statement) {
  std::size_t pos = 0;
  while (pos < statement.size()) {
    std::size_t end = statement.find('\n', pos);
    if (end == std::string_view::npos) end = statement.size();
    const std::string_view line = statement.substr(pos, end - pos);
    const std::size_t first = line.find_first_not_of(" \t\r");
    // One line with other text makes the whole piece a statement, even when comments stand above
    // it.
    if (first != std::string_view::npos && line.substr(first, 2) != "--") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

// The split knows nothing of quotes or comments, so the script may use ";" for nothing but ending
// a statement.
std::vector<std::string> SplitSqlScript(std::string_view script) {
  std::vector<std::string> statements;
  std::size_t pos = 0;
  // With "a;" the second round starts at pos 2, equal to the size; substr allows that and gives an
  // empty piece, which the filter drops.
  while (pos <= script.size()) {
    std::size_t end = script.find(';', pos);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view statement = script.substr(pos, end - pos);
    if (!OnlyCommentsAndBlanks(statement)) statements.emplace_back(statement);
    pos = end + 1;
  }
  return statements;
}

std::optional<MySqlParams> TestCatalogue::ServerFromEnvironment() {
  const auto host = Env("CATALOGUE_HOST");
  if (!host) return std::nullopt;
  MySqlParams params;
  params.host = *host;
  params.port = Env("CATALOGUE_PORT").value_or("");
  params.user = Env("CATALOGUE_USER").value_or("");
  params.password = Env("CATALOGUE_PASSWORD").value_or("");
  params.database = Env("CATALOGUE_DB").value_or("");
  return params;
}

TestCatalogue::TestCatalogue() {
  const auto server = ServerFromEnvironment();
  if (!server) {
    MarkSkipped();
    return;
  }
  params_ = *server;
  // CATALOGUE_DB is not used here: the first session selects no database, and the new name takes
  // its place once CREATE has succeeded.
  params_.database.clear();
  const std::string name = NextDatabaseName();
  {
    MySqlSession bootstrap(params_);
    bootstrap.Execute("CREATE DATABASE `" + name +
                      "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    params_.database = name;
    try {
      admin_ = std::make_unique<MySqlSession>(params_);
      for (const std::string& statement : SplitSqlScript(ReadSchema())) admin_->Execute(statement);
    } catch (...) {
      // The destructor does not run for a constructor that throws, so a half-built database has to
      // be dropped here, over the session that created it.
      admin_.reset();
      DropDatabase(bootstrap, name);
      throw;
    }
  }
}

TestCatalogue::~TestCatalogue() {
  if (admin_) DropDatabase(*admin_, params_.database);
}

MySqlSession& TestCatalogue::Admin() {
  if (!admin_) throw std::logic_error("The test catalogue is not available");
  return *admin_;
}

void TestCatalogue::Exec(std::string_view sql, const std::vector<SqlValue>& params) {
  Admin().Execute(sql, params);
}

MySqlResult TestCatalogue::Query(std::string_view sql, const std::vector<SqlValue>& params) {
  return Admin().Query(sql, params);
}
