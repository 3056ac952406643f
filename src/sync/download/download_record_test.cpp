#include "sync/download/download_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(DownloadRecord, WrittenRecordsReadBackAndAnythingElseIsNone) {
  TempFolder folder;
  const fs::path local = folder.path() / "CLI10_FBK.zip";
  ASSERT_TRUE(WriteDownloadRecord(local, {"pasta/CLI10_FBK.zip", {1048576, 1700000000}}));
  EXPECT_EQ(DownloadRecordPath(local), folder.path() / ".CLI10_FBK.zip.baixando");
  const auto read = ReadDownloadRecord(local);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->remotePath, "pasta/CLI10_FBK.zip");
  EXPECT_EQ(read->stamp.size, 1048576);
  EXPECT_EQ(read->stamp.modified, 1700000000);
  const std::string good =
      "sincronizador download 1\nremoto=pasta/a.zip\ntamanho=10\nmodificado=20\nfim\n";

  struct Case {
    std::string name;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as written", good, true},
      {"cut before its last line", good.substr(0, good.size() - 4), false},
      {"last line without its end", good.substr(0, good.size() - 1), false},
      {"empty", "", false},
      {"another first line",
       "sincronizador download 2\nremoto=pasta/a.zip\ntamanho=10\nmodificado=20\nfim\n", false},
      {"CR LF",
       "sincronizador download 1\r\nremoto=pasta/a.zip\r\ntamanho=10\r\nmodificado=20\r\nfim\r\n",
       false},
      {"negative size",
       "sincronizador download 1\nremoto=pasta/a.zip\ntamanho=-10\nmodificado=20\nfim\n", false},
      {"size not a number",
       "sincronizador download 1\nremoto=pasta/a.zip\ntamanho=1e3\nmodificado=20\nfim\n", false},
      {"size beyond 64 bits",
       "sincronizador download 1\nremoto=pasta/a.zip\ntamanho=99999999999999999999\nmodificado=20\n"
       "fim\n",
       false},
      {"no remote path", "sincronizador download 1\nremoto=\ntamanho=10\nmodificado=20\nfim\n",
       false},
      {"a line more", good + "x=1\n", false},
      {"lines in another order",
       "sincronizador download 1\ntamanho=10\nremoto=pasta/a.zip\nmodificado=20\nfim\n", false},
      {"larger than 4 KiB",
       "sincronizador download 1\nremoto=" + std::string(5000, 'a') +
           "\ntamanho=10\nmodificado=20\nfim\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(DownloadRecordPath(local), c.text);
    EXPECT_EQ(ReadDownloadRecord(local).has_value(), c.valid);
  }

  // A link is not followed, not even to a good record.
  WriteText(folder.path() / "bom", good);
  fs::remove(DownloadRecordPath(local));
  fs::create_symlink(folder.path() / "bom", DownloadRecordPath(local));
  EXPECT_FALSE(ReadDownloadRecord(local).has_value());
  // Writing replaces the link itself, never the file it names.
  ASSERT_TRUE(WriteDownloadRecord(local, {"pasta/b.zip", {1, 2}}));
  EXPECT_FALSE(fs::is_symlink(DownloadRecordPath(local)));
  std::ifstream kept(folder.path() / "bom", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), good);
  EXPECT_TRUE(RemoveDownloadRecord(local));
  EXPECT_FALSE(fs::exists(fs::symlink_status(DownloadRecordPath(local))));
}

TEST(DownloadRecord, NothingIsWrittenThatCouldNotBeReadBack) {
  TempFolder folder;
  const fs::path local = folder.path() / "a.zip";
  struct Case {
    std::string name;
    DownloadRecord record;
  };
  const std::vector<Case> cases = {
      {"no modification time", {"pasta/a.zip", {10, -1}}},
      {"no size", {"pasta/a.zip", {-1, 20}}},
      {"a line break in the path", {"pasta/a\nb.zip", {10, 20}}},
      {"an empty path", {"", {10, 20}}},
      {"a path too long", {std::string(3000, 'a'), {10, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WriteDownloadRecord(local, c.record));
    EXPECT_FALSE(fs::exists(DownloadRecordPath(local)));
  }
}

}  // namespace
