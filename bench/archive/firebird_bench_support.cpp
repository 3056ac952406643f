/*
 * Sets up and times the Firebird benchmarks. Connection settings come from the environment, and a
 * scratch folder holds the SQL script, the database and its backup. MakeBackup drives the
 * command-line tools through RunProgram, which turns a failed tool into an exception, so a
 * benchmark stops instead of timing a bad backup. The server opens the same paths this process
 * uses, so both must see the same file system.
 */
#include "firebird_bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name, const char* fallback) {
  // A variable set to an empty string counts as unset and gives the fallback.
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

BenchServer BenchServerFromEnvironment() {
  return {Env("FB_TEST_HOST", "127.0.0.1"), Env("FB_TEST_PORT", "3052"),
          Env("FB_TEST_USER", "SYSDBA"), Env("FB_TEST_PASSWORD", "")};
}

fs::path MakeBenchFolder(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so the string must be writable and holds the real
  // folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

/// Runs a program with its output thrown away; throws when it fails.
void RunProgram(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; error messages still go where this process sends its own.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // These pointers borrow from args, which outlives the spawn call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal counts as failure too, not just a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

void MakeBackup(const BenchServer& s, const fs::path& dir, int rows, const fs::path& backup) {
  const fs::path db = dir / "origem.fdb";
  const fs::path script = dir / "origem.sql";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before isql-fb reads it. With rows = 3 the loop inserts IDs 0, 1 and 2.
  std::ofstream(script) << "create database '" << s.host << "/" << s.port << ":" << db.string()
                        << "' user '" << s.user << "' password '" << s.password << "';\n"
                        << "create table INFO_CLIENTE (ID integer, NOME varchar(50));\n"
                        << "insert into INFO_CLIENTE values (1, 'bench');\n"
                        << "create table DADOS (ID integer not null primary key, "
                           "TXT varchar(200), VALOR numeric(15,2), DATA timestamp);\n"
                        << "commit;\nset term ^;\n"
                        << "execute block as declare i integer = 0; begin\n"
                        << "  while (i < " << rows << ") do begin\n"
                        << "    insert into DADOS values (:i, 'linha de dados ' || :i || "
                           "' com um texto de exemplo', :i * 1.5, current_timestamp);\n"
                        << "    i = i + 1;\n  end\nend^\nset term ;^\ncommit;\n"
                        << "create index IX_DADOS_VALOR on DADOS (VALOR);\ncommit;\n";
  // With -bail, isql-fb stops at the first SQL error.
  RunProgram({"isql-fb", "-q", "-bail", "-i", script.string()});
  RunProgram({"gbak", "-b", "-se", s.ServiceManager(), "-user", s.user, "-password", s.password,
              db.string(), backup.string()});
  fs::remove(db);
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs at least one value: {3, 1, 2} gives 2, and {4, 1, 2, 3} gives (2 + 3) / 2 = 2.5.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
