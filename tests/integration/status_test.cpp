// The standby check (--status [--json]) as a real process against the test
// servers: its exit status as monitoring plugins read it, its table, its JSON, and
// that it changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integration/child_process.h"
#include "integration/loopback.h"
#include "integration/run_scene.h"

#ifndef SINCRONIZADOR_EXE
#error "SINCRONIZADOR_EXE must name the program"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts the program with --status as a child process and compares its exit status, table and JSON
// with a state arranged in the catalogue, the parent server and the entity's folder. A test
// arranges uploads, files or settings first and then calls Check, which writes the settings out
// and runs the child to its end. Exit status 0 means in order, 1 late, 2 critical and 3 that the
// check itself failed. Upload ages count back from the catalogue server's date, so the expected
// states do not depend on the day of the test.
const std::string kArchive = "CLI10_20241201_FBK.zip";

// The helpers are public, and two inherited ones are made public, because the arrange functions of
// the case tables are lambdas outside the class and reach the fixture through a reference.
class StandbyCheck : public RunScene {
 public:
  using RunScene::Ini;
  using RunScene::ParentAnswers;

  void SetUp() override {
    RunScene::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to stop by itself
    // before it uses the servers.
    if (IsSkipped()) return;  // a server is missing
    Ini("CONFIG", "ID_SISTEMAS", "1");
    Ini("CONFIG", "INTERVALO_DIAS", "5");
    Ini("CONFIG", "ALERT_DAYS", "2");
    ParentAnswers({10});
  }

  // An upload of entity 10, system 1, sent `daysAgo` days before the server's
  // date; synchronized a day later when `synchronized`.
  void Upload(int daysAgo, bool synchronized, const std::string& file = kArchive) {
    // The flag is bound twice, once for the column and once for the IF that leaves the contingency
    // date NULL. With daysAgo 8 and synchronized, the row is sent eight days ago at 10:00 and
    // synchronized seven days ago at 22:00.
    catalogue_.Exec(
        "INSERT INTO envio_autom (ID_ENTIDADE, ID_SISTEMA, NOME_PASTA, NOME_ARQUIVO, "
        "DATAHORA_ENVIO, CORROMPIDO, SINC_CONTINGENCIA, DATAHORA_CONTINGENCIA) VALUES "
        "(10, 1, 'pasta', ?, TIMESTAMP(CURDATE() - INTERVAL ? DAY, '10:00:00'), 0, ?, "
        "IF(? = 1, TIMESTAMP(CURDATE() - INTERVAL ? DAY, '22:00:00'), NULL))",
        {file, std::int64_t{daysAgo}, std::int64_t{synchronized ? 1 : 0},
         std::int64_t{synchronized ? 1 : 0}, std::int64_t{daysAgo - 1}});
  }

  void LiveDatabase() const {
    fs::create_directories(EntityFolder(10));
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // child starts. Its 5 bytes are the size the JSON test expects.
    std::ofstream(EntityFolder(10) / "CLI10.FDB") << "banco";
  }

  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  Result Check(std::vector<std::string> extra = {}) {
    // Written before each child starts, so that Ini calls made between two checks reach the second
    // one.
    WriteConfig();
    std::vector<std::string> args = {"--status", "--home", home_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child(SINCRONIZADOR_EXE, args, ChildEnvironment(), tmp_.Make("saida"));
    const int status = child.Wait(60s);
    return {status, child.Stdout(), child.Stderr()};
  }
};

struct StatusCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Takes the fixture as an argument because the cases are built when the suite is registered,
  // before a fixture exists.
  std::function<void(StandbyCheck&)> arrange;
  int exitStatus;
  std::string situation;  // the table's last column for the pair
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from RunScene.
class StandbyCheckCases : public StandbyCheck, public testing::WithParamInterface<StatusCase> {};

TEST_P(StandbyCheckCases, ExitStatusAndTableTellThePairsState) {
  const StatusCase& c = GetParam();
  c.arrange(*this);
  // Taken after arrange, so that files laid down by the case are not counted as the check's.
  const auto before = FilesIn(home_, "");

  const Result r = Check();

  EXPECT_EQ(r.status, c.exitStatus) << r.out << r.err;
  // The summary line, the header, and the one pair.
  const auto last = r.out.rfind('\n', r.out.size() - 2);
  ASSERT_NE(last, std::string::npos) << r.out;
  // The search above starts at size - 2 to step over the final newline. For "a\nb\n" it starts at
  // 2, finds the newline at 1, and the row is "b\n".
  const std::string row = r.out.substr(last + 1);
  EXPECT_EQ(row.rfind("10", 0), 0u) << row;
  // The two spaces and the newline pin the whole last column: "ok" does not match a row that ends
  // in "ok (sem envios)".
  EXPECT_NE(row.find("  " + c.situation + "\n"), std::string::npos) << row;
  // Read-only: nothing new in the home folder, no run row.
  EXPECT_EQ(FilesIn(home_, ""), before);
  EXPECT_EQ(RunRows().RowCount(), 0u);
}

// LiveDatabaseMissing differs from Fresh only in the absent file. NeverSynchronized has no file
// either, so its text also shows which of the two causes is reported.
INSTANTIATE_TEST_SUITE_P(
    Status, StandbyCheckCases,
    testing::Values(StatusCase{"Fresh",
                               [](StandbyCheck& t) {
                                 t.Upload(3, true);
                                 t.LiveDatabase();
                               },
                               0, "ok"},
                    StatusCase{"NoUploadsIsFine", [](StandbyCheck&) {}, 0, "ok (sem envios)"},
                    // 8 days: past INTERVALO (5) + ALERT_DAYS (2), not past 5 + 2 x 2.
                    StatusCase{"Late",
                               [](StandbyCheck& t) {
                                 t.Upload(8, true);
                                 t.LiveDatabase();
                               },
                               1, "atrasado"},
                    StatusCase{"VeryLate",
                               [](StandbyCheck& t) {
                                 // Ten days is past the critical limit of 5 + 2 x 2 = 9 days.
                                 t.Upload(10, true);
                                 t.LiveDatabase();
                               },
                               2, "crítico"},
                    StatusCase{"LiveDatabaseMissing", [](StandbyCheck& t) { t.Upload(3, true); }, 2,
                               "crítico (banco ausente)"},
                    StatusCase{"NeverSynchronized", [](StandbyCheck& t) { t.Upload(1, false); }, 2,
                               "crítico (nunca sincronizado)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandbyCheck, JsonHoldsTheSameValues) {
  Upload(12, true, "CLI10_20241101_FBK.zip");  // superseded by the next one
  Upload(8, true);
  // Newer than the synchronized uploads, yet it must not lower the age: the pair stays late at 8
  // days, with 3 uploads counted and 1 pending.
  Upload(2, false, "CLI10_20241207_FBK.zip");  // pending
  LiveDatabase();

  const Result r = Check({"--json"});

  ASSERT_EQ(r.status, 1) << r.out << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["exit_status"], 1);
  EXPECT_EQ(doc["interval_days"], 5);
  EXPECT_EQ(doc["alert_days"], 2);
  EXPECT_EQ(doc["late"], 1);
  EXPECT_EQ(doc["critical"], 0);
  EXPECT_EQ(doc["deep_validation"], false);
  // Has to stop the test on a mismatch, because indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(doc["pairs"].size(), 1u);
  const nlohmann::json& pair = doc["pairs"][0];
  EXPECT_EQ(pair["entity"], 10);
  EXPECT_EQ(pair["system"], 1);
  EXPECT_EQ(pair["state"], "late");
  EXPECT_EQ(pair["age_days"], 8);
  EXPECT_EQ(pair["uploads"], 3);
  EXPECT_EQ(pair["last_synchronized"]["file"], kArchive);
  const std::string sent = pair["last_synchronized"]["sent"];
  // Skips the ten characters of the date, which change with the day of the run, and compares the
  // rest exactly.
  EXPECT_EQ(sent.substr(10), "T10:00:00");
  EXPECT_EQ(pair["pending"]["count"], 1);
  EXPECT_EQ(std::string(pair["pending"]["newest_sent"]).substr(10), "T10:00:00");
  EXPECT_EQ(pair["database"]["present"], true);
  EXPECT_EQ(pair["database"]["size_bytes"], 5);
  EXPECT_EQ(pair["database"]["path"], (EntityFolder(10) / "CLI10.FDB").string());

  // The table says the same.
  const Result table = Check();
  EXPECT_EQ(table.status, 1);
  EXPECT_NE(table.out.find(kArchive), std::string::npos);
  EXPECT_NE(table.out.find("8 dias"), std::string::npos);
  EXPECT_NE(table.out.find("presente, 5 bytes"), std::string::npos);
}

TEST_F(StandbyCheck, AFailedCheckEndsWithThree) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::function<void(StandbyCheck&)> arrange;
  };
  const std::vector<Case> cases = {
      {"unknown option", {"--bogus"}, [](StandbyCheck&) {}},
      {"--json without a check of its own", {"--once"}, [](StandbyCheck&) {}},
      {"catalogue unreachable",
       {},
       [](StandbyCheck& t) { t.Ini("MYSQL_BACKUP", "PORT", std::to_string(ClosedPort())); }},
      {"parent server failing", {}, [](StandbyCheck& t) { t.ParentAnswers(500, "falhou"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const Result r = Check(c.extra);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    // A failed check must also give its reason on standard error.
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace

namespace {

// The check opens the catalogue as the runs do: TLS as [MYSQL_BACKUP] TLS says,
// the certificate verified against CA_FILE or trusted on first use.
TEST_F(StandbyCheck, CatalogueTlsFollowsTheRunsRules) {
  if (std::getenv("CATALOGUE_CA_FILE") == nullptr) GTEST_SKIP() << "CATALOGUE_CA_FILE not set";
  Upload(1, true);
  LiveDatabase();
  const fs::path known = home_ / "known_servers";
  struct Case {
    const char* name;
    std::string tls;
    bool trustTestCa;
    int status;
    std::string inErr;  // empty: nothing on standard error
  };
  // The order matters: the Required cases run while known_servers must not exist yet, and the
  // third case writes the certificate that the fourth relies on.
  const std::vector<Case> cases = {
      {"Required with CA_FILE", "Required", true, 0, ""},
      {"Required without CA_FILE", "Required", false, 3,
       "O certificado do servidor MySQL 127.0.0.1 não pôde ser verificado"},
      {"Auto without CA_FILE, first use", "auto", false, 0,
       "{warning} Certificado do servidor MySQL 127.0.0.1 aceito na primeira conexão: "},
      {"Auto without CA_FILE, known certificate", "Auto", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini("MYSQL_BACKUP", "TLS", c.tls);
    // Set in each case, so that one case's CA does not carry over to the next. The getenv result
    // is not null here, because the test skips at its start otherwise.
    Ini("CONFIG", "CA_FILE", c.trustTestCa ? std::getenv("CATALOGUE_CA_FILE") : "");
    const Result r = Check();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.inErr.empty()) {
      // For the known certificate this shows that the first-use warning is not repeated.
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    // Only the first use under Auto writes the certificate down.
    EXPECT_EQ(fs::exists(known), c.tls != "Required") << c.name;
  }
}

}  // namespace
