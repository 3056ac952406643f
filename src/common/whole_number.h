#pragma once
// Numbers read from settings, lists and server replies: whole ones, and the
// decimal ones that an operator writes in a setting.

#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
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

/// The finite number that the whole of `text` writes, its decimals after a point
/// or a comma ("2", "1.5", "1,5"), read the same in any locale. Anything else
/// (blanks, an empty text, "inf", "nan") gives nullopt.
inline std::optional<double> ParseDecimal(std::string_view text) {
  std::string digits(text);
  for (char& c : digits) {
    if (c == ',') c = '.';
  }
  double value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}
