#pragma once
// Whole decimal numbers read from settings, lists and server replies.

#include <charconv>
#include <concepts>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

/// The number that the whole of `text` writes: decimal digits, after a "-" only when
/// Number is signed. Anything else (blanks, "+", a point, another base, an empty
/// text, a value outside Number or outside [min, max]) gives nullopt. Callers that
/// allow blanks or a "+" take them off first.
template <std::integral Number>
std::optional<Number> ParseWholeNumber(std::string_view text,
                                       Number min = std::numeric_limits<Number>::min(),
                                       Number max = std::numeric_limits<Number>::max()) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}
