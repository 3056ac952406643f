/*
 * Turns the HOST and PORT settings into a request URL in two steps: ParseParentServerHost splits
 * off the scheme and checks the host, then ParentServerUrl checks the port and joins the parts.
 * Both checks accept listed characters only, and the errors quote the setting as typed.
 */
#include "sync/parent_server_url.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "common/text_encoding.h"

namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only `text` is lowered, so `prefix` must already be in lower case. The cast is needed
    // because std::tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// A host name or IPv4 address (letters, digits, ".", "-", "_"), or an IPv6
// address in brackets (hex digits, ":" and ".").
bool IsHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Fewer than three characters would leave nothing between the brackets.
    if (host.size() < 3 || host.back() != ']') return false;
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (const char c : host) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

}  // namespace

ParentServerAddress ParseParentServerHost(const std::string& hostSetting) {
  std::string_view text = text::TrimBlanks(hostSetting);
  ParentServerAddress address;
  if (StartsWithIgnoringCase(text, "https://")) {
    address.https = true;
    text.remove_prefix(8);
  } else if (StartsWithIgnoringCase(text, "http://")) {
    text.remove_prefix(7);
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (!IsHost(text)) {
    throw std::runtime_error("[CONFIG] HOST não é um nome de servidor válido: \"" + hostSetting +
                             "\"");
  }
  address.host = std::string(text);
  return address;
}

std::string ParentServerUrl(const ParentServerAddress& address, const std::string& portSetting,
                            const std::string& path) {
  const std::string_view port = text::TrimBlanks(portSetting);
  // An empty port skips this loop and leaves "host:" directly before the path.
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      throw std::runtime_error("[CONFIG] PORT não é um número de porta: \"" + portSetting + "\"");
    }
  }
  return (address.https ? "https://" : "http://") + address.host + ":" + std::string(port) + path;
}
