/*
 * Tests KnownServers on real files in temporary folders: lookups, replacing and adding entries,
 * the new file's permissions, refused input, writers in parallel and a folder that does not exist.
 * Where the layout matters, the file's exact bytes are compared.
 */
#include "platform/os/known_servers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixtures/temp_folder.h"

namespace {

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(KnownServers, RemembersOneKeyPerServerAndKeepsOtherLines) {
  TempFolder folder;
  const auto file = folder.path() / "known_servers";
  {
    // The block closes the stream, so its contents are on file before the first lookup.
    std::ofstream out(file, std::ios::binary);
    out << "# kept\r\nftp://a:21 sha256//A=\n\nftp://b:21 sha256//B=\n";
  }
  KnownServers known(file);
  EXPECT_EQ(known.KeyOf("ftp://a:21"), "sha256//A=");
  EXPECT_EQ(known.KeyOf("ftp://b:21"), "sha256//B=");
  // Names are compared whole: this one merely begins with a stored name.
  EXPECT_EQ(known.KeyOf("ftp://a:2121"), std::nullopt);
  // "# kept" has two words like an entry, yet must not count as a server called #.
  EXPECT_EQ(known.KeyOf("#"), std::nullopt);

  known.Remember("ftp://a:21", "sha256//NEW=");
  known.Remember("mysql://c:3306", "AB:CD");
  // The changed entry keeps its place, the new one goes to the end, and the CRLF has become LF.
  EXPECT_EQ(Contents(file),
            "# kept\nftp://a:21 sha256//NEW=\n\nftp://b:21 sha256//B=\nmysql://c:3306 AB:CD\n");
}

TEST(KnownServers, AMissingFileKnowsNoServerAndIsMadePrivate) {
  TempFolder folder;
  KnownServers known(folder.path() / "known_servers");
  EXPECT_EQ(known.KeyOf("ftp://a:21"), std::nullopt);
  known.Remember("ftp://a:21", "sha256//A=");
  EXPECT_EQ(known.KeyOf("ftp://a:21"), "sha256//A=");
  const auto perms = std::filesystem::status(known.File()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST(KnownServers, NamesOrKeysThatWouldChangeTheFileAreRefused) {
  TempFolder folder;
  KnownServers known(folder.path() / "known_servers");
  // The key with a line break would otherwise add a second entry for another server.
  for (const auto& [server, key] : std::vector<std::pair<std::string, std::string>>{
           {"", "k"}, {"s", ""}, {"a b", "k"}, {"s", "k\nftp://x:21 evil"}, {"#s", "k"}}) {
    EXPECT_THROW(known.Remember(server, key), std::invalid_argument) << server << "|" << key;
  }
  // Input is checked before anything is written, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(known.File()));
}

TEST(KnownServers, ConcurrentWritersLoseNoLine) {
  TempFolder folder;
  KnownServers known(folder.path() / "known_servers");
  std::vector<std::thread> writers;
  // All threads share one object and each rewrites the whole file, so an unguarded read and write
  // would drop lines. The counter is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&known, i] { known.Remember("s" + std::to_string(i), "k"); });
  for (auto& w : writers) w.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(known.KeyOf("s" + std::to_string(i)), "k") << i;
}

TEST(KnownServers, AnUnwritableFolderFailsWithTheFileNamed) {
  TempFolder folder;
  // Reading a missing file is no error, so the failure comes from writing into the missing folder.
  const auto file = folder.path() / "missing" / "known_servers";
  try {
    KnownServers(file).Remember("s", "k");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

}  // namespace
