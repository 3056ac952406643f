#pragma once
// The header text of the mail sender: address lists as the settings write them,
// and texts as they go on the wire. Everything here is UTF-8 text in and out.

#include <string>
#include <string_view>
#include <vector>

namespace mail {

/// One address with its display name ("" when none).
struct Mailbox {
  std::string name;
  std::string address;
};

/// Control characters (line breaks among them) made blanks, so that no value can
/// end a header line and start another.
std::string OneLine(std::string_view text);

/// True when every byte is printable ASCII.
bool IsPlainAscii(std::string_view text);

/// Header text as it goes on the wire: plain ASCII as it is, anything else as
/// UTF-8 encoded words (each at most 75 characters, never splitting a character),
/// folded onto continuation lines. Never holds a line break other than a fold.
std::string EncodeHeaderText(std::string_view raw);

/// Characters with codes 32 and below dropped from both ends.
std::string Trim(std::string_view s);

/// Addresses separated by commas or semicolons, each "Name <address>", "\"Name\"
/// <address>" or "address"; a separator inside quotes or angle brackets belongs to
/// the name or the address. Entries without an address are left out.
std::vector<Mailbox> ParseAddressList(std::string_view list);

/// One address as a header writes it, the name quoted or encoded when needed.
std::string FormatMailbox(const Mailbox& box);
/// Addresses joined by commas, one per folded line.
std::string FormatMailboxes(const std::vector<Mailbox>& boxes);

}  // namespace mail
