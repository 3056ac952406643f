#pragma once
// Shared functions of the system: stateless, never instantiated. Text goes in and
// out as UTF-8; where a function counts characters, a character is one UTF-16
// code unit, so results match what the stored values were made with.

#include <cstdint>
#include <string>

#include "common/clock.h"

class TFuncoes {
 public:
  TFuncoes() = delete;

  // --- text codecs and string helpers ---

  /// URL-safe Base64: one byte per character (codes above 255 become "?"),
  /// standard Base64 on one line, then every "/" replaced by "!vt!".
  static std::string EncoderBase64(const std::string& strText);
  /// Inverse of EncoderBase64; each byte becomes the character with that code.
  static std::string DecoderBase64(const std::string& strBase64);

  /// The 5-bit text codec over the build's BASE31_ALPHABET.
  static std::string ConvertStringBase31(const std::string& Value);
  static std::string ConvertBase31String(const std::string& Base31);

  /// Binary digits of `Inteiro`, no leading zeros; 0 and negatives give "0".
  static std::string IntToBin(std::int32_t Inteiro);
  /// Sum of the weights of the "1" digits of the trimmed text.
  static std::int32_t BinToInt(const std::string& Binario);
  /// `N` trimmed, cut or padded with "0" to exactly `Qtos` characters.
  static std::string Zeros(const std::string& N, std::int32_t Qtos, bool Antes);
  /// Field number `Sequencia` (from 0) of `AValue` cut at a one-character separator.
  static std::string SubString(const std::string& AValue, const std::string& Separador,
                               std::int32_t Sequencia);
  /// "DOM", "SEG", ... "SAB" for the weekday of the given Gregorian date; throws
  /// std::runtime_error for a date that does not exist.
  static std::string DiaDaSemana(int year, int month, int day);

  // --- access hash of the parent server ---

  /// MD5 of the text as 7-bit ASCII (other characters become "?"), as 32
  /// upper-case hexadecimal digits.
  static std::string Md5(const std::string& S);
  /// The 47-character access hash of `User` at `Momento` (to the second), made
  /// with the deployment's access salt `Salt`. Throws std::runtime_error when the
  /// salt is empty: there is no built-in salt.
  static std::string GeraHashAcesso(const std::string& User, const DateTime& Momento,
                                    const std::string& Salt);

  // --- program ---

  /// The version the build put into the program, four numbers joined by points.
  static std::string FileVersion();
};
