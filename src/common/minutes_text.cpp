/*
 * Writes a duration as minutes, rounded to two decimals and then trimmed: 90000 ms becomes "1.50",
 * "1.5" and finally "1,5".
 */
#include "common/minutes_text.h"

#include <cstdio>

std::string MinutesText(std::chrono::milliseconds length) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(length.count()) / 60000);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}
