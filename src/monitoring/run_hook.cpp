/*
 * Runs the operator's hook program and turns what happened into captured lines and at most one
 * warning. RunRunHook builds a restricted environment, hands a LineCollector to RunChildProcess,
 * and then reads the returned ChildProcessRun from the earliest possible failure to the latest.
 * The collector writes straight into the result's output, so the lines gathered are kept even when
 * the hook fails.
 */
#include "monitoring/run_hook.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/console_output.h"
#include "common/text_encoding.h"
#include "platform/os/process.h"

// POSIX leaves this declaration to the program: a null-terminated array of NAME=value strings.
extern char** environ;

namespace {

// Bounds what a chatty hook can make the run keep.
constexpr std::size_t kMaxOutputLines = 1000;
// Counted in raw bytes before decoding; the rest of a longer line is discarded up to its line
// break.
constexpr std::size_t kMaxLineBytes = 4096;

/// Splits the hook's output into lines (UTF-8, or Windows-1252 when not valid),
/// keeping the last kMaxOutputLines.
class LineCollector : public OutputSink {
 public:
  // Only a reference is held, so `lines` must outlive the collector.
  explicit LineCollector(std::vector<std::string>& lines) : lines_(lines) {}

  // A chunk may end in the middle of a line; pending_ carries the unfinished part over to the next
  // call.
  void Take(std::string_view bytes) override {
    for (const char c : bytes) {
      if (c == '\n')
        Flush();
      else if (pending_.size() < kMaxLineBytes)
        pending_ += c;
    }
  }
  void Finish() override {
    if (!pending_.empty()) Flush();
    if (dropped_ > 0)
      lines_.insert(lines_.begin(), "(" + std::to_string(dropped_) + " linhas omitidas)");
  }

 private:
  void Flush() {
    // Strips the '\r' of a CRLF ending. A line that is empty afterwards is still stored, so blank
    // lines in the hook's output survive.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines_.push_back(text::DecodeUtf8OrCp1252(pending_));
    pending_.clear();
    if (lines_.size() > kMaxOutputLines) {
      lines_.erase(lines_.begin());
      ++dropped_;
    }
  }

  std::vector<std::string>& lines_;
  std::string pending_;
  std::size_t dropped_ = 0;
};

// Compares the whole name before '=', so "PATH=/bin" passes and "PATHEXT=x" does not; only the LC_
// names match by prefix.
bool Inherited(std::string_view entry) {
  static constexpr std::string_view kNames[] = {"PATH", "HOME",     "USER", "LOGNAME",
                                                "LANG", "LANGUAGE", "TZ",   "TMPDIR"};
  const std::string_view name = entry.substr(0, entry.find('='));
  if (name.starts_with("LC_")) return true;
  for (const std::string_view allowed : kNames)
    if (name == allowed) return true;
  return false;
}

}  // namespace

std::vector<std::string> RunHookEnvironment(const RunHookFacts& facts) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry)
    if (Inherited(*entry)) environment.emplace_back(*entry);
  // No SINCRONIZADOR_ name passes Inherited, so these entries can't clash with inherited ones of
  // the same name.
  environment.push_back("SINCRONIZADOR_RUN_ID=" + facts.runId);
  environment.push_back(std::string("SINCRONIZADOR_RESULT=") + (facts.failed ? "1" : "0"));
  environment.push_back("SINCRONIZADOR_SYNCHRONIZED=" + std::to_string(facts.synchronized));
  environment.push_back("SINCRONIZADOR_FAILED=" + std::to_string(facts.archivesFailed));
  environment.push_back("SINCRONIZADOR_LOG_FILE=" + facts.logFile.string());
  environment.push_back("SINCRONIZADOR_WARNINGS=" + std::to_string(facts.warnings));
  return environment;
}

RunHookResult RunRunHook(const std::filesystem::path& hook, const RunHookFacts& facts,
                         std::chrono::milliseconds timeLimit) {
  RunHookResult result;
  LineCollector collector(result.output);
  ChildProcessOptions options;
  options.environment = RunHookEnvironment(facts);
  options.timeLimit = timeLimit;
  // A limit of 60 s gives a grace of 5 s, while a limit of 1 s gives a grace of 1 s.
  options.killGrace = std::min<std::chrono::milliseconds>(std::chrono::seconds(5), timeLimit);
  const ChildProcessRun run = RunChildProcess({hook.string()}, {}, collector, options);

  const std::string name = "{warning} O programa RUN_HOOK " + hook.string();
  // The order of the tests matters: a hook killed at the limit also ends by a signal, so the
  // timeout is tested before the signal to name the real cause.
  if (!run.started) {
    if (run.startError == ENOENT)
      result.warning = name + " não foi encontrado";
    else if (run.startError == EACCES)
      result.warning = name + " não tem permissão de execução";
    else
      result.warning = name + " não pôde ser iniciado: " + std::strerror(run.startError);
  } else if (run.timedOut) {
    // Rounds up to whole seconds: 1000 ms reads as 1 s and 1500 ms as 2 s, so a short limit never
    // shows as 0 s.
    result.warning = name + " foi encerrado por passar de " +
                     std::to_string((timeLimit.count() + 999) / 1000) + " s";
  } else if (!run.waited) {
    result.warning = name + " não pôde ser acompanhado: " + std::strerror(run.waitError);
  } else if (!run.exited) {
    result.warning = name + " terminou pelo sinal " + std::to_string(run.signal);
  } else if (run.exitStatus != 0) {
    result.warning = name + " terminou com o código " + std::to_string(run.exitStatus);
  }
  return result;
}
