#include "sync/download/download_cap.h"

#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

constexpr std::int64_t kBytesPerKb = 1000;
// 1 TB/s: far beyond any link, and far from overflowing.
constexpr std::int64_t kLargestKbps = 1'000'000'000;

}  // namespace

std::optional<std::int64_t> DownloadCapBytesPerSecond(const std::string& MAX_DOWNLOAD_KBPS) {
  const std::string_view text = text::TrimBlanks(MAX_DOWNLOAD_KBPS);
  if (text.empty()) return 0;
  const auto kbps = ParseWholeNumber<std::int64_t>(text, 0, kLargestKbps);
  if (!kbps) return std::nullopt;
  return *kbps * kBytesPerKb;
}
