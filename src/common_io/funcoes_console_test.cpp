/*
 * Runs real child processes through both forms of CaptureConsoleOutput and through
 * RunConsoleProgram, and compares what comes back. RunLine and RunArgs collect the output list in
 * a Capture, ExpectFrame checks the fixed lines around the chunks, and Text joins the chunks in
 * reading order. Parameterized suites cover encodings, command lines and ways of ending, and
 * RunnerChild puts the same questions about input and session to both runners. The programs used,
 * such as printf, sh, seq and cat, must be on PATH, and the session test needs /proc.
 */
#include "common_io/funcoes_console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_encoding.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kDashes(49, '-');

/// The runner's list for one call, read from the top: three trailer lines, the
/// chunks newest first, the empty line it put on top first.
struct Capture {
  // Starts empty, so its last element is the empty line the runner pushed first.
  std::deque<std::string> lines;

  /// The chunks in the order they were read.
  std::vector<std::string> Chunks() const {
    // Needs at least the four frame lines; with exactly four the range is empty and there are no
    // chunks.
    std::vector<std::string> chunks(lines.begin() + 3, lines.end() - 1);
    return {chunks.rbegin(), chunks.rend()};
  }
  std::string Text() const {
    std::string all;
    for (const auto& c : Chunks()) all += c;
    return all;
  }
  const std::string& SystemMessage() const { return lines.at(1); }
};

// Runs a command line, split into words or handed to the shell as withCmd says.
Capture RunLine(const std::string& command, bool withCmd, const fs::path& folder) {
  Capture c;
  TFuncoes::CaptureConsoleOutput(command, 0, &c.lines, withCmd, folder);
  return c;
}

// Runs a program with ready-made arguments, which pass through no splitting.
Capture RunArgs(const std::vector<std::string>& args, const fs::path& folder) {
  Capture c;
  TFuncoes::CaptureConsoleOutput(args, 0, &c.lines, folder);
  return c;
}

// Checks the frame by position: three closing lines on top and the empty line at the bottom. The
// system's text after the prefix is left to the tests that know which error to expect.
void ExpectFrame(const Capture& c) {
  ASSERT_GE(c.lines.size(), 4u);
  EXPECT_EQ(c.lines[0], kDashes);
  EXPECT_EQ(c.lines[1].rfind("SystemMessage: ", 0), 0u) << c.lines[1];
  EXPECT_EQ(c.lines[2], "--");
  EXPECT_EQ(c.lines.back(), "");
}

TEST(CaptureConsoleOutput, SilentCommandGivesExactlyTheFrameAboveEarlierLines) {
  TempFolder dir;
  // The list starts with a line of its own, to show that the runner only adds on top and clears
  // nothing.
  std::deque<std::string> list{"linha anterior"};
  TFuncoes::CaptureConsoleOutput("true", 0, &list, false, dir.path());
  // EPIPE is the error reported after a normal run, when the pipe has come to its end.
  const std::deque<std::string> expected{kDashes, "SystemMessage: " + std::string(strerror(EPIPE)),
                                         "--", "", "linha anterior"};
  EXPECT_EQ(list, expected);
}

TEST(CaptureConsoleOutput, LongOutputComesInChunksNewestOnTop) {
  TempFolder dir;
  std::string text;
  for (int i = 0; i < 60; ++i) text += "0123456789";  // 600 bytes
  const auto c = RunArgs({"printf", "%s", text}, dir.path());
  ExpectFrame(c);
  const auto chunks = c.Chunks();
  // 600 bytes at 255 a chunk need at least three. The count is not fixed, as a read from a pipe
  // may return less than was asked for.
  EXPECT_GE(chunks.size(), 3u);
  for (const auto& chunk : chunks) EXPECT_LE(chunk.size(), 255u);
  EXPECT_EQ(c.Text(), text);  // reversed back from newest-first, the stream is whole
}

struct EncodingCase {
  const char* name;
  std::string bytes;     // what the child writes
  std::string expected;  // the text the list holds, joined
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class CaptureEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(CaptureEncoding, AccentedOutputArrivesWhole) {
  TempFolder dir;
  const auto& tc = GetParam();
  const auto c = RunArgs({"printf", "%s", tc.bytes}, dir.path());
  ExpectFrame(c);
  // Each chunk has to be valid by itself: two halves of a cut letter would look right again once
  // joined in Text.
  for (const auto& chunk : c.Chunks()) {
    EXPECT_TRUE(text::IsValidUtf8(chunk));
    EXPECT_LE(chunk.size(), 255u);
  }
  EXPECT_EQ(c.Text(), tc.expected);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The lengths put a character across byte 255. Two-byte letters fill 254 bytes and leave half a
// letter; after the "a", 84 three-byte characters reach byte 253 and the next one is cut. In the
// last case byte 255 is E9, which could lead a three-byte sequence until the "t" after it shows
// otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureEncoding,
    ::testing::Values(EncodingCase{"Utf8", "Sincronização concluída", "Sincronização concluída"},
                      // 300 two-byte letters: the 255-byte reads end in the middle of one.
                      EncodingCase{"Utf8AcrossChunks", Repeat("ç", 300), Repeat("ç", 300)},
                      // Three-byte characters across the cut as well.
                      EncodingCase{"Utf8ThreeBytes", "a" + Repeat("€", 200),
                                   "a" + Repeat("€", 200)},
                      EncodingCase{"Windows1252",
                                   "Opera\xE7\xE3o conclu\xED"
                                   "da",
                                   "Operação concluída"},
                      // A Windows-1252 letter at the end of a read looks like a cut UTF-8 lead.
                      EncodingCase{"Windows1252AcrossChunks", Repeat("x", 254) + "\xE9t\xE9",
                                   Repeat("x", 254) + "été"}),
    [](const auto& info) { return std::string(info.param.name); });

// One command line with the text and system message it should leave in the list.
struct LineCase {
  const char* name;
  std::string command;
  bool withCmd;
  std::string output;         // expected text, when the program ran
  std::string systemMessage;  // expected "SystemMessage: " line
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CaptureCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CaptureCommandLine, RunsTheLineAsGiven) {
  TempFolder dir;
  const auto& tc = GetParam();
  const auto c = RunLine(tc.command, tc.withCmd, dir.path());
  ExpectFrame(c);
  EXPECT_EQ(c.Text(), tc.output);
  EXPECT_EQ(c.SystemMessage(), "SystemMessage: " + tc.systemMessage);
}

// Copied into strings, since a later strerror call may overwrite the buffer it returned.
const std::string kPipeEnded = strerror(EPIPE);
const std::string kNotFound = strerror(ENOENT);

// In QuotedWords, printf repeats its format for each argument, so the brackets show where the
// words were split and that "" arrived as an empty one. The export line needs the shell: without
// it, export is looked up as a program and not found. An empty line has no first word and ends
// with the same error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureCommandLine,
    ::testing::Values(
        LineCase{"QuotedWords", R"(printf "[%s]" "a b" c"d e"f "")", false, "[a b][cd ef][]",
                 kPipeEnded},
        LineCase{"ErrorStreamToo", R"(sh -c "echo erro >&2")", false, "erro\n", kPipeEnded},
        LineCase{"ShellBuiltInWithCmd", "export X=7; echo $X", true, "7\n", kPipeEnded},
        LineCase{"ShellBuiltInWithoutCmd", "export X=7; echo $X", false, "", kNotFound},
        LineCase{"MissingProgram", "programa-que-nao-existe-xyz --ajuda", false, "", kNotFound},
        LineCase{"EmptyLine", "", false, "", kNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureConsoleOutput, ChildStartsInTheGivenFolder) {
  TempFolder home, elsewhere;
  const auto before = fs::current_path();
  // This process moves to another folder first, so a child that merely inherited the current
  // folder would print the wrong path.
  fs::current_path(elsewhere.path());
  const auto c = RunLine("pwd", false, home.path());
  fs::current_path(before);
  EXPECT_EQ(c.Text(), home.path().string() + "\n");
}

TEST(CaptureConsoleOutput, WithoutListWaitsForTheChild) {
  TempFolder dir;
  // The child writes its file only after a pause: the call returns after it.
  TFuncoes::CaptureConsoleOutput({"sh", "-c", "sleep 0.2; echo feito > marca.txt"}, 0, nullptr,
                                 dir.path());
  // Holds only if the call waited, as the child creates the file after its pause.
  EXPECT_TRUE(fs::exists(dir.path() / "marca.txt"));
}

TEST(CaptureConsoleOutput, ArgumentsAreNeverReadByAShell) {
  TempFolder dir;
  // Put between double quotes in a shell line, this text would close the quote and run touch. As
  // an argument it must come out unchanged, and no file may appear.
  const std::string tricky = "a\" b; touch injetado.txt; echo \"c";
  const auto c = RunArgs({"printf", "%s", tricky}, dir.path());
  EXPECT_EQ(c.Text(), tricky);
  EXPECT_FALSE(fs::exists(dir.path() / "injetado.txt"));
}

// --- RunConsoleProgram ---

using Ending = ConsoleRunResult::Ending;

// What code holds depends on ending: an exit status, a signal number or a system error number.
struct EndingCase {
  const char* name;
  std::vector<std::string> args;
  Ending ending;
  int code;
  std::string output;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class RunConsoleProgramEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(RunConsoleProgramEnding, ReportsHowTheChildEndedAndWhatItWrote) {
  TempFolder dir;
  const auto& tc = GetParam();
  const ConsoleRunResult r = TFuncoes::RunConsoleProgram(tc.args, dir.path());
  EXPECT_EQ(r.ending, tc.ending);
  EXPECT_EQ(r.code, tc.code);
  EXPECT_EQ(r.output, tc.output);
  // Success takes both a normal exit and status 0; neither alone is enough.
  EXPECT_EQ(r.Succeeded(), tc.ending == Ending::Exited && tc.code == 0);
}

// In the Signal case $$ is the shell's own process id, so the child itself ends by the signal and
// not with an exit status. An empty argument list is reported like a missing program.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunConsoleProgramEnding,
    ::testing::Values(
        EndingCase{"Success", {"printf", "pronto"}, Ending::Exited, 0, "pronto"},
        EndingCase{"ExitStatusWithBothStreams",
                   {"sh", "-c", "echo saída; echo erro >&2; exit 3"},
                   Ending::Exited,
                   3,
                   "saída\nerro\n"},
        EndingCase{"Signal",
                   {"sh", "-c", "echo antes; kill -TERM $$"},
                   Ending::Signaled,
                   SIGTERM,
                   "antes\n"},
        EndingCase{
            "MissingProgram", {"programa-que-nao-existe-xyz"}, Ending::NotStarted, ENOENT, ""},
        EndingCase{"NoProgram", {}, Ending::NotStarted, ENOENT, ""},
        // One line in Windows-1252 does not turn the UTF-8 lines around it.
        EndingCase{"EachLineDecodedOnItsOwn",
                   {"printf", "%s", "ação\nopera\xE7\xE3o\nfim"},
                   Ending::Exited,
                   0,
                   "ação\noperação\nfim"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunConsoleProgram, LongOutputKeepsItsLastWholeLines) {
  TempFolder dir;
  std::string all;
  // Builds the same text that seq writes, to compare the kept part against.
  for (int i = 1; i <= 40000; ++i) all += std::to_string(i) + "\n";  // about 230 KB
  const ConsoleRunResult r = TFuncoes::RunConsoleProgram({"seq", "1", "40000"}, dir.path());
  ASSERT_TRUE(r.Succeeded());
  ASSERT_LE(r.output.size(), ConsoleRunResult::kOutputLimit);
  // The lower bound keeps a nearly empty result from passing the comparison below.
  ASSERT_GT(r.output.size(), ConsoleRunResult::kOutputLimit / 2);
  // What was kept must be exactly the end of the full text, with nothing lost or changed inside
  // it.
  ASSERT_EQ(all.compare(all.size() - r.output.size(), r.output.size(), r.output), 0);
  EXPECT_EQ(all[all.size() - r.output.size() - 1], '\n');  // begins with a whole line
}

/// The two ways into the runner; each returns the child's output.
struct EntryPoint {
  const char* name;
  std::function<std::string(const std::vector<std::string>&, const fs::path&)> run;
};

void PrintTo(const EntryPoint& e, std::ostream* os) { *os << e.name; }

class RunnerChild : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(RunnerChild, ReadsEndOfFileAtOnceFromStandardInput) {
  TempFolder dir;
  // This process's standard input becomes a pipe that never ends: a child that
  // inherited it would wait until the time-out.
  int fds[2];
  // The write end stays open in this process until after the run, so a reader of this pipe would
  // never see its end.
  ASSERT_EQ(::pipe(fds), 0);
  // Kept so that the tests after this one get their own standard input back.
  const int savedInput = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  const std::string out =
      GetParam().run({"sh", "-c", "timeout 10 cat; echo \"fim $?\""}, dir.path());
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  ::close(fds[0]);
  ::close(fds[1]);
  // cat ends with 0 when its input ends. Had timeout stopped it after ten seconds, the status
  // would be 124.
  EXPECT_EQ(out, "fim 0\n");
}

TEST_P(RunnerChild, RunsInASessionOfItsOwnWithoutTerminal) {
  TempFolder dir;
  const std::string stat = GetParam().run({"cat", "/proc/self/stat"}, dir.path());
  // "pid (comm) state ppid pgrp session tty_nr ..."
  std::istringstream head(stat);
  long pid = 0;
  head >> pid;
  // The command name in parentheses may itself hold blanks or a ")", so the fields are counted
  // from the last ")" on.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  // tty starts at -1 so that a line that failed to parse is not taken for "no terminal", which is
  // 0.
  long ppid = 0, pgrp = 0, session = 0, tty = -1;
  rest >> state >> ppid >> pgrp >> session >> tty;
  ASSERT_GT(pid, 0) << stat;
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  // cat is started directly, without a shell, so the process that reads its own entry in /proc is
  // the runner's child.
  EXPECT_EQ(session, pid);  // the child leads its new session
  EXPECT_EQ(tty, 0);        // and has no controlling terminal
}

// Gives each RunnerChild test both runners, reduced to one signature that returns only the output
// text.
INSTANTIATE_TEST_SUITE_P(
    Both, RunnerChild,
    ::testing::Values(EntryPoint{"RunConsoleProgram",
                                 [](const std::vector<std::string>& args, const fs::path& folder) {
                                   return TFuncoes::RunConsoleProgram(args, folder).output;
                                 }},
                      EntryPoint{"CaptureConsoleOutput",
                                 [](const std::vector<std::string>& args, const fs::path& folder) {
                                   return RunArgs(args, folder).Text();
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
