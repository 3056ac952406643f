/*
 * Encrypts texts with a secret key kept in a file, and opens them again. Protect draws a nonce,
 * encrypts and encodes; Unprotect decodes, checks the form and then decrypts. Both start with
 * EnsureSodium and fetch the key through LoadKey, which creates a missing key only for Protect.
 * The key is read from disk on each call and freed at its end, so threads and processes meet only
 * at the key file, where CreateKeyFile settles who wins.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/os/file_descriptor.h"
#include "platform/os/home_folder.h"
#include "platform/os/vault.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "enc1:";
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

// The static is initialised once even when several threads arrive together, and a failure is
// remembered, so later calls throw as well. sodium_init returns 1 when the library was already
// initialised, hence the test for >= 0.
void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw VaultError("Não foi possível iniciar a biblioteca de criptografia.");
}

// The key lives in guarded memory that libsodium wipes when it is freed.
struct SodiumFree {
  void operator()(unsigned char* p) const { sodium_free(p); }
};
using SecretKey = std::unique_ptr<unsigned char, SodiumFree>;

SecretKey NewKeyBuffer() {
  // The smart pointer owns the buffer at once, so it is wiped and freed on every path out,
  // exceptions included.
  SecretKey key(static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES)));
  if (!key) throw VaultError("Memória insuficiente para a chave de senhas.");
  return key;
}

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Reads the key file into `key`. Returns false when there is no key file.
bool ReadKey(const fs::path& path, unsigned char* key) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only a missing file counts as "no key". An existing key that cannot be opened, for example
    // for lack of permission, must throw, or LoadKey would go on to create one.
    if (errno == ENOENT) return false;
    throw VaultError("Não foi possível ler a chave de senhas " + Quoted(path) + ".");
  }
  // One byte more than a key, so a longer file is seen as damaged.
  unsigned char buffer[crypto_secretbox_KEYBYTES + 1];
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so the loop runs until the end of the file or a full
  // buffer. A 32-byte file ends with got == 32; a file of 33 bytes or more stops at 33, and an
  // empty one at 0, and both are rejected as damaged.
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sodium_memzero(buffer, sizeof buffer);
      throw VaultError("Não foi possível ler a chave de senhas " + Quoted(path) + ".");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const bool whole = got == crypto_secretbox_KEYBYTES;
  if (whole) std::copy(buffer, buffer + crypto_secretbox_KEYBYTES, key);
  // Wiped before the check below can throw, so no key bytes stay on the stack on either path.
  sodium_memzero(buffer, sizeof buffer);
  if (!whole) throw VaultError("A chave de senhas " + Quoted(path) + " está danificada.");
  return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure; otherwise the loop could spin without progress.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the key file unless another process got there first. The key is
// written to a private temporary file and then linked under its final name:
// link() never replaces an existing file, so exactly one key wins and no reader
// ever sees a half-written one.
void CreateKeyFile(const fs::path& path) {
  const auto fail = [&path] {
    return VaultError("Não foi possível criar a chave de senhas " + Quoted(path) + ".");
  };
  const fs::path folder = path.parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::exists(folder, ec)) {
    // Only the last folder gets mode 0700; the ones above it get the default mode. Their error is
    // not examined here because the mkdir that follows then fails too. EEXIST from mkdir is
    // accepted since another process may have made the folder after the check.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw fail();
  }

  // Eight random bytes become 16 hex digits, plus the NUL. For vault.key the temporary name is
  // ".vault.key.", the digits and ".tmp". It lies in the same folder as the key because link()
  // cannot cross file systems.
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  char tag_hex[sizeof tag * 2 + 1];
  sodium_bin2hex(tag_hex, sizeof tag_hex, tag, sizeof tag);
  const fs::path temp = folder / ("." + path.filename().string() + "." + tag_hex + ".tmp");

  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw fail();
  SecretKey key = NewKeyBuffer();
  crypto_secretbox_keygen(key.get());
  // The chain stops at the first failure. fchmod sets the mode exactly, whatever the umask took
  // away at open, and fsync comes before link so the final name appears only once the bytes are
  // flushed.
  const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                       WriteAll(fd.get(), key.get(), crypto_secretbox_KEYBYTES) &&
                       ::fsync(fd.get()) == 0 && fd.Close();
  // EEXIST is a success here: another process's key already stands and will be used. Unlinking the
  // temporary name afterwards leaves a linked key intact, as link() gave the same file a second
  // name.
  const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(temp.c_str());
  if (!linked) throw fail();
}

SecretKey LoadKey(const fs::path& path, bool create) {
  SecretKey key = NewKeyBuffer();
  if (ReadKey(path, key.get())) return key;
  if (!create) {
    throw VaultError("Não há chave de senhas nesta conta (" + Quoted(path) +
                     "); o valor protegido não pode ser aberto.");
  }
  CreateKeyFile(path);
  // The key is read back from the file, not handed over by CreateKeyFile, because the one on disk
  // may be another process's.
  if (!ReadKey(path, key.get())) {
    throw VaultError("Não foi possível criar a chave de senhas " + Quoted(path) + ".");
  }
  return key;
}

}  // namespace

PasswordVault PasswordVault::ForCurrentAccount() {
  const std::optional<fs::path> config = AccountConfigFolder();
  if (!config) throw VaultError("A conta não tem pasta pessoal onde guardar a chave de senhas.");
  return PasswordVault(*config / "sincronizador" / "vault.key");
}

PasswordVault::PasswordVault(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

bool PasswordVault::IsProtected(std::string_view stored) { return stored.starts_with(kPrefix); }

std::string PasswordVault::Protect(std::string_view plain) const {
  EnsureSodium();
  const SecretKey key = LoadKey(key_file_, /*create=*/true);
  // One buffer holds nonce, tag and ciphertext in that order. "s3nha" (5 bytes) needs 24 + 16 + 5
  // = 45 bytes, which is 60 Base64 characters, or 65 with the prefix.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                 plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  const auto* message = reinterpret_cast<const unsigned char*>(plain.empty() ? "" : plain.data());
  if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, message, plain.size(), nonce,
                            key.get()) != 0) {
    throw VaultError("Não foi possível proteger a senha.");
  }
  std::string encoded(sodium_base64_ENCODED_LEN(box.size(), kBase64Variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), kBase64Variant);
  encoded.resize(encoded.size() - 1);  // the terminating NUL
  return std::string(kPrefix) + encoded;
}

std::string PasswordVault::Unprotect(std::string_view stored) const {
  EnsureSodium();
  const VaultError damaged(
      "O valor protegido não pôde ser aberto com a chave de senhas desta conta.");
  if (!IsProtected(stored)) throw damaged;
  const std::string_view encoded = stored.substr(kPrefix.size());
  // Nothing after the prefix: no box to decode, and libsodium takes no null buffer.
  if (encoded.empty()) throw damaged;
  // Base64 decodes to fewer bytes than it has characters, so the encoded length is always enough
  // room.
  std::vector<unsigned char> box(encoded.size());
  std::size_t box_size = 0;
  const char* end = nullptr;
  // Because `end` is passed, decoding may stop at a foreign character and still return 0;
  // comparing `end` with the end of the text catches that. The minimum of 40 bytes keeps the two
  // subtractions below from wrapping around.
  if (sodium_base642bin(box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &box_size,
                        &end, kBase64Variant) != 0 ||
      end != encoded.data() + encoded.size() ||
      box_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    throw damaged;
  }
  // Loaded only after the form checks, so a malformed value is refused without touching the key
  // file.
  const SecretKey key = LoadKey(key_file_, /*create=*/false);
  const unsigned char* nonce = box.data();
  const std::size_t cipher_size = box_size - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
  // A wrong key and altered bytes both fail the tag check and cannot be told apart, so they share
  // one error.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, cipher_size, nonce,
                                 key.get()) != 0) {
    sodium_memzero(plain.data(), plain.size());
    throw damaged;
  }
  return plain;
}
