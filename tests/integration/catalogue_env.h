#pragma once
// A throw-away catalogue on the test server for one test.
//
// The server comes from the environment: CATALOGUE_HOST, CATALOGUE_PORT,
// CATALOGUE_USER, CATALOGUE_PASSWORD and CATALOGUE_DB, as printed by
// scripts/services/mariadb.sh env. Each TestCatalogue creates its own database,
// sinc_t_<pid>_<n>, with the catalogue's tables (schema/catalogue.sql) and drops it
// when it goes away. Without the variables it marks the current test skipped: as a
// member of a fixture, the fixture's SetUp and the test body then do not run; a test
// that makes one in its body must check Available() and return.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mysql/mysql_session.h"

class TestCatalogue {
 public:
  /// Creates the database and its tables; throws MySqlError when the server refuses.
  TestCatalogue();
  ~TestCatalogue();
  TestCatalogue(const TestCatalogue&) = delete;
  TestCatalogue& operator=(const TestCatalogue&) = delete;

  /// The server's parameters from the environment (database CATALOGUE_DB), or none
  /// when CATALOGUE_HOST is not set.
  static std::optional<MySqlParams> ServerFromEnvironment();

  bool Available() const { return admin_ != nullptr; }
  /// Parameters that reach this test's database.
  MySqlParams Params() const { return params_; }
  const std::string& Database() const { return params_.database; }
  /// A connection to this test's database, for preparing and checking rows.
  MySqlSession& Admin();
  void Exec(std::string_view sql, const std::vector<SqlValue>& params = {});
  MySqlResult Query(std::string_view sql, const std::vector<SqlValue>& params = {});

 private:
  MySqlParams params_;
  std::unique_ptr<MySqlSession> admin_;
};

/// The statements of a SQL script split at each ";", without those that hold only
/// blanks and "--" comments.
std::vector<std::string> SplitSqlScript(std::string_view script);
