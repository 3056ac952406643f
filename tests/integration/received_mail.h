#pragma once
// The SMTP test servers (scripts/services/smtp.sh) as the tests see them, and the
// messages they received. The server itself reads each message with Python's email
// module and saves a summary beside it (tests/fixtures/smtp_server.py); these
// helpers read those summaries, never the program's own account of what it sent.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fixtures/scoped_env.h"

struct SmtpTestServer {
  std::string host;      // 127.0.0.1
  int port = 0;          // plain, AUTH LOGIN required, STARTTLS offered
  int noLoginPort = 0;   // plain, AUTH without LOGIN, refuses @recusado.test
  int tlsPort = 0;       // implicit TLS, certificate for tlsHost
  int otherTlsPort = 0;  // implicit TLS, certificate for another host name
  std::string tlsHost;   // "localhost"
  std::string user;
  std::string password;
  std::string maildir;
  std::string caFile;  // the test CA that signed both certificates

  /// The servers named by the SMTP_* variables, or none when SMTP_HOST is unset.
  static std::optional<SmtpTestServer> FromEnvironment();
};

/// A recipient address no other message has used: "<label>-<unique>@destino.test".
std::string UniqueRecipient(const std::string& label);

/// The summary of the message whose envelope names `recipient`, or none.
std::optional<nlohmann::json> FindReceived(const SmtpTestServer& server,
                                           const std::string& recipient);

/// The structure of a message part, e.g.
/// "multipart/mixed[multipart/related[text/html,image/png<logo.png>],file:a.log]":
/// an attached file shows as "file:" + its name, an embedded part as its type as
/// written + its Content-ID.
std::string Shape(const nlohmann::json& part);

/// The decoded content of a part that is not multipart.
std::string Payload(const nlohmann::json& part);

/// The first part (depth first) whose filename, or else Content-ID, or else
/// content type, equals `key`; null JSON when there is none.
nlohmann::json FindPart(const nlohmann::json& part, const std::string& key);

/// The value of a top-level header, or none.
std::optional<std::string> Header(const nlohmann::json& message, const std::string& name);
