#pragma once
// The run log's file form, shared by every view.

#include <filesystem>
#include <string>
#include <vector>

/// Writes the lines in the given order, each followed by CR LF, as UTF-8.
/// Throws std::runtime_error "Unable to write to <path>" when it cannot.
void WriteLogFile(const std::vector<std::string>& lines, const std::filesystem::path& file);
