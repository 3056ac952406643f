// Text codecs and string helpers of TFuncoes. Every function works on UTF-16 code
// units, the unit the stored values were made with, and converts at its edges.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/funcoes.h"
#include "common/text_encoding.h"

#ifndef BASE31_ALPHABET
#error "BASE31_ALPHABET must be defined by the build (32 digits and upper-case letters)"
#endif

namespace {

constexpr std::string_view kAlphabet = BASE31_ALPHABET;

constexpr bool AlphabetIsWellFormed(std::string_view a) {
  if (a.size() != 32) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    if (a.find(c) != i) return false;
  }
  return true;
}
static_assert(AlphabetIsWellFormed(kAlphabet),
              "BASE31_ALPHABET must be 32 distinct digits and upper-case letters");

// The token that stands for "/" so that the encoded text can sit in a URL path.
constexpr std::string_view kSlashToken = "!vt!";

bool IsBlank(char16_t c) { return c <= 32; }

std::u16string Trim(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Bytes read as Latin-1: each byte is the character with the same code.
std::string Latin1ToUtf8(const std::string& bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (const char c : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return text::Utf16ToUtf8(units);
}

}  // namespace

std::string TFuncoes::EncoderBase64(const std::string& strText) {
  const std::u16string units = text::Utf8ToUtf16(strText);
  std::string bytes;
  bytes.reserve(units.size());
  for (const char16_t c : units) bytes += c <= 255 ? static_cast<char>(c) : '?';
  return ReplaceAll(EncodeBase64(bytes), "/", kSlashToken);
}

std::string TFuncoes::DecoderBase64(const std::string& strBase64) {
  // Read per UTF-16 code unit, the unit of the stored values: a unit outside ASCII
  // is one character that is no Base64 digit.
  std::string digits;
  for (const char16_t c : text::Utf8ToUtf16(strBase64)) {
    digits += c < 128 ? static_cast<char>(c) : '?';
  }
  return Latin1ToUtf8(DecodeBase64(ReplaceAll(digits, kSlashToken, "/")));
}

std::string TFuncoes::ConvertStringBase31(const std::string& Value) {
  std::string carry;  // binary digits not yet turned into a symbol, fewer than five
  std::string result;
  for (const char16_t c : text::Utf8ToUtf16(Value)) {
    // Codes above 255 keep only their eight most significant bits.
    carry += Zeros(IntToBin(c), 8, true);
    while (carry.size() >= 5) {
      result += kAlphabet[BinToInt(carry.substr(0, 5))];
      carry.erase(0, 5);
    }
  }
  if (!carry.empty()) result += kAlphabet[BinToInt(Zeros(carry, 5, false))];
  return result;
}

std::string TFuncoes::ConvertBase31String(const std::string& Base31) {
  std::string carry;  // binary digits not yet turned into a byte, fewer than eight
  std::string bytes;
  for (const char16_t c : text::Utf8ToUtf16(Base31)) {
    const std::size_t v = c < 128 ? kAlphabet.find(static_cast<char>(c)) : std::string_view::npos;
    if (v == std::string_view::npos) continue;  // not a symbol of the alphabet
    carry += Zeros(IntToBin(static_cast<std::int32_t>(v)), 5, true);
    while (carry.size() >= 8) {
      bytes += static_cast<char>(BinToInt(carry.substr(0, 8)));
      carry.erase(0, 8);
    }
  }
  // What is left in the carry is the encoder's padding and is dropped.
  return Latin1ToUtf8(bytes);
}

std::string TFuncoes::IntToBin(std::int32_t Inteiro) {
  // Work in 64 bits so that the starting power cannot overflow for large values.
  std::int64_t rest = Inteiro;
  std::int64_t power = 1;
  while (power < rest) power *= 2;
  std::string digits;
  for (; power >= 1; power /= 2) {
    if (power <= rest) {
      digits += '1';
      rest -= power;
    } else {
      digits += '0';
    }
  }
  // The starting power can exceed the value by one binary place, never more.
  if (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
  return digits;
}

std::int32_t TFuncoes::BinToInt(const std::string& Binario) {
  const std::u16string digits = Trim(text::Utf8ToUtf16(Binario));
  std::uint32_t sum = 0;  // unsigned so that 32 or more positions wrap instead of overflow
  const std::size_t n = digits.size();
  for (std::size_t place = 0; place < n && place < 32; ++place)
    if (digits[n - 1 - place] == u'1') sum += std::uint32_t{1} << place;
  return static_cast<std::int32_t>(sum);
}

std::string TFuncoes::Zeros(const std::string& N, std::int32_t Qtos, bool Antes) {
  if (Qtos <= 0) return {};
  const auto width = static_cast<std::size_t>(Qtos);
  std::u16string units = Trim(text::Utf8ToUtf16(N));
  if (units.size() > width) units.resize(width);
  const std::u16string pad(width - units.size(), u'0');
  return text::Utf16ToUtf8(Antes ? pad + units : units + pad);
}

std::string TFuncoes::SubString(const std::string& AValue, const std::string& Separador,
                                std::int32_t Sequencia) {
  const std::u16string separator = text::Utf8ToUtf16(Separador);
  // Each character is compared with the separator as a one-character text, so a
  // separator of any other length never matches.
  const bool canMatch = separator.size() == 1;
  std::int64_t field = 0;
  std::u16string result;
  for (const char16_t c : text::Utf8ToUtf16(AValue)) {
    if (canMatch && c == separator[0]) {
      ++field;
    } else if (field == Sequencia) {
      result += c;
    } else if (field > Sequencia) {
      break;
    }
  }
  return text::Utf16ToUtf8(result);
}

std::string TFuncoes::DiaDaSemana(int year, int month, int day) {
  static constexpr const char* kNames[7] = {"DOM", "SEG", "TER", "QUA", "QUI", "SEX", "SAB"};
  // Range checks first: chrono leaves out-of-range field values unspecified.
  const bool inRange =
      year >= -32767 && year <= 32767 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
  const std::chrono::year_month_day date{
      std::chrono::year{inRange ? year : 2000},
      std::chrono::month{static_cast<unsigned>(inRange ? month : 1)},
      std::chrono::day{static_cast<unsigned>(inRange ? day : 1)}};
  if (!inRange || !date.ok())
    throw std::runtime_error("Data inválida: " + std::to_string(day) + "/" + std::to_string(month) +
                             "/" + std::to_string(year));
  const std::chrono::weekday weekday{std::chrono::sys_days{date}};
  return kNames[weekday.c_encoding()];  // 0 is Sunday
}
