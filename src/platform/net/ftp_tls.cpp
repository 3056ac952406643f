/*
 * Decides during the TLS handshake whether the FTP server's certificate is accepted. SetUpContext
 * prepares the SSL_CTX and installs CheckPeerCertificate, with the FtpPeerCheck as its argument,
 * in place of OpenSSL's own verification. When the handshake reaches the certificate, that
 * callback verifies chain and host, turns the public key into pin form and passes both results to
 * Decide. Decide weighs them against the pins, then the verification, then the known-servers file.
 * A refusal leaves its text in failure_, and a key accepted on first use leaves a line in notices_
 * until TakeNotices collects it.
 */
#include "platform/net/ftp_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/os/known_servers.h"

namespace {

// Blanks are dropped wherever they stand, so " Auto " gives "auto". The cast to unsigned char is
// needed because tolower is undefined for negative char values, which non-ASCII bytes can be.
std::string Lowered(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The keys of FTP_TLS_PIN: "sha256//A;sha256//B", blanks ignored.
std::vector<std::string> PinnedKeys(const std::string& pin) {
  std::vector<std::string> keys;
  std::string key;
  // The added ";" closes the last key without a special case after the loop. Empty pieces are
  // skipped: "A;;B" gives A and B, and a blank pin gives an empty list, which Decide takes as no
  // pin set.
  for (const char c : pin + ";") {
    if (c == ';') {
      if (!key.empty()) keys.push_back(key);
      key.clear();
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      key += c;
    }
  }
  return keys;
}

// With a null `der`, i2d_X509_PUBKEY allocates the buffer itself, hence the OPENSSL_free. An empty
// result means the key could not be encoded or hashed, and Decide refuses it.
std::string LeafKey(X509* leaf) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der);
  if (length <= 0) return {};
  std::string key = PublicKeyPin(der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return key;
}

// OpenSSL's check of the peer, replaced: the chain and the host name are verified
// as usual, and the check decides what an unverified certificate gets. Nothing
// may be thrown through OpenSSL's frames: a failure refuses the peer.
int CheckPeerCertificate(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<FtpPeerCheck*>(arg);
  try {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    // Without a host to match, a valid chain issued for some other server would pass, so an empty
    // host is refused.
    if (leaf == nullptr || check->Host().empty()) return 0;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    // An address is matched against the certificate's IP entries, a name against
    // its DNS entries; a name that cannot be set verifies nothing.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, check->Host().c_str()) != 1) {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, check->Host().c_str(), check->Host().size()) != 1)
        return 0;
    }
    const bool verified = X509_verify_cert(store) == 1;
    const std::string reason =
        verified ? std::string() : X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    if (!check->Decide(verified, reason, LeafKey(leaf))) {
      // A verified certificate can still be refused by a pin. The store then holds no error, so
      // one is set for the handshake to report; an unverified certificate keeps its own error.
      if (verified) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    // Decide may accept a certificate whose chain failed, by its key alone. The chain's error is
    // cleared so that the session's verify result agrees with the acceptance.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  } catch (...) {
    return 0;
  }
}

// A pin in curl's form: "sha256//" and the base64 of 32 bytes (44 characters).
bool WellFormedPin(const std::string& pin) {
  constexpr std::string_view kPrefix = "sha256//";
  // 32 bytes encode to 11 groups of 4 characters, the last ending in one "=", so a pin has 8 + 44
  // = 52 characters. The check below covers the 43 between prefix and "=".
  if (pin.size() != kPrefix.size() + 44 || pin.compare(0, kPrefix.size(), kPrefix) != 0 ||
      pin.back() != '=')
    return false;
  return std::all_of(
      pin.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), pin.end() - 1,
      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

}  // namespace

FtpTlsMode ParseFtpTlsMode(const std::string& text, bool* known) {
  const std::string value = Lowered(text);
  if (known) *known = true;
  if (value == "auto") return FtpTlsMode::kAuto;
  if (value == "required") return FtpTlsMode::kRequired;
  if (value == "off") return FtpTlsMode::kOff;
  if (known) *known = false;
  return FtpTlsMode::kAuto;
}

std::string PublicKeyPin(const unsigned char* der, std::size_t length) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLength = 0;
  if (EVP_Digest(der, length, digest.data(), &digestLength, EVP_sha256(), nullptr) != 1) return {};
  // For a 32-byte digest this is 4 * 11 + 1 = 45: the 44 base64 characters and the NUL that
  // EVP_EncodeBlock appends, which the resize cuts off.
  std::string base64(4 * ((digestLength + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                      digest.data(), static_cast<int>(digestLength));
  base64.resize(static_cast<std::size_t>(std::max(written, 0)));
  return "sha256//" + base64;
}

FtpPeerCheck::FtpPeerCheck(FtpTlsSettings settings, std::string host, std::string port,
                           std::string shownName)
    : settings_(std::move(settings)),
      host_(std::move(host)),
      port_(std::move(port)),
      shownName_(std::move(shownName)) {}

bool FtpPeerCheck::SetUpContext(void* sslContext) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  // Set before any step that can fail, so it holds even when this returns false. The failure text
  // is cleared so that an earlier connection's refusal is not reported for this one.
  tlsStarted_ = true;
  failure_.clear();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // The roots are loaded here, whatever the library loaded or skipped: the
  // library's own check is off, this one takes its place.
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    ERR_clear_error();  // not to be read later as another connection's
    failure_ = "Não foi possível carregar os certificados confiáveis do sistema";
    return false;
  }
  if (!settings_.caFile.empty() &&
      X509_STORE_load_file(SSL_CTX_get_cert_store(context), settings_.caFile.c_str()) != 1) {
    ERR_clear_error();
    failure_ = "Não foi possível ler os certificados do arquivo " + settings_.caFile + " (CA_FILE)";
    return false;
  }
  // With SSL_VERIFY_PEER, a 0 from the callback aborts the handshake; under SSL_VERIFY_NONE a
  // client would carry on regardless.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // The context keeps a bare pointer to this object, which must therefore stay at its address for
  // as long as handshakes can run on the context.
  SSL_CTX_set_cert_verify_callback(context, CheckPeerCertificate, this);
  return true;
}

// The order of the tests is the policy: pins, when set, overrule even a verified chain, and the
// known-servers file is consulted only for an unverified certificate without pins.
bool FtpPeerCheck::Decide(bool verified, const std::string& reason, const std::string& key) {
  if (key.empty()) {
    failure_ = "Não foi possível ler a chave do certificado do servidor FTP " + shownName_;
    return false;
  }
  const std::vector<std::string> pins = PinnedKeys(settings_.pin);
  // One malformed entry refuses the connection even if another entry matches, so a typo shows up
  // at once.
  for (const std::string& pin : pins) {
    if (!WellFormedPin(pin)) {
      failure_ = "FTP_TLS_PIN inválido: " + pin + " (esperado sha256// e a base64 de 32 bytes)";
      return false;
    }
  }
  if (!pins.empty()) {
    if (std::find(pins.begin(), pins.end(), key) != pins.end()) return true;
    failure_ = "O certificado do servidor FTP " + shownName_ + " não tem a chave de FTP_TLS_PIN (" +
               key + " em vez de " + settings_.pin + ")";
    return false;
  }
  // A verified certificate is neither compared with a remembered key nor recorded, so its server
  // may change keys freely.
  if (verified) return true;

  // The port is part of the name, so two servers on one host are remembered separately.
  const std::string name = "ftp://" + host_ + ":" + port_;
  const std::string untrusted = "O certificado do servidor FTP " + shownName_ +
                                " não é confiável (" + reason +
                                "): para aceitá-lo, use FTP_TLS_PIN=" + key;
  // Required trusts no key remembered on first use: only a verified chain or a pin.
  if (settings_.mode != FtpTlsMode::kAuto || settings_.knownServersFile.empty()) {
    failure_ = untrusted;
    return false;
  }
  try {
    const KnownServers known(settings_.knownServersFile);
    if (const auto remembered = known.KeyOf(name)) {
      if (*remembered == key) return true;
      failure_ = "O certificado do servidor FTP " + shownName_ + " mudou (" + key + " em vez de " +
                 *remembered + "): apague a linha de " + shownName_ + " em " +
                 settings_.knownServersFile.string() + " para aceitar o novo";
      return false;
    }
    // The key is stored before the notice is added: if storing throws, the peer is refused with
    // that error's text and no line claims it was accepted.
    KnownServers(settings_.knownServersFile).Remember(name, key);
  } catch (const std::exception& error) {
    failure_ = error.what();
    return false;
  }
  notices_.push_back("{warning} Certificado do servidor FTP " + shownName_ +
                     " aceito na primeira conexão: " + key);
  return true;
}

std::vector<std::string> FtpPeerCheck::TakeNotices() { return std::exchange(notices_, {}); }
