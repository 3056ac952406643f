#pragma once
// Conversions between the text forms the system meets: UTF-8 (the program's own
// strings), UTF-16 code units (the unit of the text codecs and of UTF-16 files),
// Windows-1252 (files and console output brought from Windows machines) and code
// page 850 (file names in archives made by Windows tools).

#include <string>
#include <string_view>

namespace text {

/// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);

/// Windows-1252 bytes to UTF-8. The five unassigned bytes map to the C1 controls.
std::string Cp1252ToUtf8(std::string_view bytes);

/// DOS code page 850 bytes to UTF-8: the OEM code page of Western European Windows,
/// in which some Windows tools store file names inside ZIP archives.
std::string Cp850ToUtf8(std::string_view bytes);

/// Bytes that are UTF-8 when valid, else read as Windows-1252.
std::string DecodeUtf8OrCp1252(std::string_view bytes);

/// UTF-8 to UTF-16 code units; an ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

/// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

/// Number of UTF-16 code units that the UTF-8 text holds.
std::size_t Utf16Length(std::string_view utf8);

/// The first `count` UTF-16 code units of the text, never splitting a surrogate pair.
std::string LeftUtf16(std::string_view utf8, std::size_t count);

/// Length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence;
/// used to keep a character whole when a byte stream is cut into chunks.
std::size_t CompleteUtf8Prefix(std::string_view bytes);

/// ASCII upper and lower case; other bytes unchanged.
std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);

/// A control character: codes below 32, and 127.
constexpr bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}

/// Drops characters with codes 32 and below from both ends.
std::string TrimControl(std::string_view s);

/// Drops blanks and tabs (only those) from both ends.
std::string_view TrimBlanks(std::string_view s);

}  // namespace text
