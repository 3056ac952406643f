/*
 * Turns the silence setting into a wait in milliseconds kept between a shortest and a longest
 * limit, and words that limit for messages.
 */
#include "sync/silence_limit.h"

#include <cmath>
#include <optional>

#include "common/minutes_text.h"
#include "common/text_encoding.h"
#include "common/whole_number.h"

namespace {

constexpr std::chrono::milliseconds kDefault = std::chrono::minutes(5);
constexpr std::chrono::milliseconds kShortest = std::chrono::seconds(3);
// Longer than any wait worth having, and far from overflowing milliseconds.
constexpr double kLongestMinutes = 7 * 24 * 60;

}  // namespace

std::chrono::milliseconds SilenceLimit(const std::string& SILENCE_MINUTES) {
  const std::optional<double> read = ParseDecimal(text::TrimBlanks(SILENCE_MINUTES));
  if (!read || *read <= 0) return kDefault;
  double minutes = *read;
  // Capped before the multiplication, so llround gets at most 10080 * 60000 = 604800000, which it
  // can represent.
  if (minutes > kLongestMinutes) minutes = kLongestMinutes;
  // "0.1" gives 6000 ms and passes unchanged; "0,01" gives 600 ms, which the next line raises to
  // 3000.
  const auto limit = std::chrono::milliseconds(std::llround(minutes * 60000));
  return limit < kShortest ? kShortest : limit;
}

std::string SilenceMinutesText(std::chrono::milliseconds limit) { return MinutesText(limit); }

std::string FirebirdSilenceMessage(const std::string& host, std::chrono::milliseconds limit,
                                   const std::string& step, const std::string& file) {
  return "O servidor Firebird " + host + " não responde há " + SilenceMinutesText(limit) +
         " minutos durante " + step + " do arquivo " + file;
}
