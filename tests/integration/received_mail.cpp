/*
 * Gives tests an independent view of sent mail, read from the JSON summaries in the server's mail
 * folder. A test takes the servers from the environment, sends to an address from UniqueRecipient
 * and looks the message up with FindReceived. The other helpers then examine the returned JSON:
 * its structure, parts, contents and headers.
 */
#include "integration/received_mail.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string Require(const char* name) {
  const auto value = Env(name);
  if (!value) throw std::runtime_error(std::string("missing environment variable ") + name);
  return *value;
}

// Returns 0 to 63, or -1 for other characters, which include the "=" padding and line breaks.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. "TWE=" has the values 19,
// 22 and 4: after 12 bits "M" comes out, after the next 6 "a", and the 2 bits left over are
// dropped.
std::string DecodeBase64(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = Base64Value(c);
    if (v < 0) continue;
    buffer = buffer << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(buffer >> bits & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::optional<SmtpTestServer> SmtpTestServer::FromEnvironment() {
  // An unset SMTP_HOST means no servers, but once it is set a missing variable throws, so a
  // half-configured environment fails loudly instead of skipping.
  if (!Env("SMTP_HOST")) return std::nullopt;
  SmtpTestServer s;
  s.host = Require("SMTP_HOST");
  s.port = std::stoi(Require("SMTP_PORT"));
  s.noLoginPort = std::stoi(Require("SMTP_NOLOGIN_PORT"));
  s.tlsPort = std::stoi(Require("SMTP_TLS_PORT"));
  s.otherTlsPort = std::stoi(Require("SMTP_OTHER_TLS_PORT"));
  s.tlsHost = Require("SMTP_TLS_HOST");
  s.user = Require("SMTP_USER");
  s.password = Require("SMTP_PASSWORD");
  s.maildir = Require("SMTP_MAILDIR");
  s.caFile = Require("SMTP_CA_FILE");
  return s;
}

// The process ID separates test programs running at once, and the counter separates calls within
// one clock tick.
std::string UniqueRecipient(const std::string& label) {
  static std::atomic<int> counter{0};
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  return label + "-" + std::to_string(::getpid()) + "-" + std::to_string(ticks) + "-" +
         std::to_string(++counter) + "@destino.test";
}

// Files are visited in no particular order and the first match is returned, so the recipient
// should belong to a single message.
std::optional<nlohmann::json> FindReceived(const SmtpTestServer& server,
                                           const std::string& recipient) {
  for (const auto& entry : std::filesystem::directory_iterator(server.maildir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const nlohmann::json summary = nlohmann::json::parse(in, nullptr, false);
    // The parse is told not to throw, so a summary that is incomplete when read is passed over.
    if (summary.is_discarded()) continue;
    for (const auto& to : summary.value("rcpt_tos", nlohmann::json::array())) {
      if (to.get<std::string>() == recipient) return summary;
    }
  }
  return std::nullopt;
}

std::string Shape(const nlohmann::json& part) {
  if (part.contains("parts")) {
    std::string out = part.value("content_type", "") + "[";
    bool first = true;
    for (const auto& child : part["parts"]) {
      if (!first) out += ",";
      out += Shape(child);
      first = false;
    }
    return out + "]";
  }
  // Tested before the Content-ID, so an attachment that has one too still shows as a file.
  if (part["disposition"] == "attachment") return "file:" + part.value("filename", "");
  if (part["content_id"].is_string()) {
    return part["raw_content_type"].get<std::string>() + part["content_id"].get<std::string>();
  }
  return part.value("content_type", "");
}

std::string Payload(const nlohmann::json& part) {
  return DecodeBase64(part.value("payload_b64", ""));
}

// Only leaves can match; a multipart is searched but never returned itself. The three comparisons
// are made part by part, so an earlier part matching by type wins over a later one matching by
// filename.
nlohmann::json FindPart(const nlohmann::json& part, const std::string& key) {
  if (part.contains("parts")) {
    for (const auto& child : part["parts"]) {
      nlohmann::json found = FindPart(child, key);
      if (!found.is_null()) return found;
    }
    return nullptr;
  }
  if (part["filename"].is_string() && part["filename"] == key) return part;
  if (part["content_id"].is_string() && part["content_id"] == key) return part;
  if (part["content_type"] == key) return part;
  return nullptr;
}

// Names are compared with their exact case, and the first of several equal headers is returned.
std::optional<std::string> Header(const nlohmann::json& message, const std::string& name) {
  for (const auto& header : message["headers"]) {
    if (header[0] == name) return header[1].get<std::string>();
  }
  return std::nullopt;
}
