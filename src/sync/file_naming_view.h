#pragma once
// The view of one archive among several at work at once: each log line it writes
// names the archive, so that lines of turns that run side by side can be told
// apart. Empty lines stay empty; everything else passes as it is.

#include <string>
#include <vector>

#include "common/forwarding_run_view.h"

class FileNamingView : public ForwardingRunView {
 public:
  /// `name`: what each line ends with, between parentheses.
  FileNamingView(RunView& view, const std::string& name)
      : ForwardingRunView(view), suffix_(" (" + name + ")") {}

  void InsertLogLine(const std::string& line) override {
    ForwardingRunView::InsertLogLine(Named(line));
  }
  void AppendLogLines(const std::vector<std::string>& lines) override {
    std::vector<std::string> named;
    named.reserve(lines.size());
    for (const std::string& line : lines) named.push_back(Named(line));
    ForwardingRunView::AppendLogLines(named);
  }

 private:
  std::string Named(const std::string& line) const { return line.empty() ? line : line + suffix_; }

  std::string suffix_;
};
