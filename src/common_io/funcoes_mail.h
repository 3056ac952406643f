#pragma once
// The mail sender of TFuncoes, over platform/net/smtp_client.h.

#include <chrono>
#include <cstdint>
#include <string>

namespace TFuncoes {

/// Sends one HTML e-mail over SMTP and returns true once the server took it.
/// From is `ContaLogin` with the display name `NomeDeQuem`; Reply-To the
/// addresses of `EmailDeQuem`; To those of `EmailPara` (separated by commas or
/// semicolons, display names allowed). `Arquivos` lists files separated by ";",
/// each trimmed: "!" in front embeds an image (Content-ID "<file name>"), any
/// other entry is attached; missing files are skipped and an empty entry ends
/// the list. `ConfirmarRecebimento` asks for a read receipt to `EmailDeQuem`.
/// With `AUsaSSL` the connection is TLS from the first byte (port 25 becomes
/// 465), the server's certificate verified against the system's roots (and the
/// certificates of the PEM file `caFile`, when not empty) and the host name;
/// otherwise it stays plain, STARTTLS offered or not. AUTH LOGIN is used when
/// `ContaLogin` is not empty and the server offers LOGIN; else the message goes
/// without authentication. Connecting waits at most 30 s. Throws
/// std::runtime_error with the mail library's message (and the server's reply
/// when the server refused a command); the password is never shown.
bool Enviar_Email_Indy(const std::string& EmailPara, const std::string& EmailDeQuem,
                       const std::string& NomeDeQuem, const std::string& Assunto,
                       const std::string& Mensagem, const std::string& Arquivos,
                       bool ConfirmarRecebimento, const std::string& Smtp, std::int32_t smtpPorta,
                       const std::string& ContaLogin, const std::string& ContaPass, bool AUsaSSL,
                       std::chrono::milliseconds silenceLimit = std::chrono::seconds(120),
                       const std::string& caFile = "");
/// The port the mail sender connects to: `smtpPorta` as a 16-bit port number,
/// except that 25 becomes 465 with implicit TLS.
std::uint16_t SmtpPortInUse(std::int32_t smtpPorta, bool AUsaSSL);

}  // namespace TFuncoes
