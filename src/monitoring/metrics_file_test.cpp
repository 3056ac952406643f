/*
 * Writes metrics files into temporary folders and checks them from outside, as a collector would
 * meet them. Text built by MetricsText goes through WriteMetricsFile to disk, is checked by
 * Promtool, then read back and parsed by Samples into a map from series to value. The remaining
 * tests pass short literal texts, since they look only at file modes, leftover files and the error
 * text.
 */
#include "monitoring/metrics_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "fixtures/metrics_samples.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

HistorySeconds At(long long seconds) { return HistorySeconds(std::chrono::seconds(seconds)); }

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MetricsFile, PassesPromtoolAndReadsBack) {
  // The initializers are positional, so they must follow the field order of PairMetrics. The byte
  // count exceeds 32 bits, and the fractions 3600.5 and 42.25 are exact in binary, so their
  // expected texts need no rounding.
  PairMetrics full{"12",          "3", At(1'700'000'000), At(1'700'003'600), 3600.5, 42.25, 7,
                   5'000'000'000, 0};
  PairMetrics bare;  // a pair never synchronized: its state only
  // A quote and a backslash both need escaping inside a label value; the expected key below holds
  // each with a backslash before it.
  bare.entity = "quote\" back\\slash";
  bare.system = "1";
  bare.freshness = 2;
  InstallationMetrics installation{At(1'700'009'000), false, 4, 1, "1.0.0.1"};

  TempFolder folder;
  const fs::path file = folder.path() / "sincronizador.prom";
  WriteMetricsFile(file, MetricsText(installation, {full, bare}));
  const auto [status, said] = Promtool(file);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "") << said;  // lint findings come with status 0 too

  const std::string pair = "{entity=\"12\",system=\"3\"}";
  const std::map<std::string, std::string> expected = {
      {"sincronizador_last_upload_sent_timestamp_seconds" + pair, "1700000000"},
      {"sincronizador_live_since_timestamp_seconds" + pair, "1700003600"},
      {"sincronizador_recovery_point_seconds" + pair, "3600.5"},
      {"sincronizador_last_restore_duration_seconds" + pair, "42.25"},
      {"sincronizador_last_full_validation_duration_seconds" + pair, "7"},
      {"sincronizador_live_database_bytes" + pair, "5000000000"},
      {"sincronizador_freshness_state" + pair, "0"},
      {"sincronizador_freshness_state{entity=\"quote\\\" back\\\\slash\",system=\"1\"}", "2"},
      {"sincronizador_last_run_end_timestamp_seconds", "1700009000"},
      {"sincronizador_last_run_success", "0"},
      {"sincronizador_last_run_archives_synchronized", "4"},
      {"sincronizador_last_run_archives_failed", "1"},
      {"sincronizador_build_info{version=\"1.0.0.1\"}", "1"},
  };
  // Comparing whole maps also catches surplus samples: the bare pair may add its freshness state
  // and nothing else.
  EXPECT_EQ(Samples(ReadText(file)), expected);
}

TEST(MetricsFile, NothingKnownYetStillPassesPromtool) {
  TempFolder folder;
  const fs::path file = folder.path() / "m.prom";
  WriteMetricsFile(file, MetricsText(InstallationMetrics{{}, {}, {}, {}, "2.0"}, {}));
  const auto [status, said] = Promtool(file);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(
      Samples(ReadText(file)),
      (std::map<std::string, std::string>{{"sincronizador_build_info{version=\"2.0\"}", "1"}}));
}

TEST(MetricsFile, NewFileIsReadableByTheCollectorAndAnOldOneKeepsItsMode) {
  TempFolder folder;
  const fs::path file = folder.path() / "m.prom";
  // The umask belongs to the whole process, so it is pinned to make 0644 predictable and put back
  // before an ASSERT can leave the test.
  const mode_t previous = ::umask(022);
  WriteMetricsFile(file, "a\n");
  ::umask(previous);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // 0640 differs from the 0644 of a new file, so the second write shows that the mode is carried
  // over.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteMetricsFile(file, "b\n");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadText(file), "b\n");
  // A single entry in the folder means that neither write left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(MetricsFile, UnwritableFileThrowsTheUsersText) {
  TempFolder folder;
  // The parent folder is never created, so the write fails with the system's text for ENOENT.
  const fs::path file = folder.path() / "missing" / "m.prom";
  try {
    WriteMetricsFile(file, "a\n");
    FAIL() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Não foi possível gravar o arquivo de métricas " +
                                         file.string() + ": No such file or directory");
  }
}

}  // namespace
