#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/os/journal_stream.h"

namespace {

// One whole decimal number, nothing before or after it.
template <typename Number>
bool ParseDecimal(std::string_view text, Number& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsJournalStream(int fd) {
  const char* variable = std::getenv("JOURNAL_STREAM");
  if (!variable) return false;
  const std::string_view value(variable);
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return false;

  unsigned long long device = 0, inode = 0;
  if (!ParseDecimal(value.substr(0, colon), device) ||
      !ParseDecimal(value.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}
