// The console runner's decoding of a child's output: the bytes cut into reads as
// the pipe would give them (the first bytes choose the read sizes), fed to the
// chunk list and to the output tail. No line may hold a character cut in two, and
// output that is UTF-8 comes back whole.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "common/console_output.h"
#include "common/console_run_result.h"
#include "common/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t sizesCount = data[0] % 16;
  if (size < 1 + sizesCount) return 0;
  const std::uint8_t* sizes = data + 1;
  const std::string_view output(reinterpret_cast<const char*>(data + 1 + sizesCount),
                                size - 1 - sizesCount);

  std::deque<std::string> lines;
  ChunkList chunks(&lines);
  OutputTail tail;
  std::size_t pos = 0;
  for (std::size_t read = 0; pos < output.size(); ++read) {
    // A read returns at least one byte and at most what the sink asks for.
    std::size_t n = sizesCount == 0 ? chunks.ReadSize() : sizes[read % sizesCount] + 1;
    if (n > chunks.ReadSize()) n = chunks.ReadSize();
    if (n > output.size() - pos) n = output.size() - pos;
    chunks.Take(output.substr(pos, n));
    tail.Take(output.substr(pos, n));
    pos += n;
  }
  chunks.Finish();
  tail.Finish();

  std::string joined;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!text::IsValidUtf8(*line)) __builtin_trap();
    if (line->size() > 3 * kConsoleChunkBytes) __builtin_trap();
    joined += *line;
  }
  if (text::IsValidUtf8(output) && joined != output) __builtin_trap();

  if (!text::IsValidUtf8(tail.Text())) __builtin_trap();
  if (output.size() <= ConsoleRunResult::kOutputLimit && text::IsValidUtf8(output) &&
      tail.Text() != output)
    __builtin_trap();
  return 0;
}
