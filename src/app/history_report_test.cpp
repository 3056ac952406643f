/*
 * Checks how turns of the history come out as JSON and as a text table. Two sample turns feed most
 * of the tests: a failed one whose figures are absent and a synchronized one with nearly all of
 * them set. The JSON is parsed back and read by key, so its layout is free to change, while the
 * table is split into lines and searched for padded cells. The table tests share a fixture for the
 * time zone, because the table prints local time.
 */
#include "app/history_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "fixtures/scoped_env.h"

namespace {

using namespace std::chrono_literals;

// 2024-12-01 10:00:00 UTC.
constexpr HistorySeconds kSent{1'733'047'200s};

// One figure, fullValidationSeconds, stays unset, so even a synchronized turn has something
// absent. swapSeconds is zero to tell a measured zero from a missing value. recoveryPointSeconds
// agrees with the times: writtenAt is 2 h, or 7200 s, after uploadSentAt.
HistoryTurn Synchronized() {
  HistoryTurn t;
  t.runId = "run-7";
  t.uploadId = "501";
  t.entity = "10";
  t.system = "1";
  t.archiveName = "CLI10_20241201_FBK.zip";
  t.archiveKind = "backup";
  t.uploadSentAt = kSent;
  t.archiveBytes = 1000;
  t.backupBytes = 5000;
  t.databaseBytes = 8192;
  t.downloadSeconds = 7.5;
  t.extractSeconds = 0.25;
  t.restoreSeconds = 734.4;
  t.swapSeconds = 0;
  t.validationSeconds = 1;
  t.outcome = TurnOutcome::kSynchronized;
  t.recoveryPointSeconds = 7200;
  t.writtenAt = kSent + 2h;
  return t;
}

// Sizes, durations and the send time stay unset. The line break in the message matters: JSON must
// keep it, the table must turn it into a space.
HistoryTurn Failed() {
  HistoryTurn t;
  t.runId = "run-8";
  t.uploadId = "502";
  t.entity = "11";
  t.system = "2";
  t.archiveName = "CLI11_20241201_FBK.zip";
  t.archiveKind = "backup";
  t.outcome = TurnOutcome::kFailed;
  t.message = "Falha no download\nlinha 2";
  t.writtenAt = kSent + 3h;
  return t;
}

TEST(HistoryJson, ParsesBackWithEveryFigureAndNullsForTheAbsent) {
  const nlohmann::json doc = nlohmann::json::parse(HistoryJson({Failed(), Synchronized()}, 7));

  EXPECT_EQ(doc["days"], 7);
  ASSERT_EQ(doc["turns"].size(), 2u);
  const nlohmann::json& failed = doc["turns"][0];
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["message"], "Falha no download\nlinha 2");
  EXPECT_EQ(failed["written_at"], "2024-12-01T13:00:00Z");
  // written_at is not in this list, since a failed turn has it too.
  for (const char* key :
       {"upload_sent_at", "archive_bytes", "backup_bytes", "database_bytes", "download_seconds",
        "extract_seconds", "restore_seconds", "full_validation_seconds", "swap_seconds",
        "validation_seconds", "recovery_point_seconds"}) {
    EXPECT_TRUE(failed[key].is_null()) << key;
  }

  const nlohmann::json& ok = doc["turns"][1];
  EXPECT_EQ(ok["run_id"], "run-7");
  EXPECT_EQ(ok["upload_id"], "501");
  EXPECT_EQ(ok["entity"], "10");
  EXPECT_EQ(ok["system"], "1");
  EXPECT_EQ(ok["archive_name"], "CLI10_20241201_FBK.zip");
  EXPECT_EQ(ok["archive_kind"], "backup");
  EXPECT_EQ(ok["upload_sent_at"], "2024-12-01T10:00:00Z");
  EXPECT_EQ(ok["archive_bytes"], 1000);
  EXPECT_EQ(ok["backup_bytes"], 5000);
  EXPECT_EQ(ok["database_bytes"], 8192);
  EXPECT_EQ(ok["download_seconds"], 7.5);
  EXPECT_EQ(ok["extract_seconds"], 0.25);
  // 734.4 has no exact binary form; equality holds because the JSON library writes enough digits
  // to read the same double back.
  EXPECT_EQ(ok["restore_seconds"], 734.4);
  EXPECT_TRUE(ok["full_validation_seconds"].is_null());
  // Zero must arrive as a number, not as null.
  EXPECT_EQ(ok["swap_seconds"], 0);
  EXPECT_EQ(ok["validation_seconds"], 1);
  EXPECT_EQ(ok["outcome"], "synchronized");
  EXPECT_TRUE(ok["message"].is_null());
  EXPECT_EQ(ok["recovery_point_seconds"], 7200);
}

TEST(HistoryJson, BytesThatAreNotUtf8DoNotStopTheDocument) {
  // The byte 0xFF can't occur in UTF-8, and the JSON library's default is to throw on it when
  // writing. The expected EF BF BD is U+FFFD, the replacement character, with the text around it
  // intact.
  HistoryTurn t = Failed();
  t.message = "arquivo \xff quebrado";
  const nlohmann::json doc = nlohmann::json::parse(HistoryJson({t}, 30));
  EXPECT_EQ(doc["turns"][0]["message"], "arquivo \xef\xbf\xbd quebrado");
}

std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "ç", two bytes long, counts
  // once.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class HistoryTableTest : public testing::Test {
 protected:
  // tz_ is a member, so it is constructed before SetUp runs; tzset then makes the C library take
  // up the zone.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(HistoryTableTest, OneAlignedLinePerTurnAfterTheSummary) {
  const std::string text = HistoryTable({Failed(), Synchronized()}, 30);

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    // Relies on the line break that ends the table: each find hits one, and `at` finishes at
    // text.size().
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Summary, header and two turns; a line break kept from the failed message would make five.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "Sincronizações dos últimos 30 dias: 2 (1 sincronizadas, 1 com falha)");
  EXPECT_EQ(lines[1].rfind("gravado em  ", 0), 0u) << lines[1];
  // The failed turn: the message on the one line, "-" for what did not happen.
  EXPECT_EQ(lines[2].rfind("2024-12-01 13:00:00  11 ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("  -  "), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("  falhou: Falha no download linha 2")) << lines[2];
  // Seconds as the warnings write them, sizes in bytes.
  for (const char* cell : {"  2024-12-01 10:00:00  ", "  8192  ", "  7,5  ", "  734  ", "  7200  ",
                           "  sincronizado"}) {
    EXPECT_NE(lines[3].find(cell), std::string::npos) << cell << " in " << lines[3];
  }
  // Columns line up in characters (the header has accented words): the result
  // starts at the same place on every line.
  EXPECT_EQ(Characters(lines[1].substr(0, lines[1].find("resultado"))),
            Characters(lines[3].substr(0, lines[3].find("sincronizado"))))
      << text;
}

TEST_F(HistoryTableTest, FiguresThatCannotBeSecondsShowAsUnknown) {
  HistoryTurn t = Synchronized();
  // These values are present but can't be shown as seconds, so the cells read "?" and not the "-"
  // of an absent figure. The extract time is untouched and shows that its neighbours still format:
  // 0.25 rounds to "0,3".
  t.restoreSeconds = 1e300;
  t.downloadSeconds = std::nan("");
  t.swapSeconds = -1e300;
  const std::vector<std::string> row = HistoryRow(t);
  EXPECT_EQ(row[9], "?");   // download
  EXPECT_EQ(row[11], "?");  // restore
  EXPECT_EQ(row[13], "?");  // swap
  EXPECT_EQ(row[10], "0,3");
}

TEST_F(HistoryTableTest, NoTurnsIsTheSummaryAlone) {
  EXPECT_EQ(HistoryTable({}, 5),
            "Sincronizações dos últimos 5 dias: 0 (0 sincronizadas, 0 com falha)\n");
}

}  // namespace
