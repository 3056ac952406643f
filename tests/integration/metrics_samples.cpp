/*
 * Parses metrics text into a map from series to value, the file reader handing its text to the
 * same parser, and separately runs promtool through a shell for its verdict.
 */
#include "integration/metrics_samples.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Label values may hold blanks, so the last one splits: `x{a="b c"} 5` gives `x{a="b c"}` and
    // `5`.
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

std::map<std::string, std::string> SamplesOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  return Samples({std::istreambuf_iterator<char>(in), {}});
}

std::pair<int, std::string> Promtool(const std::filesystem::path& file) {
  const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
  const int status = ::pclose(pipe);
  // A shell ended by a signal has no exit code: it yields -1, as a failed popen does.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}
