#pragma once
// Standard Base64 (the "+/" alphabet, "=" padding), on one line.

#include <string>
#include <string_view>

/// The Base64 digits of the bytes, padded with "=" to a multiple of four.
std::string EncodeBase64(std::string_view bytes);

/// The bytes of Base64 text, read forgivingly, as the stored values need: the text
/// is read in groups of four characters and a last group shorter than four is
/// ignored; a character that is no Base64 digit counts as "A" (zero); a group that
/// ends in "==" gives one byte, one that ends in "=" two. Never fails.
std::string DecodeBase64(std::string_view text);
