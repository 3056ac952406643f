// The machine's own unzip and unrar on archives made here, damaged on purpose.

#include "sync/turn/archive_extraction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common_io/funcoes_console.h"
#include "fixtures/archive_files.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kBackupName = "CLI01_20180113.FBK";
const std::string kAccented = "CLIÇÃO_20180113.FBK";  // as the catalogue writes it: UTF-8

/// Bytes that no compression makes smaller, the same in every run.
std::string Contents(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

const std::string kData = Contents(200 * 1024);

/// A home folder without tools, a download folder and an empty private folder to
/// unpack into, like the run has them.
struct Scene {
  TempFolder root;
  fs::path home = root.Make("home");
  fs::path downloads = root.Make("d");
  fs::path staging = root.Make("d/.extracao-teste");

  fs::path Archive(const std::string& name) const { return downloads / name; }
  std::optional<fs::path> Extract(const fs::path& archive, const std::string& extension,
                                  const std::string& expectedName) const {
    return ExtractArchive(home, archive.string(), extension, staging, expectedName);
  }
};

/// Packs `files` (names and contents) with the zip tool, `options` first.
void ZipWithTool(const fs::path& archive, const std::vector<ArchiveEntry>& files,
                 const std::vector<std::string>& options = {}) {
  TempFolder source;
  std::vector<std::string> args{"zip", "-q"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(archive.string());
  for (const auto& f : files) {
    WriteFileBytes(source.path() / f.name, f.data);
    args.push_back(f.name);
  }
  const ConsoleRunResult run = TFuncoes::RunConsoleProgram(args, source.path());
  if (!run.Succeeded()) throw std::runtime_error("zip failed: " + run.output);
}

/// Flips one byte in the middle of the first entry's stored data.
void DamageFirstEntry(const fs::path& archive) {
  std::string bytes = ReadFileBytes(archive);
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const std::size_t data = 30 + u16(26) + u16(28);  // after the local header
  bytes[data + kData.size() / 2] ^= 0x5A;
  WriteFileBytes(archive, bytes);
}

void Truncate(const fs::path& archive) {
  const std::string bytes = ReadFileBytes(archive);
  WriteFileBytes(archive, bytes.substr(0, bytes.size() / 2));
}

/// What a case expects: an error whose reason holds `reason`, or else the file
/// that comes back, by the name bytes it has on disk ("" for none).
struct ExtractionCase {
  const char* name;
  std::string archiveName;
  std::function<void(const Scene&, const fs::path& archive)> make;
  std::string expectedName;
  std::string reason = "";
  std::string extractedAs = "";
  std::optional<std::string> path = std::nullopt;  // PATH while the tool is looked for
};

void PrintTo(const ExtractionCase& c, std::ostream* os) { *os << c.name; }

class ExtractArchiveCase : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(ExtractArchiveCase, TellsAGoodExtractionFromABadOne) {
  const auto& tc = GetParam();
  Scene scene;
  const fs::path archive = scene.Archive(tc.archiveName);
  tc.make(scene, archive);
  std::optional<ScopedEnv> path;
  if (tc.path) path.emplace("PATH", (scene.root.path() / *tc.path).string());
  const std::string extension = archive.extension() == ".rar" ? "rar" : "zip";

  if (!tc.reason.empty()) {
    try {
      scene.Extract(archive, extension, tc.expectedName);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string prefix = "Falha ao descompactar o arquivo " + archive.string() + ": ";
      const std::string message = e.what();
      ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
      EXPECT_NE(message.find(tc.reason, prefix.size()), std::string::npos) << message;
      EXPECT_EQ(message.find(".zip.zip"), std::string::npos) << message;
    }
    return;
  }
  const auto found = scene.Extract(archive, extension, tc.expectedName);
  if (tc.extractedAs.empty()) {
    EXPECT_FALSE(found) << *found;
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, scene.staging / tc.extractedAs);
  EXPECT_EQ(ReadFileBytes(*found), kData);
}

std::function<void(const Scene&, const fs::path&)> StoredZip(const std::string& nameBytes,
                                                             ZipHost host) {
  return [=](const Scene&, const fs::path& archive) {
    WriteStoredZip(archive, {{nameBytes, kData}}, host);
  };
}

std::function<void(const Scene&, const fs::path&)> StoredRar(const std::string& nameBytes) {
  return [=](const Scene&, const fs::path& archive) {
    WriteStoredRar(archive, {{nameBytes, kData}});
  };
}

const auto kZipBackup = [](const Scene&, const fs::path& archive) {
  ZipWithTool(archive, {{kBackupName, kData}}, {"-0"});
};

// The accented name in the code pages of Windows (0xC7 0xC3 in Windows-1252,
// 0x80 0xC7 in code page 850). unzip turns code page 850 names of archives made on
// MS-DOS systems into Latin-1, and leaves other names as they are stored.
const std::string kAccented1252 = "CLI\xC7\xC3O_20180113.FBK";
const std::string kAccented850 = "CLI\x80\xC7O_20180113.FBK";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractArchiveCase,
    ::testing::Values(
        ExtractionCase{"Zip", "CLI01_20180113_FBK.zip", kZipBackup, kBackupName, "", kBackupName},
        ExtractionCase{"ZipCrcError", "CLI01_20180113_FBK.zip",
                       [](const Scene& s, const fs::path& a) {
                         kZipBackup(s, a);
                         DamageFirstEntry(a);
                       },
                       kBackupName, "bad CRC"},
        ExtractionCase{"ZipTruncated", "CLI01_20180113_FBK.zip",
                       [](const Scene& s, const fs::path& a) {
                         kZipBackup(s, a);
                         Truncate(a);
                       },
                       kBackupName, "End-of-central-directory signature not found."},
        // Not a zip at all: the tool's last line names "A.zip.zip", which never
        // existed; the message names the fault instead.
        ExtractionCase{"NotAZip", "CLI01_20180113_FBK.zip",
                       [](const Scene&, const fs::path& a) { WriteFileBytes(a, "lixo\n"); },
                       kBackupName, "End-of-central-directory signature not found."},
        ExtractionCase{"ZipEncrypted", "CLI01_20180113_FBK.zip",
                       [](const Scene&, const fs::path& a) {
                         ZipWithTool(a, {{kBackupName, kData}}, {"-P", "segredo"});
                       },
                       kBackupName, "unable to get password"},
        ExtractionCase{
            "ZipEmpty", "CLI01_20180113_FBK.zip",
            [](const Scene&, const fs::path& a) { WriteStoredZip(a, {}, ZipHost::Unix); },
            kBackupName, "zipfile is empty"},
        ExtractionCase{"ZipWithoutTheFile", "CLI01_20180113_FBK.zip",
                       [](const Scene&, const fs::path& a) {
                         ZipWithTool(a, {{"CLI01_20180112.FBK", kData}});
                       },
                       kBackupName, "", ""},
        // A link or a folder under the expected name is not the backup.
        ExtractionCase{"ZipLinkUnderTheName", "CLI01_20180113_FBK.zip",
                       [](const Scene& s, const fs::path& a) {
                         WriteFileBytes(s.root.path() / "outro", kData);
                         WriteStoredZip(
                             a, {{kBackupName, (s.root.path() / "outro").string(), 0120777}},
                             ZipHost::Unix);
                       },
                       kBackupName, "", ""},
        ExtractionCase{"ZipFolderUnderTheName", "CLI01_20180113_FBK.zip",
                       [](const Scene&, const fs::path& a) {
                         WriteStoredZip(
                             a, {{kBackupName + "/", "", 040755}, {kBackupName + "/x", kData}},
                             ZipHost::Unix);
                       },
                       kBackupName, "", ""},
        ExtractionCase{"ZipAccentedNameInUtf8", "CLI01_20180113_FBK.zip",
                       [](const Scene&, const fs::path& a) {
                         ZipWithTool(a, {{kAccented, kData}});
                       },
                       kAccented, "", kAccented},
        ExtractionCase{"ZipCodePage850FromMsDos", "CLI01_20180113_FBK.zip",
                       StoredZip(kAccented850, ZipHost::MsDos), kAccented, "", kAccented1252},
        ExtractionCase{"ZipWindows1252FromNtfs", "CLI01_20180113_FBK.zip",
                       StoredZip(kAccented1252, ZipHost::Ntfs), kAccented, "", kAccented1252},
        ExtractionCase{"ZipCodePage850FromNtfs", "CLI01_20180113_FBK.zip",
                       StoredZip(kAccented850, ZipHost::Ntfs), kAccented, "", kAccented850},
        // unzip reads its archive argument as a pattern: "[3]" would match the
        // archive beside it and never this one.
        ExtractionCase{"ZipNameWithPatternCharacters", "CLI01_2018011[3]_FBK.zip",
                       [](const Scene& s, const fs::path& a) {
                         ZipWithTool(s.Archive("CLI01_20180113_FBK.zip"), {{"outro.FBK", kData}});
                         ZipWithTool(a, {{"CLI01_2018011[3].FBK", kData}});
                       },
                       "CLI01_2018011[3].FBK", "", "CLI01_2018011[3].FBK"},
        ExtractionCase{"Rar", "CLI01_20180113_FBK.rar", StoredRar(kBackupName), kBackupName, "",
                       kBackupName},
        ExtractionCase{"RarWindows1252Name", "CLI01_20180113_FBK.rar", StoredRar(kAccented1252),
                       kAccented, "", kAccented1252},
        ExtractionCase{"RarTruncated", "CLI01_20180113_FBK.rar",
                       [](const Scene& s, const fs::path& a) {
                         StoredRar(kBackupName)(s, a);
                         Truncate(a);
                       },
                       kBackupName, "1 Failed"},
        // unrar-free calls an archive without entries a success.
        ExtractionCase{"RarEmpty", "CLI01_20180113_FBK.rar",
                       [](const Scene&, const fs::path& a) { WriteStoredRar(a, {}); }, kBackupName,
                       "nenhum arquivo extraído (All OK)"},
        ExtractionCase{"ZipToolMissing", "CLI01_20180113_FBK.zip", kZipBackup, kBackupName,
                       "unzip: " + std::string(std::strerror(ENOENT)), "", "home"},
        ExtractionCase{"RarToolMissing", "CLI01_20180113_FBK.rar", StoredRar(kBackupName),
                       kBackupName, "unrar: " + std::string(std::strerror(ENOENT)), "", "home"},
        // The tool in the home folder comes first; this one is killed at work.
        ExtractionCase{"ToolKilled", "CLI01_20180113_FBK.zip",
                       [](const Scene& s, const fs::path& a) {
                         kZipBackup(s, a);
                         WriteFileBytes(s.home / "unzip",
                                        "#!/bin/sh\necho inflating\nkill -KILL $$\n");
                         fs::permissions(s.home / "unzip", fs::perms::owner_all);
                       },
                       kBackupName, "inflating (encerrado pelo sinal 9)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Started from a terminal, an extraction tool that asks for a password would wait
// for an answer on it. The test gives a child process of its own a terminal that
// nobody types into, and that child extracts an encrypted archive.
TEST(ExtractArchiveFromATerminal, EncryptedArchiveFailsAtOnce) {
  Scene scene;
  const fs::path archive = scene.Archive("CLI01_20180113_FBK.zip");
  ZipWithTool(archive, {{kBackupName, kData}}, {"-P", "segredo"});

  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminalName = ::ptsname(terminal);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    const int own = ::open(terminalName.c_str(), O_RDWR);
    if (own < 0 || ::ioctl(own, TIOCSCTTY, 0) != 0) ::_exit(10);
    ::dup2(own, STDIN_FILENO);
    int code = 11;
    try {
      scene.Extract(archive, "zip", kBackupName);
    } catch (const std::runtime_error& e) {
      code = std::string(e.what()).find("unable to get password") != std::string::npos ? 0 : 12;
    }
    ::_exit(code);
  }

  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(-pid, SIGKILL);  // the child's session, and a tool that stayed in it
    ::waitpid(pid, &status, 0);
  }
  ::close(terminal);
  ASSERT_TRUE(ended) << "the extraction waited for a password on the terminal";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

/// A file system of 64 KiB mounted for the test (which needs root for it): the
/// backup does not fit.
class ExtractArchiveDiskFull : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    small_ = scene_.root.Make("pequeno");
    if (::mount("tmpfs", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
    }
    mounted_ = true;
    fs::create_directory(small_ / "staging");
  }
  void TearDown() override {
    if (mounted_) ::umount2(small_.c_str(), MNT_DETACH);
  }

  Scene scene_;
  fs::path small_;
  bool mounted_ = false;
};

TEST_P(ExtractArchiveDiskFull, FailsWithTheToolsLine) {
  const std::string extension = GetParam();
  const fs::path archive = scene_.Archive("CLI01_20180113_FBK." + extension);
  if (extension == "rar") {
    WriteStoredRar(archive, {{kBackupName, kData}});
  } else {
    ZipWithTool(archive, {{kBackupName, kData}}, {"-0"});
  }
  const std::string reason = extension == "rar" ? "1 Failed" : "write error (disk full?)";
  try {
    ExtractArchive(scene_.home, archive.string(), extension, small_ / "staging", kBackupName);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("Falha ao descompactar o arquivo " + archive.string() + ": ", 0), 0u)
        << message;
    EXPECT_NE(message.find(reason), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ExtractArchiveDiskFull, ::testing::Values("zip", "rar"),
                         [](const auto& info) { return std::string(info.param); });

// The tools' complaints as they write them: the line that names the fault wins
// over the last one, which often names only a file.
TEST(ExtractionFaultLine, PicksTheLineThatNamesTheFault) {
  struct Case {
    const char* name;
    std::string output;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"not a zip",
       "Archive:  x.zip\n"
       "  End-of-central-directory signature not found.  Either this file is not\n"
       "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
       "  latter case the central directory and zipfile comment will be found on\n"
       "  the last disk(s) of this archive.\n"
       "unzip:  cannot find zipfile directory in one of x.zip or\n"
       "        x.zip.zip, and cannot find x.zip.ZIP, period.\n",
       "End-of-central-directory signature not found."},
      {"bad CRC",
       "Archive:  x.zip\n extracting: d/CLI01.FBK               bad CRC 39b3647d  (should be "
       "1509dd5d)\n",
       "extracting: d/CLI01.FBK               bad CRC 39b3647d  (should be 1509dd5d)"},
      {"encrypted", "Archive:  x.zip\n   skipping: CLI01.FBK       unable to get password\n",
       "skipping: CLI01.FBK       unable to get password"},
      {"disk full, after the bad CRC of the cut file",
       "Archive:  x.zip\n  inflating: d/CLI01.FBK  bad CRC 00000000\n"
       "d/CLI01.FBK:  write error (No space left on device)\nwarning:  d/CLI01.FBK is probably "
       "truncated\n",
       "d/CLI01.FBK:  write error (No space left on device)"},
      {"disk full, unzip's words",
       "Archive:  x.zip\n extracting: d/CLI01.FBK\nd/CLI01.FBK:  write error (disk full?).  "
       "Continue? (y/n/^C)\nwarning:  d/CLI01.FBK is probably truncated\n",
       "d/CLI01.FBK:  write error (disk full?)."},
      {"nothing telling: the last line", "Archive:  x.zip\r\n  algo estranho  \r\n\r\n",
       "algo estranho"},
      {"no output", "  \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtractionFaultLine(c.output), c.line);
  }
}

// What the extraction will write, from the tools' listings: every file of the
// archive counts, the expected one or not.
TEST(UnpackedSize, TotalOfTheToolsListing) {
  Scene scene;
  const fs::path zip = scene.Archive("CLI01_20180113_FBK.zip");
  ZipWithTool(zip, {{kBackupName, kData}, {"outro.txt", std::string(1000, 'x')}});
  EXPECT_EQ(UnpackedSize(scene.home, zip.string(), "zip"), kData.size() + 1000);

  const fs::path rar = scene.Archive("CLI01_20180113_FBK.rar");
  WriteStoredRar(rar, {{kBackupName, kData}, {"b.txt", "12"}});
  EXPECT_EQ(UnpackedSize(scene.home, rar.string(), "rar"), kData.size() + 2);

  const fs::path garbage = scene.Archive("CLI02_20180113_FBK.zip");
  WriteFileBytes(garbage, "lixo\n");
  EXPECT_EQ(UnpackedSize(scene.home, garbage.string(), "zip"), std::nullopt);
}

}  // namespace
