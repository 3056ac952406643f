#pragma once
// The SMTP client (libcurl): sends one HTML message with its embedded images and
// attached files.
//
// Layout on the wire: a message with nothing but the HTML text is a single
// "text/html" part. With embedded images or attached files, the top level is
// "multipart/mixed": the HTML text and its embedded images go together into one
// "multipart/related" part (so that mail readers show the images inside the text,
// not as attachments), and each attached file follows as a part of its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mail_header.h"

/// A message that could not be sent. what() is the library's description of the
/// failure, with the server's reply when the server refused a command; never the
/// password.
class SmtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One message and the server to send it through.
struct MailMessage {
  // --- server ---
  std::string server;  // host name or address (an IPv6 address without brackets too)
  std::uint16_t port = 25;
  /// TLS from the first byte, the server's certificate and host name verified;
  /// otherwise the connection stays plain (STARTTLS is never asked for).
  bool implicitTls = false;
  /// A PEM file of CA certificates trusted besides the system's roots (TLS only).
  std::string extraCaFile;
  /// AUTH LOGIN with these when `user` is not empty and the server offers LOGIN;
  /// otherwise the message goes without authentication.
  std::string user;
  std::string password;  // sent to the server, never shown
  /// A server that answers no command, or takes in no byte of the message, for the
  /// shorter of this and 120 s ends the sending (whole seconds).
  std::chrono::milliseconds silenceLimit{std::chrono::seconds(120)};

  // --- message ---
  mail::Mailbox from;  // also the envelope's sender
  std::vector<mail::Mailbox> replyTo;
  std::vector<mail::Mailbox> to;  // also the envelope's recipients
  std::optional<mail::Mailbox> readReceiptTo;
  std::string subject;
  std::string html;
  /// Existing files: images shown inside the text (Content-ID "<file name>"), and
  /// files attached.
  std::vector<std::string> embeddedImages;
  std::vector<std::string> attachedFiles;
};

/// Sends `message`; returns once the server took it. Connecting waits at most
/// 30 s, a silent server at most `message.silenceLimit` (see there). Throws SmtpError. Each call
/// uses its own connection.
void SendMail(const MailMessage& message);
