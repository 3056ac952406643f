/*
 * Compares the device and inode in JOURNAL_STREAM with those fstat gives for the descriptor.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/whole_number.h"
#include "platform/os/journal_stream.h"

bool IsJournalStream(int fd) {
  const char* variable = std::getenv("JOURNAL_STREAM");
  if (!variable) return false;
  const std::string_view value(variable);
  // The first colon splits the text, so "8:12:0" leaves "12:0" to be parsed as the inode.
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return false;

  const auto device = ParseWholeNumber<unsigned long long>(value.substr(0, colon));
  const auto inode = ParseWholeNumber<unsigned long long>(value.substr(colon + 1));
  if (!device || !inode) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Both must match, as an inode number is unique only within its device.
  return static_cast<unsigned long long>(st.st_dev) == *device &&
         static_cast<unsigned long long>(st.st_ino) == *inode;
}
