#pragma once
// Reading back a metrics file in the tests: its samples, and promtool's verdict.

#include <filesystem>
#include <map>
#include <string>
#include <utility>

/// The samples of a metrics file's text by name with labels, e.g. "x{entity=\"1\"}".
std::map<std::string, std::string> Samples(const std::string& text);

/// The samples of the file at `path` (none when it cannot be read).
std::map<std::string, std::string> SamplesOf(const std::filesystem::path& path);

/// What `promtool check metrics` says of the file, and its exit status.
std::pair<int, std::string> Promtool(const std::filesystem::path& file);
