#pragma once
// The download rate cap of the MAX_DOWNLOAD_KBPS setting.

#include <cstdint>
#include <optional>
#include <string>

/// The bytes a second that MAX_DOWNLOAD_KBPS allows, in KB of 1000 bytes: 0 (no
/// cap) for 0 or an empty text; nothing for a text that is not a whole number
/// (blanks around it allowed) or one beyond any link, which the caller reads as no
/// cap and warns about.
std::optional<std::int64_t> DownloadCapBytesPerSecond(const std::string& MAX_DOWNLOAD_KBPS);
