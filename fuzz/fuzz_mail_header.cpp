// The mail sender's address lists (as typed in the settings) and header texts.
// Whatever the text, a header value never holds a line break other than a fold
// ("\r\n "), and each encoded word stays within 75 characters.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/mail_header.h"

namespace {

// No line break but a fold, so no value can end its header and start another.
void CheckOneHeader(const std::string& value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r') {
      if (value.compare(i, 3, "\r\n ") != 0) __builtin_trap();
      i += 2;
    } else if (c == '\n' || c == '\0') {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto boxes = mail::ParseAddressList(text);
  for (const mail::Mailbox& box : boxes) {
    // The address goes into the SMTP envelope as "<address>".
    if (box.address.empty()) __builtin_trap();
    for (const char c : box.address) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    }
  }
  CheckOneHeader(mail::FormatMailboxes(boxes));

  const std::string encoded = mail::EncodeHeaderText(text);
  CheckOneHeader(encoded);
  if (!mail::IsPlainAscii(mail::OneLine(text))) {
    // Nothing but encoded words, each within 75 characters, one per folded line.
    for (std::size_t begin = 0; begin < encoded.size();) {
      std::size_t end = encoded.find("\r\n ", begin);
      if (end == std::string::npos) end = encoded.size();
      const std::string_view word(encoded.data() + begin, end - begin);
      if (word.size() > 75 || !word.starts_with("=?UTF-8?B?") || !word.ends_with("?="))
        __builtin_trap();
      begin = end + 3;
    }
  }
  return 0;
}
