#include "common/mail_header.h"

#include <algorithm>

#include "common/base64.h"
#include "common/text_encoding.h"

namespace mail {

namespace {

// One entry of an address list: "Name <address>", "\"Name\" <address>" or "address".
Mailbox ParseMailbox(std::string_view entry) {
  const std::string trimmed = Trim(entry);
  const std::size_t open = trimmed.rfind('<');
  const std::size_t close = trimmed.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return {"", OneLine(trimmed)};
  }
  std::string name = Trim(std::string_view(trimmed).substr(0, open));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      unquoted += name[i];
    }
    name = unquoted;
  }
  return {OneLine(name),
          OneLine(Trim(std::string_view(trimmed).substr(open + 1, close - open - 1)))};
}

}  // namespace

// Control characters (line breaks among them) become blanks, so that no value can
// end a header line and start another.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (text::IsControl(c)) c = ' ';
  }
  return out;
}

bool IsPlainAscii(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// Header text as it goes on the wire: plain ASCII as it is, anything else as
// UTF-8 encoded words (each at most 75 characters, never splitting a character),
// folded onto continuation lines.
std::string EncodeHeaderText(std::string_view raw) {
  const std::string text = OneLine(raw);
  if (IsPlainAscii(text)) return text;
  constexpr std::size_t kChunk = 45;  // bytes per word: 60 Base64 digits
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = std::min(kChunk, text.size() - pos);
    if (pos + n < text.size()) n = text::CompleteUtf8Prefix(std::string_view(text).substr(pos, n));
    if (n == 0) n = std::min(kChunk, text.size() - pos);  // not UTF-8: cut anywhere
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + EncodeBase64(std::string_view(text).substr(pos, n)) + "?=";
    pos += n;
  }
  return out;
}

std::string Trim(std::string_view s) { return text::TrimControl(s); }

// Addresses separated by commas or semicolons; a separator inside quotes or angle
// brackets belongs to the name or the address.
std::vector<Mailbox> ParseAddressList(std::string_view list) {
  std::vector<Mailbox> out;
  std::string current;
  bool quoted = false;
  bool angled = false;
  auto flush = [&] {
    Mailbox box = ParseMailbox(current);
    if (!box.address.empty()) out.push_back(std::move(box));
    current.clear();
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (c == '\\' && quoted && i + 1 < list.size()) {
      current += c;
      current += list[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') angled = true;
    if (!quoted && c == '>') angled = false;
    if (!quoted && !angled && (c == ',' || c == ';')) {
      flush();
    } else {
      current += c;
    }
  }
  flush();
  return out;
}

std::string FormatMailbox(const Mailbox& box) {
  if (box.name.empty()) return box.address;
  if (!IsPlainAscii(box.name)) return EncodeHeaderText(box.name) + " <" + box.address + ">";
  std::string quoted = "\"";
  for (const char c : box.name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + box.address + ">";
}

std::string FormatMailboxes(const std::vector<Mailbox>& boxes) {
  std::string out;
  for (const Mailbox& box : boxes) {
    if (!out.empty()) out += ",\r\n ";
    out += FormatMailbox(box);
  }
  return out;
}
}  // namespace mail
