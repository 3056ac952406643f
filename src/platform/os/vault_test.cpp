/*
 * Tests the vault through its public calls and then inspects what it leaves on disk. The fixture
 * gives each test a vault in a fresh temporary folder with no key yet, so the first Protect
 * creates it. A second vault called `other`, with a key file elsewhere, supplies values that the
 * fixture's vault must refuse. The remaining tests cover the mode bits, damaged key files,
 * simultaneous first use and the choice of folder from the environment.
 */
#include "platform/os/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// temp_ must stay declared before vault_: members are initialised in declaration order, and vault_
// builds its path from temp_. Constructing the vault touches no file.
class VaultTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  PasswordVault vault_{temp_.path() / "account" / "vault.key"};
};

TEST_F(VaultTest, RoundTripsPlainTexts) {
  // The last text passes its length (3 + 1 + 6 = 10) because a string built from the bare literal
  // would stop at the NUL. The one that begins with "enc1:" shows that Protect encrypts such a
  // text like any other.
  const std::vector<std::string> plains = {"",
                                           "s3nha",
                                           "pássaro çedilha ñ",
                                           " blanks ",
                                           "enc1:looks protected",
                                           std::string(2047, 'x'),
                                           std::string("nul\0inside", 10)};
  for (const auto& plain : plains) {
    const std::string stored = vault_.Protect(plain);
    EXPECT_TRUE(PasswordVault::IsProtected(stored));
    // An empty text is found at position 0 of any string, so the search would prove nothing.
    if (!plain.empty()) {
      EXPECT_EQ(stored.find(plain), std::string::npos) << "plain text visible";
    }
    EXPECT_EQ(vault_.Unprotect(stored), plain);
  }
}

TEST_F(VaultTest, SamePlainIsStoredDifferentlyEachTime) {
  EXPECT_NE(vault_.Protect("segredo"), vault_.Protect("segredo"));
}

TEST(VaultForm, TellsProtectedFromPlain) {
  struct Case {
    std::string stored;
    bool is_protected;
  };
  // The prefix must match exactly, in lower case and at the very start. "enc1:" alone counts as
  // protected here although Unprotect refuses it, since IsProtected looks at nothing beyond the
  // prefix.
  const std::vector<Case> cases = {
      {"enc1:AAAA", true},  {"enc1:", true},       {"", false},          {"masterkey", false},
      {"ENC1:AAAA", false}, {" enc1:AAAA", false}, {"enc2:AAAA", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PasswordVault::IsProtected(c.stored), c.is_protected) << c.stored;
}

TEST_F(VaultTest, RefusesValuesItCannotOpen) {
  // This also creates the vault's own key, so the refusals below come from the values and not from
  // a missing key.
  const std::string good = vault_.Protect("segredo");
  PasswordVault other(temp_.path() / "other" / "vault.key");
  std::string tampered = good;
  // Index 10 is the sixth character after the prefix, which falls in the nonce. The replacement is
  // still valid Base64, so decoding succeeds and it is the tag check that must refuse the value.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';

  // The shortened value is still well formed: "segredo" gives 24 + 16 + 7 = 47 bytes in 64
  // characters, and dropping four leaves 60 characters, or 45 bytes. That passes the 40-byte
  // minimum, so only decryption can reject it.
  const std::vector<std::string> bad = {
      other.Protect("segredo"),         // made with another key
      tampered,                         // changed after protection
      good.substr(0, good.size() - 4),  // cut short
      "enc1:",                          // nothing after the marker
      "enc1:AAAA",                      // shorter than nonce and tag
      "enc1:***not base64***",
      "segredo",  // not protected at all
  };
  for (const auto& stored : bad) {
    EXPECT_THROW(vault_.Unprotect(stored), VaultError) << stored;
  }
}

TEST_F(VaultTest, ErrorsNeverCarryThePassword) {
  PasswordVault other(temp_.path() / "other" / "vault.key");
  const std::string stored = other.Protect("HorseBatteryStaple");
  try {
    vault_.Protect("x");  // make sure this vault has its own key
    vault_.Unprotect(stored);
    FAIL() << "opened a value made with another key";
  } catch (const VaultError& e) {
    EXPECT_EQ(std::string(e.what()).find("HorseBatteryStaple"), std::string::npos);
  }
}

TEST_F(VaultTest, UnprotectDoesNotCreateAKey) {
  PasswordVault other(temp_.path() / "other" / "vault.key");
  // `other` creates its own key in its own folder; the vault under test has none and must throw
  // without making one.
  EXPECT_THROW(vault_.Unprotect(other.Protect("x")), VaultError);
  EXPECT_FALSE(fs::exists(vault_.KeyFile()));
}

TEST_F(VaultTest, KeyFileAndFolderArePrivate) {
  vault_.Protect("x");
  EXPECT_EQ(ModeOf(vault_.KeyFile()), 0600u);
  EXPECT_EQ(ModeOf(vault_.KeyFile().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(vault_.KeyFile()), 32u);
  // Only the key file is left behind, no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(vault_.KeyFile().parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST_F(VaultTest, KeyIsPrivateEvenUnderAPermissiveUmask) {
  // With a umask of 0 no mode bits are removed for the vault, so the modes it asks for are what
  // the file gets. The umask belongs to the whole process and is therefore put back.
  const mode_t old = ::umask(0);
  vault_.Protect("x");
  ::umask(old);
  EXPECT_EQ(ModeOf(vault_.KeyFile()), 0600u);
}

TEST_F(VaultTest, KeyPersistsAcrossVaultObjects) {
  const std::string stored = vault_.Protect("segredo");
  // The second object shares only the path, so opening the value proves that the key came from
  // disk.
  PasswordVault again(vault_.KeyFile());
  EXPECT_EQ(again.Unprotect(stored), "segredo");
  EXPECT_EQ(again.Unprotect(again.Protect("outro")), "outro");
}

TEST_F(VaultTest, DamagedKeyFileIsAnError) {
  // The lengths are empty and one byte either side of the valid 32. Protect has to throw instead
  // of replacing the file, since a new key could not open values made with the old one.
  for (const std::string& content : {std::string(), std::string(31, 'k'), std::string(33, 'k')}) {
    fs::create_directories(vault_.KeyFile().parent_path());
    std::ofstream(vault_.KeyFile(), std::ios::binary | std::ios::trunc) << content;
    EXPECT_THROW(vault_.Protect("x"), VaultError) << content.size();
  }
}

TEST_F(VaultTest, KeyFolderThatCannotBeMadeIsAnError) {
  std::ofstream(temp_.path() / "file") << "not a folder";
  // The path runs through a regular file, so opening the key fails with ENOTDIR, not ENOENT.
  // ReadKey therefore throws, and LoadKey never reaches CreateKeyFile.
  PasswordVault blocked(temp_.path() / "file" / "sub" / "vault.key");
  EXPECT_THROW(blocked.Protect("x"), VaultError);
}

// Many first uses at once must agree on a single key: every value protected by
// any of them opens with the key that ended up on disk.
TEST_F(VaultTest, ConcurrentFirstUseMakesOneKey) {
  constexpr int kThreads = 8;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. `i` is captured by value because the loop goes on changing it.
  std::vector<std::string> stored(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own vault object, so the key file is all they compete for.
      PasswordVault vault(vault_.KeyFile());
      stored[i] = vault.Protect("p" + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(vault_.Unprotect(stored[i]), "p" + std::to_string(i));
  EXPECT_EQ(std::distance(fs::directory_iterator(vault_.KeyFile().parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST(VaultAccount, KeyLiesInTheAccountConfigFolder) {
  TempFolder temp;
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  const fs::path home = temp.path() / "home";
  // Only an absolute XDG_CONFIG_HOME is used; "relative/config" falls back to .config under HOME.
  const std::vector<Case> cases = {
      {(temp.path() / "xdg").string(), temp.path() / "xdg" / "sincronizador" / "vault.key"},
      {std::nullopt, home / ".config" / "sincronizador" / "vault.key"},
      {"", home / ".config" / "sincronizador" / "vault.key"},
      {"relative/config", home / ".config" / "sincronizador" / "vault.key"},
  };
  ScopedEnv home_env("HOME", home.string());
  for (const auto& c : cases) {
    ScopedEnv xdg_env("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(PasswordVault::ForCurrentAccount().KeyFile(), c.expected)
        << c.xdg.value_or("(unset)");
  }
  ScopedEnv xdg_env("XDG_CONFIG_HOME", (temp.path() / "xdg").string());
  // The first step in this test that writes a key: ForCurrentAccount only works out the path.
  // Neither folder has been made by the test, and only "sincronizador", the last one, is created
  // with mode 0700.
  PasswordVault::ForCurrentAccount().Protect("x");
  EXPECT_EQ(ModeOf(temp.path() / "xdg" / "sincronizador"), 0700u);
  EXPECT_EQ(ModeOf(temp.path() / "xdg" / "sincronizador" / "vault.key"), 0600u);
}

}  // namespace
