// The names of an archive's turn, worked out from the archive's path.

#include "sync/swap/archive_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Yields the stamp 13012018-220005 found in every expected set-aside name: the day goes before the
// month and the year, and the month 1 and the second 5 are padded to two digits.
constexpr DateTime kTurnTime{2018, 1, 13, 22, 0, 5, 0};

// The expected names are filled by position, in the order in which ArchiveNames declares its
// fields. They are all strings, so reordering that struct still compiles and silently shifts the
// values below.
struct NamesCase {
  const char* name;
  std::string archive;
  bool backup;
  ArchiveNames expected;
};

// GoogleTest finds this overload through the type's own namespace, so it has to stay beside
// NamesCase.
void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class ArchiveNamesTest : public ::testing::TestWithParam<NamesCase> {};

// Each field is compared on its own and without stopping, so one run shows every name that a
// change to the derivation moved.
TEST_P(ArchiveNamesTest, AreDerivedFromTheArchivePath) {
  const auto& c = GetParam();
  const ArchiveNames n = WorkOutArchiveNames(c.archive, c.backup, kTurnTime);
  EXPECT_EQ(n.extension, c.expected.extension);
  EXPECT_EQ(n.databaseName, c.expected.databaseName);
  EXPECT_EQ(n.databasePath, c.expected.databasePath);
  EXPECT_EQ(n.setAsidePath, c.expected.setAsidePath);
  EXPECT_EQ(n.extractedFile, c.expected.extractedFile);
  EXPECT_EQ(n.restoredFile, c.expected.restoredFile);
}

// For "ERP_2018_01_13_FBK.rar" the live name stops at the first "_", giving "ERP.FDB", while only
// the closing "_FBK.rar" is replaced, giving "ERP_2018_01_13.FBK". Without an underscore the part
// before it is empty, hence ".FDB". The marker looked for depends on the kind: a "_FDB.zip"
// archive taken as a backup keeps its full name as the extracted file, and the restored file then
// differs from it by the last extension alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveNamesTest,
    ::testing::Values(
        NamesCase{"Backup",
                  "/d/100/CLI01_20180113_FBK.zip",
                  true,
                  {"zip", "CLI01.FDB", "/d/100/CLI01.FDB", "/d/100/bkp_13012018-220005_CLI01.FDB",
                   "/d/100/CLI01_20180113.FBK", "/d/100/CLI01_20180113.FDB"}},
        NamesCase{"DatabaseFile",
                  "/d/100/CLI01_20180113_FDB.zip",
                  false,
                  {"zip", "CLI01.FDB", "/d/100/CLI01.FDB", "/d/100/bkp_13012018-220005_CLI01.FDB",
                   "/d/100/CLI01_20180113.FDB", "/d/100/CLI01_20180113.FDB"}},
        NamesCase{"Rar",
                  "/d/7/ERP_2018_01_13_FBK.rar",
                  true,
                  {"rar", "ERP.FDB", "/d/7/ERP.FDB", "/d/7/bkp_13012018-220005_ERP.FDB",
                   "/d/7/ERP_2018_01_13.FBK", "/d/7/ERP_2018_01_13.FDB"}},
        // Upper-case extension: the marker is not found, the archive is its own
        // extracted file.
        NamesCase{"UpperCaseExtension",
                  "/d/100/CLI01_20180113_FBK.ZIP",
                  true,
                  {"zip", "CLI01.FDB", "/d/100/CLI01.FDB", "/d/100/bkp_13012018-220005_CLI01.FDB",
                   "/d/100/CLI01_20180113_FBK.ZIP", "/d/100/CLI01_20180113_FBK.FDB"}},
        NamesCase{"NoUnderscore",
                  "/d/100/CLI01.zip",
                  true,
                  {"zip", ".FDB", "/d/100/.FDB", "/d/100/bkp_13012018-220005_.FDB",
                   "/d/100/CLI01.zip", "/d/100/CLI01.FDB"}},
        NamesCase{"KindMarkerOfTheOtherKind",
                  "/d/100/CLI01_20180113_FDB.zip",
                  true,
                  {"zip", "CLI01.FDB", "/d/100/CLI01.FDB", "/d/100/bkp_13012018-220005_CLI01.FDB",
                   "/d/100/CLI01_20180113_FDB.zip", "/d/100/CLI01_20180113_FDB.FDB"}},
        NamesCase{"PointsInTheFolder",
                  "/d/v1.2/CLI01_x_FBK.zip",
                  true,
                  {"zip", "CLI01.FDB", "/d/v1.2/CLI01.FDB", "/d/v1.2/bkp_13012018-220005_CLI01.FDB",
                   "/d/v1.2/CLI01_x.FBK", "/d/v1.2/CLI01_x.FDB"}},
        // The marker in a folder's name stays there: every file keeps to the
        // archive's folder.
        NamesCase{"KindMarkerInTheFolder",
                  "/d/x_FBK.zip/1/CLI01_a_FBK.zip",
                  true,
                  {"zip", "CLI01.FDB", "/d/x_FBK.zip/1/CLI01.FDB",
                   "/d/x_FBK.zip/1/bkp_13012018-220005_CLI01.FDB", "/d/x_FBK.zip/1/CLI01_a.FBK",
                   "/d/x_FBK.zip/1/CLI01_a.FDB"}},
        NamesCase{"DatabaseMarkerInTheFolder",
                  "/d/y_FDB.rar/CLI01_a_FDB.rar",
                  false,
                  {"rar", "CLI01.FDB", "/d/y_FDB.rar/CLI01.FDB",
                   "/d/y_FDB.rar/bkp_13012018-220005_CLI01.FDB", "/d/y_FDB.rar/CLI01_a.FDB",
                   "/d/y_FDB.rar/CLI01_a.FDB"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
