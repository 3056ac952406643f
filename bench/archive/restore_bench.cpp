// Times the restore of one backup through the program's restore service and
// through the server's own gbak (-se, the same services interface), side by side
// on the same server, quiet and verbose; and, for a streamed restore, the service
// reading the backup that this side sends (from the file, and from `unzip -p` of
// a ZIP of it) against the unzip to a file and the restore from that file. Rounds
// alternate the ways so that the machine's drift touches them alike; each figure
// is the median of its rounds.
//
// Usage: restore_bench [rows] [rounds]    (defaults: 300000 rows, 5 rounds)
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
#include "platform/firebird/fb_connection.h"
#include "platform/firebird/fb_restore_service.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 300000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const BenchServer s = BenchServerFromEnvironment();

  const fs::path dir = MakeBenchFolder("restore-bench");
  try {
    const fs::path backup = dir / "bench.fbk";
    std::cout << "making a backup of " << rows << " rows..." << std::endl;
    MakeBackup(s, dir, rows, backup);
    std::cout << "backup: " << fs::file_size(backup) / (1024 * 1024) << " MiB, " << rounds
              << " rounds\n";

    const fs::path target = dir / "restaurado.fdb";
    std::size_t verboseLines = 0;
    auto service = [&](bool verbose) {
      FbRestoreService r;
      r.address = s.host + "/" + s.port;
      r.userName = s.user;
      r.password = s.password;
      r.verbose = verbose;
      r.backupFiles = {backup.string()};
      r.database = target.string();
      // As the archive turn does: keep every line.
      std::vector<std::string> lines;
      RestoreEvents on;
      on.progress = [&](const std::string& line) { lines.push_back(line); };
      r.Restore(on);
      verboseLines = std::max(verboseLines, lines.size());
    };
    // The backup sent by this side, read from `source` (a file or a pipe).
    auto sent = [&](std::FILE* source) {
      FbRestoreService r;
      r.address = s.host + "/" + s.port;
      r.userName = s.user;
      r.password = s.password;
      r.database = target.string();
      r.backupSource = [source](char* buffer, std::size_t most) {
        return std::fread(buffer, 1, most, source);
      };
      r.Restore();
    };
    auto sentFromFile = [&] {
      std::FILE* file = std::fopen(backup.c_str(), "rb");
      if (!file) throw std::runtime_error("cannot open the backup");
      sent(file);
      std::fclose(file);
    };
    // The archive an archive turn would get.
    const fs::path zip = dir / "bench.zip";
    RunProgram({"zip", "-q", "-j", zip.string(), backup.string()});
    const fs::path unpacked = dir / "unpacked";
    auto unzipThenRestore = [&] {
      fs::remove_all(unpacked);
      RunProgram({"unzip", "-q", "-o", zip.string(), "-d", unpacked.string()});
      FbRestoreService r;
      r.address = s.host + "/" + s.port;
      r.userName = s.user;
      r.password = s.password;
      r.backupFiles = {(unpacked / "bench.fbk").string()};
      r.database = target.string();
      r.Restore();
      fs::remove_all(unpacked);
    };
    auto unzipIntoRestore = [&] {
      const std::string command = "unzip -p '" + zip.string() + "' bench.fbk";
      std::FILE* pipe = ::popen(command.c_str(), "r");
      if (!pipe) throw std::runtime_error("cannot start unzip");
      sent(pipe);
      if (::pclose(pipe) != 0) throw std::runtime_error("unzip -p failed");
    };
    auto gbak = [&](bool verbose) {
      std::vector<std::string> args{"gbak",  "-c",   "-se",       s.ServiceManager(),
                                    "-user", s.user, "-password", s.password};
      if (verbose) args.push_back("-v");
      args.push_back(backup.string());
      args.push_back(target.string());
      RunProgram(args);
    };
    struct Way {
      const char* name;
      std::function<void()> run;
      std::vector<double> times;
    };
    std::vector<Way> ways{{"service quiet", [&] { service(false); }, {}},
                          {"gbak -se quiet", [&] { gbak(false); }, {}},
                          {"service verbose", [&] { service(true); }, {}},
                          {"gbak -se -v", [&] { gbak(true); }, {}},
                          {"service, sent", sentFromFile, {}},
                          {"unzip, then service", unzipThenRestore, {}},
                          {"unzip -p | service", unzipIntoRestore, {}}};
    for (int round = 0; round < rounds; ++round) {
      // Alternate the order from round to round as well.
      for (std::size_t k = 0; k < ways.size(); ++k) {
        Way& w = ways[(k + round) % ways.size()];
        fs::remove(target);
        w.times.push_back(Seconds(w.run));
      }
    }
    fs::remove(target);

    std::printf("\n%-18s %10s %10s %10s\n", "way", "median s", "min s", "max s");
    for (const auto& w : ways) {
      std::printf("%-18s %10.3f %10.3f %10.3f\n", w.name, Median(w.times),
                  *std::min_element(w.times.begin(), w.times.end()),
                  *std::max_element(w.times.begin(), w.times.end()));
    }
    // Medians, and minimums, which a busy machine disturbs least.
    auto ratio = [&](std::size_t a, std::size_t b, bool useMin) {
      const auto pick = [&](const Way& w) {
        return useMin ? *std::min_element(w.times.begin(), w.times.end()) : Median(w.times);
      };
      return pick(ways[a]) / pick(ways[b]);
    };
    std::printf("\nverbose output: %zu lines\n", verboseLines);
    std::printf("%-28s %8s %8s\n", "ratio", "median", "min");
    std::printf("%-28s %8.3f %8.3f   (goal <= 1.02)\n", "service / gbak, quiet", ratio(0, 1, false),
                ratio(0, 1, true));
    std::printf("%-28s %8.3f %8.3f\n", "service / gbak, verbose", ratio(2, 3, false),
                ratio(2, 3, true));
    std::printf("%-28s %8.3f %8.3f   (goal <= 1.10)\n", "service verbose / quiet",
                ratio(2, 0, false), ratio(2, 0, true));
    std::printf("%-28s %8.3f %8.3f\n", "sent / read by the server", ratio(4, 0, false),
                ratio(4, 0, true));
    std::printf("%-28s %8.3f %8.3f\n", "streamed / unzip, restore", ratio(6, 5, false),
                ratio(6, 5, true));
  } catch (const std::exception& e) {
    std::cerr << "restore_bench: " << e.what() << "\n";
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
