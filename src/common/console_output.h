#pragma once
// How the console runner turns the bytes a child writes into text: as a list of
// chunks (CaptureConsoleOutput) or as the tail of the output (RunConsoleProgram).
// Each takes the bytes of successive reads of the child's pipe, then Finish once.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

/// A read of the child's pipe takes at most this many bytes.
inline constexpr std::size_t kConsoleChunkBytes = 255;

/// Where the bytes read from the child's pipe go.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  /// How many bytes the next read may take.
  virtual std::size_t ReadSize() const { return kConsoleChunkBytes; }
  virtual void Take(std::string_view bytes) = 0;
  /// Called once after the last read.
  virtual void Finish() {}
};

/// The output list of CaptureConsoleOutput: each read becomes one line on top
/// (UTF-8, or Windows-1252 when not valid UTF-8), never with a character cut in two.
/// `output` may be null: the bytes are then dropped.
class ChunkList : public OutputSink {
 public:
  explicit ChunkList(std::deque<std::string>* output) : output_(output) {}

  // A character cut by the previous read is completed within the same 255 bytes.
  std::size_t ReadSize() const override { return kConsoleChunkBytes - pending_.size(); }
  void Take(std::string_view bytes) override;
  // Bytes left over were no UTF-8 after all: they stand as they are read.
  void Finish() override;

 private:
  std::deque<std::string>* output_;
  std::string pending_;  // bytes of a character whose end has not arrived yet
};

/// The output of RunConsoleProgram: the last ConsoleRunResult::kOutputLimit bytes,
/// from the start of a line, decoded line by line so that one line in another code
/// page does not change how the rest reads.
class OutputTail : public OutputSink {
 public:
  void Take(std::string_view bytes) override;
  void Finish() override;

  std::string& Text() { return text_; }

 private:
  void Trim();

  std::string raw_;
  std::string text_;
};
