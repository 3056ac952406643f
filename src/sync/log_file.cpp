/*
 * Truncates the file, writes bytes untranslated, and checks the stream once, after the flush has
 * pushed everything out.
 */
#include "sync/log_file.h"

#include <fstream>
#include <stdexcept>

void WriteLogFile(const std::vector<std::string>& lines, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << "\r\n";
  out.flush();
  if (!out) throw std::runtime_error("Unable to write to " + file.string());
}
