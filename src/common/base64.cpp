/*
 * Both directions go through a 24-bit group, first byte or digit in the highest bits: three bytes
 * are split into four 6-bit digits, or four digits are joined into three bytes.
 */
#include "common/base64.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::string_view kDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t DigitValue(char c) {
  const std::size_t pos = kDigits.find(c);
  return pos == std::string_view::npos ? 0 : static_cast<std::uint32_t>(pos);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 digits.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Without the unsigned cast, a byte from 0x80 up could sign-extend over the bytes already in
      // the group.
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    // n bytes fill n + 1 digits; "=" pads the rest of the four.
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) group = group << 6 | DigitValue(text[i + k]);
    // "Zg==" makes the group 0x660000; with n = 1 only the top byte, 0x66 ("f"), is kept.
    std::size_t n = 3;
    if (text[i + 3] == '=') n = text[i + 2] == '=' ? 1 : 2;
    for (std::size_t k = 0; k < n; ++k) bytes += static_cast<char>(group >> (16 - 8 * k) & 0xFF);
  }
  return bytes;
}
