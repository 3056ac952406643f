#include "common/console_output.h"

#include "common/console_run_result.h"
#include "common/text_encoding.h"

void ChunkList::Take(std::string_view bytes) {
  pending_.append(bytes);
  const std::size_t whole = text::CompleteUtf8Prefix(pending_);
  if (whole == 0) return;
  if (output_)
    output_->push_front(text::DecodeUtf8OrCp1252(std::string_view(pending_).substr(0, whole)));
  pending_.erase(0, whole);
}

void ChunkList::Finish() {
  if (!pending_.empty() && output_) output_->push_front(text::DecodeUtf8OrCp1252(pending_));
  pending_.clear();
}

void OutputTail::Take(std::string_view bytes) {
  raw_.append(bytes);
  // Trimmed only now and then, so that long output costs linear time.
  if (raw_.size() > 2 * ConsoleRunResult::kOutputLimit) Trim();
}

void OutputTail::Finish() {
  if (raw_.size() > ConsoleRunResult::kOutputLimit) Trim();
  for (std::size_t begin = 0; begin < raw_.size();) {
    const std::size_t newline = raw_.find('\n', begin);
    const std::size_t end = newline == std::string::npos ? raw_.size() : newline;
    text_ += text::DecodeUtf8OrCp1252(std::string_view(raw_).substr(begin, end - begin));
    if (newline != std::string::npos) text_ += '\n';
    begin = end + 1;
  }
  raw_.clear();
}

void OutputTail::Trim() {
  raw_.erase(0, raw_.size() - ConsoleRunResult::kOutputLimit);
  // The first line was cut: it goes; a line longer than the limit keeps its end,
  // from the first whole character.
  std::size_t begin = raw_.find('\n');
  if (begin != std::string::npos) {
    ++begin;
  } else {
    begin = 0;
    while (begin < raw_.size() && (static_cast<unsigned char>(raw_[begin]) & 0xC0) == 0x80) ++begin;
  }
  raw_.erase(0, begin);
}
