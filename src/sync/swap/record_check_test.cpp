// The check of the records of killed runs before the next start acts on them: the
// form of each name, where the files lie on disk, and the reading of the record.

#include "sync/swap/record_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "sync/swap/run_journal.h"

namespace fs = std::filesystem;

namespace {

/// The record of a turn of entity 10's backup archive under `target`, in `phase`.
TurnRecord BackupTurn(const std::string& target, TurnPhase phase = TurnPhase::kSwap) {
  // The folder is joined as plain text, with no ".." resolved: a target of "/alvo/10/.." gives
  // "/alvo/10/../10", which the form check must refuse although it leads to the same place.
  const std::string f = target + "/10";
  TurnRecord r;
  r.phase = phase;
  // The run's id is also the ending of the restore's temporary name, so the two have to change
  // together.
  r.runId = "7";
  r.archiveId = "42";
  r.entityId = "10";
  r.systemId = "1";
  r.archivePath = f + "/CLI10_20240101_FBK.zip";
  r.extractedFile = f + "/CLI10_20240101.FBK";
  r.databasePath = f + "/CLI10.FDB";
  // The stamp need not agree with the archive's date. The check wants fifteen characters, all
  // digits except a "-" at index 8, and then "_" and the live database's name.
  r.setAsidePath = f + "/bkp_01012024-220005_CLI10.FDB";
  // For a backup the file that goes live is the restored ".FDB", not the extracted ".FBK"; the
  // check tells the archive's kind from this pair.
  r.newPath = f + "/CLI10_20240101.FDB";
  // A temporary name is accepted in the restore phase alone, so the other phases leave it empty.
  if (phase == TurnPhase::kRestore) r.restoreTemp = f + "/.CLI10_20240101.FDB.restaurando-7";
  return r;
}

// Each case starts from a valid backup record in the swap phase and edits it, so a refusal comes
// from the edit.
struct FormCase {
  const char* name;
  std::function<void(TurnRecord&)> change;
  bool valid;
};

// Prints the case's name in failure messages, since a std::function has no readable value.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class RecordForm : public ::testing::TestWithParam<FormCase> {};

// Checks acceptance and refusal alike, but not which rule refused: a case expected to fail passes
// with whatever reason comes first. The reason is printed when a valid record is refused.
TEST_P(RecordForm, OnlyTheNamesATurnGivesPass) {
  const FormCase& c = GetParam();
  TurnRecord r = BackupTurn("/alvo");
  c.change(r);
  const auto problem = TurnRecordFormProblem(r, "/alvo");
  EXPECT_EQ(!problem.has_value(), c.valid) << problem.value_or("(válido)");
}

// Being at namespace scope, it can be used by the lambdas below without a capture, which leaves
// them convertible to the plain function type of the case.
const std::string kF = "/alvo/10";

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordForm,
    ::testing::Values(
        FormCase{"BackupSwap", [](TurnRecord&) {}, true},
        FormCase{"BackupMark", [](TurnRecord& r) { r.phase = TurnPhase::kMark; }, true},
        FormCase{"Restore",
                 [](TurnRecord& r) {
                   // The new file already has its final name in the record while the restore still
                   // writes to the hidden one, so both names are checked in this phase.
                   r.phase = TurnPhase::kRestore;
                   r.restoreTemp = kF + "/.CLI10_20240101.FDB.restaurando-7";
                 },
                 true},
        FormCase{"DatabaseFileKind",
                 [](TurnRecord& r) {
                   // Here the extracted file itself goes live, so both paths are equal. Tried as a
                   // backup first, the archive has no "_FBK." marker and its names do not match;
                   // the second try, as a database file, does.
                   r.archivePath = kF + "/CLI10_20240101_FDB.rar";
                   r.extractedFile = kF + "/CLI10_20240101.FDB";
                   r.newPath = r.extractedFile;
                 },
                 true},
        // Outside the entity's folder.
        FormCase{"EverythingInAnotherFolder", [](TurnRecord& r) { r = BackupTurn("/etc"); }, false},
        FormCase{"AnotherEntitysFolder", [](TurnRecord& r) { r.entityId = "20"; }, false},
        FormCase{"LiveOutside", [](TurnRecord& r) { r.databasePath = "/etc/CLI10.FDB"; }, false},
        FormCase{"DotDotInTheArchive",
                 [](TurnRecord& r) {
                   // The archive's path becomes "/alvo/10/../10/CLI10_20240101_FBK.zip". It is
                   // compared as text with "/alvo/10/CLI10_20240101_FBK.zip", so an equivalent
                   // spelling is still refused.
                   r = BackupTurn("/alvo/10/..");
                   r.entityId = "10";
                 },
                 false},
        FormCase{"DotDotInTheLive", [](TurnRecord& r) { r.databasePath = kF + "/../10/CLI10.FDB"; },
                 false},
        FormCase{"DotDotInTheSetAside",
                 [](TurnRecord& r) { r.setAsidePath = kF + "/../bkp_01012024-220005_CLI10.FDB"; },
                 false},
        FormCase{"EntityNotACode", [](TurnRecord& r) { r.entityId = ".."; }, false},
        // Three different files, and never the live one to delete.
        FormCase{"NewIsLive", [](TurnRecord& r) { r.newPath = r.databasePath; }, false},
        FormCase{"SetAsideIsLive", [](TurnRecord& r) { r.setAsidePath = r.databasePath; }, false},
        FormCase{"SetAsideIsNew", [](TurnRecord& r) { r.setAsidePath = r.newPath; }, false},
        FormCase{"ArchiveWhoseRestoreIsTheLiveName",
                 [](TurnRecord& r) {
                   // "CLI10_FBK.zip" has nothing between the database's name and the marker, so
                   // its restore is called "CLI10.FDB", like the live database. The names agree
                   // with the archive, and the refusal comes from the later rule on names a turn
                   // would touch.
                   r.archivePath = kF + "/CLI10_FBK.zip";
                   r.extractedFile = kF + "/CLI10.FBK";
                   r.newPath = kF + "/CLI10.FDB";
                 },
                 false},
        FormCase{"NewNamedLikeASetAsideCopy",
                 [](TurnRecord& r) {
                   // The name up to the first "_" is "bkp", so the live and set-aside names below
                   // are the right ones for this archive and the three files differ. What remains
                   // to refuse is the new file's own name, which looks like a set-aside copy of
                   // another database.
                   r.archivePath = kF + "/bkp_01012024-220005_CLI10_FDB.zip";
                   r.extractedFile = kF + "/bkp_01012024-220005_CLI10.FDB";
                   r.newPath = r.extractedFile;
                   r.databasePath = kF + "/bkp.FDB";
                   r.setAsidePath = kF + "/bkp_01012024-220005_bkp.FDB";
                 },
                 false},
        // Names out of the form the turn gives them.
        FormCase{"LiveOfAnotherPair", [](TurnRecord& r) { r.databasePath = kF + "/CLI20.FDB"; },
                 false},
        FormCase{"SetAsideWithoutStamp",
                 [](TurnRecord& r) { r.setAsidePath = kF + "/bkp_CLI10.FDB"; }, false},
        FormCase{"SetAsideOfAnotherDatabase",
                 [](TurnRecord& r) { r.setAsidePath = kF + "/bkp_01012024-220005_CLI20.FDB"; },
                 false},
        FormCase{"SetAsideAnyName", [](TurnRecord& r) { r.setAsidePath = kF + "/velho.FDB"; },
                 false},
        FormCase{"NewOfAnotherArchive",
                 [](TurnRecord& r) { r.newPath = kF + "/CLI10_20230101.FDB"; }, false},
        FormCase{"ExtractedElsewhere", [](TurnRecord& r) { r.extractedFile = kF + "/outro.FBK"; },
                 false},
        FormCase{"RestoreTempOfAnotherRun",
                 [](TurnRecord& r) {
                   // The record belongs to run 7, so a temporary file ending in 8 is another run's
                   // and must not be deleted on its behalf.
                   r.phase = TurnPhase::kRestore;
                   r.restoreTemp = kF + "/.CLI10_20240101.FDB.restaurando-8";
                 },
                 false},
        FormCase{"RestoreTempIsTheLive",
                 [](TurnRecord& r) {
                   // Healing deletes the temporary restore before it looks at the phase, so
                   // accepting this record would delete the live database.
                   r.phase = TurnPhase::kRestore;
                   r.restoreTemp = r.databasePath;
                 },
                 false},
        FormCase{"RestoreTempInASwap",
                 [](TurnRecord& r) { r.restoreTemp = kF + "/.CLI10_20240101.FDB.restaurando-7"; },
                 false},
        FormCase{"ArchiveNamedDotDot", [](TurnRecord& r) { r.archivePath = kF + "/.."; }, false}));

TEST(RecordForm, TheTargetFolderCountsWithOrWithoutItsLastSeparator) {
  // The target's text may differ by the closing "/" from the one the record was written with.
  EXPECT_FALSE(TurnRecordFormProblem(BackupTurn("/alvo"), "/alvo/"));
  // A record written for an earlier target folder is refused once the setting points elsewhere.
  EXPECT_TRUE(TurnRecordFormProblem(BackupTurn("/alvo"), "/outro"));
}

// Where the named files lie on disk: links and folders that lead elsewhere.
class RecordPlace : public ::testing::Test {
 protected:
  // The entity's folder is a real one and starts empty; each test then adds the links or files it
  // needs. The second folder lies outside the target, as the place that links lead to.
  void SetUp() override {
    target_ = tmp_.Make("alvo");
    fs::create_directories(target_ / "10");
    elsewhere_ = tmp_.Make("outro");
  }
  // The record and the check get the same target text, so the form would pass and the result
  // depends on what is on disk.
  std::optional<std::string> Problem(const std::string& target) {
    return TurnRecordPlaceProblem(BackupTurn(target), target);
  }

  TempFolder tmp_;
  fs::path target_;
  fs::path elsewhere_;
};

TEST_F(RecordPlace, FilesInTheEntitysOwnFolderPass) {
  // The other named files do not exist, and the record still passes: a killed turn may have moved
  // or deleted them, and the check needs just their folder.
  std::ofstream(target_ / "10" / "CLI10.FDB") << "vivo";
  EXPECT_FALSE(Problem(target_.string()));
  // The target folder itself may be reached through a link.
  fs::create_directory_symlink(target_, tmp_.path() / "atalho");
  // The entity's folder is examined without following a link in its last component, "10", while
  // links before it are followed. Both sides then resolve to the same real folder.
  EXPECT_FALSE(Problem((tmp_.path() / "atalho").string()));
}

TEST_F(RecordPlace, AnEntityFolderThatIsALinkFails) {
  fs::remove_all(target_ / "10");
  // The link leads to an existing folder, so a check that followed it would see a directory and
  // accept files outside the target.
  fs::create_directory_symlink(elsewhere_, target_ / "10");
  EXPECT_TRUE(Problem(target_.string()));
}

TEST_F(RecordPlace, AMissingEntityFolderFails) {
  fs::remove_all(target_ / "10");
  EXPECT_TRUE(Problem(target_.string()));
}

TEST_F(RecordPlace, ALinkInPlaceOfANamedFileFails) {
  // Runs through the live, set-aside, new and archive names, each of which the healing may move or
  // delete.
  for (const char* name : {"CLI10.FDB", "bkp_01012024-220005_CLI10.FDB", "CLI10_20240101.FDB",
                           "CLI10_20240101_FBK.zip"}) {
    SCOPED_TRACE(name);
    std::ofstream(elsewhere_ / "alheio.FDB") << "alheio";
    // The link itself lies in the right folder, so the parent comparison passes and the refusal
    // has to come from looking at the name without following it.
    fs::create_symlink(elsewhere_ / "alheio.FDB", target_ / "10" / name);
    EXPECT_TRUE(Problem(target_.string()));
    // Takes away the link and not what it points to. Left in place, it would make the next name
    // fail for the wrong reason.
    fs::remove(target_ / "10" / name);
  }
}

TEST_F(RecordPlace, ADotDotThroughALinkLeadsElsewhereAndFails) {
  // "alvo/20" leads elsewhere: "alvo/20/../10" is then not the entity's folder.
  fs::create_directories(elsewhere_ / "sub");
  // Has to exist so that the path resolves. Otherwise the refusal would come from a missing folder
  // and not from the comparison with the entity's folder.
  fs::create_directories(elsewhere_ / "10");
  fs::create_directory_symlink(elsewhere_ / "sub", target_ / "20");
  TurnRecord r = BackupTurn(target_.string());
  // Read as text, this is "alvo/10". On disk "20" leads to "outro/sub", ".." climbs to "outro",
  // and "10" ends in "outro/10".
  r.databasePath = (target_ / "20" / ".." / "10" / "CLI10.FDB").string();
  EXPECT_TRUE(TurnRecordPlaceProblem(r, target_.string()));
}

// The reading of records from disk: anything but a whole record of this program's
// form is reported, with its reason, and never handed out.
class RecordReading : public ::testing::Test {
 protected:
  // Puts raw text in the journal's folder without going through the journal's own writers, so
  // broken records can be made. Binary mode keeps each "\n" a single byte, and writing to the same
  // name replaces the earlier content.
  fs::path Write(const std::string& name, const std::string& text) {
    fs::create_directories(journal_.Folder());
    const fs::path file = journal_.Folder() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  // A complete swap record, whose run 7 and upload 42 must match the file name "turno-7-42". Its
  // paths need not exist, since reading a record does not look at the files it names.
  std::string WholeTurn(bool version = true) const {
    std::string text = version ? "version=1\n" : "";
    text +=
        "phase=swap\nrun=7\nupload=42\nentity=10\nsystem=1\narchive=/a/10/CLI10_1_FBK.zip\n"
        "extracted=/a/10/CLI10_1.FBK\nlive=/a/10/CLI10.FDB\n"
        "aside=/a/10/bkp_01012024-220005_CLI10.FDB\nnew=/a/10/CLI10_1.FDB\nrestore=\n";
    return text;
  }

  TempFolder tmp_;
  // Has to be declared after the temporary folder, whose path it is built from.
  RunJournal journal_{tmp_.path()};
};

TEST_F(RecordReading, BrokenTurnRecordsAreReportedWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  const std::string whole = WholeTurn();
  // Cutting 10 characters takes off "restore=" with the line breaks on both sides of it, so the
  // last line looks whole but is not ended. The garbage gives its length, 7, and splits its
  // literal because the "E" would otherwise be read as part of the hexadecimal escape. The
  // repeated "live=" must make the record unreadable, not override the first value.
  const std::vector<Case> cases = {
      {"cut in a line", whole.substr(0, whole.size() - 10), "registro incompleto"},
      {"cut at a line", whole.substr(0, whole.find("new=")), "registro incompleto"},
      {"empty", "", "registro incompleto"},
      {"garbage",
       std::string("\x7f"
                   "ELF\x01\x02\n",
                   7),
       "registro ilegível"},
      {"a line without a field", whole + "lixo\n", "registro ilegível"},
      {"an unknown field", whole + "extra=1\n", "registro ilegível"},
      {"a field twice", whole + "live=/etc/passwd\n", "registro ilegível"},
      {"another version", "version=2\n" + WholeTurn(false), "versão desconhecida do registro"},
      {"an unknown phase", "phase=apagar\n" + whole.substr(whole.find("run=")),
       "fase desconhecida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is the same and fits the record in each case, so the content alone is at issue and
    // a single file is there to be read.
    const fs::path file = Write("turno-7-42", c.text);
    std::vector<InvalidRecord> invalid;
    EXPECT_TRUE(journal_.Turns(&invalid).empty());
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].file, file);
    EXPECT_EQ(invalid[0].reason, c.reason);
  }
}

TEST_F(RecordReading, AWholeRecordIsReadWithOrWithoutItsVersionLine) {
  // A turn record without a version line is still accepted, unlike one that states another
  // version.
  for (const bool version : {true, false}) {
    Write("turno-7-42", WholeTurn(version));
    std::vector<InvalidRecord> invalid;
    const auto turns = journal_.Turns(&invalid);
    EXPECT_TRUE(invalid.empty());
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0].databasePath, "/a/10/CLI10.FDB");
  }
}

TEST_F(RecordReading, ARecordUnderAnotherNameOrWithAnUnknownPhaseIsInvalid) {
  std::string phase = WholeTurn();
  // The 10 is the length of "phase=swap"; the rest of the record stays valid.
  phase.replace(phase.find("phase=swap"), 10, "phase=apagar");
  // The first record is sound, but its file name says upload 43 where the text says 42. The second
  // has a fitting name and an unknown phase.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"turno-7-43", WholeTurn()}, {"turno-7-42", phase}}) {
    SCOPED_TRACE(name);
    const fs::path file = Write(name, text);
    std::vector<InvalidRecord> invalid;
    EXPECT_TRUE(journal_.Turns(&invalid).empty());
    EXPECT_EQ(invalid.size(), 1u);
    // The names differ, so a file left here would be counted again in the next round.
    fs::remove(file);
  }
}

// The valid records are written by the journal itself and read back first; both readers add to the
// same list of invalid ones.
TEST_F(RecordReading, RunRecordsOfBothKindsAreCheckedToo) {
  journal_.OpenRun("12");
  journal_.RecordRunStart("2024-01-02 03:04:05", "10, 20");
  std::vector<InvalidRecord> invalid;
  EXPECT_EQ(journal_.OpenRuns(&invalid), std::vector<std::string>{"12"});
  const auto starts = journal_.RunStarts(&invalid);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].start, "2024-01-02 03:04:05");
  EXPECT_EQ(starts[0].entities, "10, 20");
  EXPECT_TRUE(invalid.empty());

  // Five records fail: run 14 under the name 13, run 1 under the name 15 with its last line not
  // ended, an empty entity list, a start at second 05 under a name ending in 06, and a start
  // without a version line, which turn records may lack but these may not.
  Write("execucao-13", "version=1\nrun=14\n");
  Write("execucao-15", "version=1\nrun=1");
  Write("inicio-20240102030405", "version=1\nstart=2024-01-02 03:04:05\nentities=\n");
  Write("inicio-20240102030406", "version=1\nstart=2024-01-02 03:04:05\nentities=10\n");
  Write("inicio-20240102030407", "start=2024-01-02 03:04:07\nentities=10\n");
  invalid.clear();
  journal_.OpenRuns(&invalid);
  journal_.RunStarts(&invalid);
  EXPECT_EQ(invalid.size(), 5u);
}

TEST_F(RecordReading, ARecordSetAsideIsKeptAndNeverReadAgain) {
  const fs::path file = Write("turno-7-42", "lixo");
  // The usual name for a record set aside is already taken, so the new one needs a different name
  // and the earlier one is not lost.
  const fs::path earlier = Write("turno-7-42.invalido", "anterior");
  const auto aside = journal_.SetAside(file);
  ASSERT_TRUE(aside);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(*aside));
  EXPECT_NE(*aside, earlier);
  std::vector<InvalidRecord> invalid;
  EXPECT_TRUE(journal_.Turns(&invalid).empty());
  EXPECT_TRUE(invalid.empty());
  // A journal holding nothing but records set aside counts as empty, so the next start has nothing
  // to recover and does not ask for the catalogue.
  EXPECT_TRUE(journal_.Empty());
}

}  // namespace
