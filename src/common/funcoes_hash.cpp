// The access hash of the parent server and the MD5 digest under it.

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/funcoes.h"
#include "common/text_encoding.h"

namespace {

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

// Each UTF-16 code unit becomes one byte: ASCII as it is, anything else "?".
std::string ToAsciiBytes(const std::string& utf8) {
  std::string bytes;
  for (const char16_t c : text::Utf8ToUtf16(utf8)) bytes += c < 128 ? static_cast<char>(c) : '?';
  return bytes;
}

// `value` in upper-case hexadecimal, at least `digits` digits, "0" in front.
std::string Hex(int value, int digits) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%0*X", digits, static_cast<unsigned>(value));
  return buffer.data();
}

// `value` in decimal, exactly as many digits as given, "0" in front.
std::string Decimal(int value, int digits) {
  std::array<char, 16> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%0*d", digits, value);
  return buffer.data();
}

}  // namespace

std::string TFuncoes::Md5(const std::string& S) {
  const std::string bytes = ToAsciiBytes(S);
  EvpMdCtx ctx(EVP_MD_CTX_new());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("Não foi possível calcular o MD5.");
  }
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += Hex(digest[i], 2);
  return hex;
}

std::string TFuncoes::GeraHashAcesso(const std::string& User, const DateTime& Momento,
                                     const std::string& Salt) {
  if (Salt.empty())
    throw std::runtime_error(
        "A chave de acesso ao servidor pai (ACCESS_SALT) não está configurada.");

  // The milliseconds never count: "000" stands in their place.
  const std::string moment = Decimal(Momento.year, 4) + Decimal(Momento.month, 2) +
                             Decimal(Momento.day, 2) + Decimal(Momento.hour, 2) +
                             Decimal(Momento.minute, 2) + Decimal(Momento.second, 2);
  const std::string d = Md5("0" + text::TrimControl(User) + moment + "000" + Salt);

  // The parts of the moment sit at fixed places between the digest's digits, in
  // the layout the parent server checks.
  return d.substr(0, 6) + Hex(Momento.month, 2) + d.substr(6, 2) + Hex(Momento.year % 100, 2) +
         Hex(Momento.minute, 2) + d.substr(8, 3) + Hex(Momento.day, 2) + d.substr(11, 1) +
         Hex(Momento.second, 2) + d.substr(12, 5) + Hex(Momento.hour, 2) + d.substr(17, 5) +
         Hex(0, 3) + d.substr(22, 10);
}
