/*
 * Turns the text of a setting into a wait in milliseconds and words the message for a server
 * silent that long. Text that is no positive finite number gives the default, while a number out
 * of range is clamped.
 */
#include "sync/silence_limit.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/minutes_text.h"
#include "common/text_encoding.h"

namespace {

constexpr std::chrono::milliseconds kDefault = std::chrono::minutes(5);
constexpr std::chrono::milliseconds kShortest = std::chrono::seconds(3);
// Longer than any wait worth having, and far from overflowing milliseconds.
constexpr double kLongestMinutes = 7 * 24 * 60;

}  // namespace

std::chrono::milliseconds SilenceLimit(const std::string& SILENCE_MINUTES) {
  std::string text(text::TrimBlanks(SILENCE_MINUTES));
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  double minutes = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, minutes);
  // from_chars stops at the first character it cannot use: "2x" reads as 2 but leaves `stop` short
  // of `end`. It also accepts "inf" and "nan", hence isfinite.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(minutes) ||
      minutes <= 0) {
    return kDefault;
  }
  // Clamped before the multiplication to keep llround in range: 1e9 minutes becomes 10080, or
  // 604800000 ms.
  if (minutes > kLongestMinutes) minutes = kLongestMinutes;
  const auto limit = std::chrono::milliseconds(std::llround(minutes * 60000));
  return limit < kShortest ? kShortest : limit;
}

std::string SilenceMinutesText(std::chrono::milliseconds limit) { return MinutesText(limit); }

std::string FirebirdSilenceMessage(const std::string& host, std::chrono::milliseconds limit,
                                   const std::string& step, const std::string& file) {
  return "O servidor Firebird " + host + " não responde há " + SilenceMinutesText(limit) +
         " minutos durante " + step + " do arquivo " + file;
}
