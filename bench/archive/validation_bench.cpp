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

#include "firebird_bench_support.h"
#include "platform/firebird/fb_restore_service.h"
#include "platform/firebird/fb_validation_service.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 300000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const BenchServer s = BenchServerFromEnvironment();

  const fs::path dir = MakeBenchFolder("validation-bench");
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
