#pragma once
// Shared functions of the system: stateless, never instantiated. Text goes in and
// out as UTF-8; where a function counts characters, a character is one UTF-16
// code unit, so results match what the stored values were made with.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console_run_result.h"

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

  // --- console runner (defined in common_io, over platform/os/process.h) ---

  /// Runs the command line `ACommand` as a child process and waits until it has
  /// ended. The line is split into words, double quotes grouping blanks into one
  /// word, and the first word names the program (looked up on PATH); with
  /// `AWithCmd` the whole line goes to `sh -c` instead. The child starts in
  /// `AWorkingFolder` (the program's home folder) in a session of its own, without
  /// a controlling terminal, and its standard input is /dev/null: it can never wait
  /// for someone to type (a password prompt fails at once instead). Its standard
  /// output and error go into one pipe. `AShowMode` is the window show mode of
  /// systems with console windows; it has no meaning here. With an output list
  /// (newest line first), an empty line goes on top first, then each chunk read (at
  /// most 255 bytes, UTF-8, or Windows-1252 when not valid UTF-8, never a character
  /// cut in two) as it arrives, then "--", "SystemMessage: " + the system's text for
  /// the last error (the end of the pipe after a normal run, the failure to start
  /// otherwise) and 49 "-". Raises nothing: a program that cannot be started shows
  /// only in those lines; the child's exit status is not read (RunConsoleProgram
  /// reports it).
  static void CaptureConsoleOutput(const std::string& ACommand, std::uint16_t AShowMode,
                                   std::deque<std::string>* OutPut, bool AWithCmd,
                                   const std::filesystem::path& AWorkingFolder);
  /// The same for a program and its arguments given one by one, never through a
  /// shell, so that no character of an argument can change the words.
  static void CaptureConsoleOutput(const std::vector<std::string>& AArguments,
                                   std::uint16_t AShowMode, std::deque<std::string>* OutPut,
                                   const std::filesystem::path& AWorkingFolder);
  /// Runs a program with its arguments (the first names the program, looked up on
  /// PATH; never through a shell) as CaptureConsoleOutput does, in the same kind of
  /// session and with the same standard input, waits until it has ended and
  /// returns how it ended and what it wrote. Raises nothing.
  static ConsoleRunResult RunConsoleProgram(const std::vector<std::string>& AArguments,
                                            const std::filesystem::path& AWorkingFolder);

  // --- mail sender (defined in common_io, over platform/net/smtp_client.h) ---

  /// Sends one HTML e-mail over SMTP and returns true once the server took it.
  /// From is `ContaLogin` with the display name `NomeDeQuem`; Reply-To the
  /// addresses of `EmailDeQuem`; To those of `EmailPara` (separated by commas or
  /// semicolons, display names allowed). `Arquivos` lists files separated by ";",
  /// each trimmed: "!" in front embeds an image (Content-ID "<file name>"), any
  /// other entry is attached; missing files are skipped and an empty entry ends
  /// the list. `ConfirmarRecebimento` asks for a read receipt to `EmailDeQuem`.
  /// With `AUsaSSL` the connection is TLS from the first byte (port 25 becomes
  /// 465), the server's certificate verified against the system's roots (and the
  /// certificates of the PEM file `caFile`, when not empty) and the host name; otherwise it stays
  /// plain, STARTTLS offered or not. AUTH LOGIN is used when `ContaLogin` is not empty and the
  /// server offers LOGIN; else the message goes without authentication. Connecting waits at most 30
  /// s. Throws std::runtime_error with the mail library's message (and the server's reply when the
  /// server refused a command); the password is never shown.
  static bool Enviar_Email_Indy(const std::string& EmailPara, const std::string& EmailDeQuem,
                                const std::string& NomeDeQuem, const std::string& Assunto,
                                const std::string& Mensagem, const std::string& Arquivos,
                                bool ConfirmarRecebimento, const std::string& Smtp,
                                std::int32_t smtpPorta, const std::string& ContaLogin,
                                const std::string& ContaPass, bool AUsaSSL,
                                std::chrono::milliseconds silenceLimit = std::chrono::seconds(120),
                                const std::string& caFile = "");
  /// The port the mail sender connects to: `smtpPorta` as a 16-bit port number,
  /// except that 25 becomes 465 with implicit TLS.
  static std::uint16_t SmtpPortInUse(std::int32_t smtpPorta, bool AUsaSSL);
};
