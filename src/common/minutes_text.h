#pragma once
// A length of time in minutes as the program's messages write it.

#include <chrono>
#include <string>

/// Minutes with at most two decimals and a decimal comma, no trailing zeros:
/// "5", "0,1", "2,25".
std::string MinutesText(std::chrono::milliseconds length);
