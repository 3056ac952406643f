// Times the full validation of a restored database (the online validation
// service, as the archive turn runs it with FIREBIRD/DEEP_VALIDATION) against the
// restore of the same backup, on the same server. Each round restores the backup
// and then validates the result; each figure is the median of its rounds.
//
// Usage: validation_bench [rows] [rounds]    (defaults: 300000 rows, 5 rounds)
// Reads FB_TEST_HOST, FB_TEST_PORT, FB_TEST_USER, FB_TEST_PASSWORD.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/firebird/fb_restore_service.h"
#include "platform/firebird/fb_validation_service.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Server {
  std::string host, port, user, password;
  std::string ServiceManager() const { return host + "/" + port + ":service_mgr"; }
};

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

/// Runs a program with its output thrown away; throws when it fails.
void RunProgram(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

void MakeBackup(const Server& s, const fs::path& dir, int rows, const fs::path& backup) {
  const fs::path db = dir / "origem.fdb";
  const fs::path script = dir / "origem.sql";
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
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 300000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const Server s{Env("FB_TEST_HOST", "127.0.0.1"), Env("FB_TEST_PORT", "3052"),
                 Env("FB_TEST_USER", "SYSDBA"), Env("FB_TEST_PASSWORD", "")};

  std::string pattern = (fs::temp_directory_path() / "validation-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  try {
    const fs::path backup = dir / "bench.fbk";
    std::cout << "making a backup of " << rows << " rows..." << std::endl;
    MakeBackup(s, dir, rows, backup);
    const fs::path target = dir / "restaurado.fdb";

    std::vector<double> restores, validations;
    std::size_t reportLines = 0;
    for (int round = 0; round < rounds; ++round) {
      fs::remove(target);
      FbRestoreService r;
      r.address = s.host + "/" + s.port;
      r.userName = s.user;
      r.password = s.password;
      r.backupFiles = {backup.string()};
      r.database = target.string();
      restores.push_back(Seconds([&] { r.Restore(); }));

      FbValidationService v;
      v.address = r.address;
      v.userName = s.user;
      v.password = s.password;
      v.database = target.string();
      FbValidationService::Result result;
      validations.push_back(Seconds([&] { result = v.Validate(); }));
      if (!result.verdict.passed)
        throw std::runtime_error("validation: " + result.verdict.firstProblem);
      reportLines = result.lines.size();
    }
    std::printf("backup %.1f MiB, database %.1f MiB, %d rounds, report %zu lines\n",
                fs::file_size(backup) / 1048576.0, fs::file_size(target) / 1048576.0, rounds,
                reportLines);
    std::printf("%-12s %10s %10s %10s\n", "way", "median s", "min s", "max s");
    for (const auto& [name, times] :
         {std::pair{"restore", restores}, std::pair{"validation", validations}}) {
      std::printf("%-12s %10.3f %10.3f %10.3f\n", name, Median(times),
                  *std::min_element(times.begin(), times.end()),
                  *std::max_element(times.begin(), times.end()));
    }
    std::printf("validation / restore: median %.3f, min %.3f\n",
                Median(validations) / Median(restores),
                *std::min_element(validations.begin(), validations.end()) /
                    *std::min_element(restores.begin(), restores.end()));
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
