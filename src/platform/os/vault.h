#pragma once
// Protection of the passwords stored in config.ini: authenticated encryption
// (libsodium secretbox) with a random key that belongs to one account on one
// machine. A file copied to another machine or account keeps its protected values
// closed there.
//
// Stored form: "enc1:" followed by the standard Base64 (with padding) of a random
// 24-byte nonce and then the secretbox ciphertext (16-byte tag + the plain bytes).
// A fresh nonce is drawn for every value, so the same password is stored
// differently each time. Any text without the "enc1:" prefix is a plain password.
//
// The key is 32 random bytes in a file of its own, created on first use with mode
// 0600 in a folder created with mode 0700. The file appears whole or not at all,
// and when two processes create it at once both end up with the same key.
//
// Objects are cheap and hold no key in memory between calls. Safe to use from
// several threads.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

/// A protected value could not be opened, or the key could not be read or created.
/// what() is the user's text; it never holds a password.
class VaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PasswordVault {
 public:
  /// The vault of the account running the program: the key file lies in
  /// $XDG_CONFIG_HOME/sincronizador/ (when that is an absolute path), else in
  /// $HOME/.config/sincronizador/. Throws VaultError when the account has no
  /// home folder.
  static PasswordVault ForCurrentAccount();

  /// A vault whose key is the file `key_file` (created on first Protect).
  explicit PasswordVault(std::filesystem::path key_file);

  /// The stored form of `plain`. Creates the key when there is none yet.
  /// Throws VaultError when the key cannot be read or created.
  std::string Protect(std::string_view plain) const;

  /// The plain text of a stored value made by Protect with the same key. Throws
  /// VaultError when the value is damaged, was made with another key, or there is
  /// no key (a missing key is not created here).
  std::string Unprotect(std::string_view stored) const;

  /// True when `stored` is in protected form (it carries the "enc1:" prefix).
  static bool IsProtected(std::string_view stored);

  const std::filesystem::path& KeyFile() const { return key_file_; }

 private:
  std::filesystem::path key_file_;
};
