#pragma once
// Shared functions of the system: stateless, so a namespace with nothing to
// instantiate. Text goes in and out as UTF-8; where a function counts characters,
// a character is one UTF-16 code unit, so results match what the stored values
// were made with. The functions that reach the operating system or the network
// (the console runner, the mail sender) are declared in common_io/.

#include <cstdint>
#include <string>

#include "common/clock.h"

namespace TFuncoes {

// --- text codecs and string helpers ---

/// URL-safe Base64: one byte per character (codes above 255 become "?"),
/// standard Base64 on one line, then every "/" replaced by "!vt!".
std::string EncoderBase64(const std::string& strText);
/// Inverse of EncoderBase64; each byte becomes the character with that code.
std::string DecoderBase64(const std::string& strBase64);

/// The 5-bit text codec over the build's BASE31_ALPHABET.
std::string ConvertStringBase31(const std::string& Value);
std::string ConvertBase31String(const std::string& Base31);

/// Binary digits of `Inteiro`, no leading zeros; 0 and negatives give "0".
std::string IntToBin(std::int32_t Inteiro);
/// Sum of the weights of the "1" digits of the trimmed text.
std::int32_t BinToInt(const std::string& Binario);
/// `N` trimmed, cut or padded with "0" to exactly `Qtos` characters.
std::string Zeros(const std::string& N, std::int32_t Qtos, bool Antes);
/// Field number `Sequencia` (from 0) of `AValue` cut at a one-character separator.
std::string SubString(const std::string& AValue, const std::string& Separador,
                      std::int32_t Sequencia);
/// "DOM", "SEG", ... "SAB" for the weekday of the given Gregorian date; throws
/// std::runtime_error for a date that does not exist.
std::string DiaDaSemana(int year, int month, int day);

// --- access hash of the parent server ---

/// MD5 of the text as 7-bit ASCII (other characters become "?"), as 32
/// upper-case hexadecimal digits.
std::string Md5(const std::string& S);
/// The 47-character access hash of `User` at `Momento` (to the second), made
/// with the deployment's access salt `Salt`. Throws std::runtime_error when the
/// salt is empty: there is no built-in salt.
std::string GeraHashAcesso(const std::string& User, const DateTime& Momento,
                           const std::string& Salt);

// --- program ---

/// The version the build put into the program, four numbers joined by points.
std::string FileVersion();

}  // namespace TFuncoes
