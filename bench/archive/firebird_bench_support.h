#pragma once
// What the Firebird benchmarks share: the test server from the environment, a
// backup of a database with many rows made through the server, timing and medians.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct BenchServer {
  std::string host, port, user, password;
  std::string ServiceManager() const { return host + "/" + port + ":service_mgr"; }
};

/// FB_TEST_HOST, FB_TEST_PORT, FB_TEST_USER and FB_TEST_PASSWORD, with the test
/// server's defaults.
BenchServer BenchServerFromEnvironment();

/// Runs a program with its output thrown away; throws when it fails.
void RunProgram(const std::vector<std::string>& args);

/// A backup at `backup` of a database made in `dir` with INFO_CLIENTE and `rows`
/// rows in an indexed table DADOS.
void MakeBackup(const BenchServer& s, const std::filesystem::path& dir, int rows,
                const std::filesystem::path& backup);

double Seconds(const std::function<void()>& work);
double Median(std::vector<double> v);

/// A new private folder in the temporary folder, named after `prefix`.
std::filesystem::path MakeBenchFolder(const std::string& prefix);
