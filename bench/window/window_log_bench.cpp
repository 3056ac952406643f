// The desktop window's run log under the load of a long run: the real main window,
// shown on the offscreen platform, gets LINES lines inserted at the top through its
// run view, with the pending events processed every 50 lines as a run does; then the
// log is saved once. Each round runs in a child process of its own, so the peak
// memory is that of one round.
//
//   window_log_bench [ROUNDS] [LINES]      defaults 5 and 100000
//
// Per round it prints the total time of the inserts and the part of it spent
// processing events (painting among them), the longest batch (50 inserts and the
// event processing after them: how long the window is held at worst), the time of
// the save, the peak memory and the memory the log added, and whether the view
// still shows the top line; then the median and the maximum of each.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_window.h"

namespace {

constexpr int kLinesPerBatch = 50;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One of the kB fields of /proc/self/status (VmRSS, VmHWM); 0 when unknown.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == std::string(field) + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 16, '\n');
  }
  return 0;
}

// The lines of a long run, newest first as the run writes them: blocks of an
// entity's download, extraction and restore, separated by empty lines, with the
// restore's progress, warnings, errors and a long line that wraps.
std::string RunLine(int i) {
  const int entity = 100 + (i / 40) % 900;
  const std::string code = std::to_string(entity);
  const std::string day = "202612" + std::to_string(10 + i % 18);
  switch (i % 20) {
    case 0:
      return "";
    case 1:
      return ">>>> Sincronização da entidade: " + code + " - sistema " + std::to_string(i % 3 + 1);
    case 2:
      return "Efetuando download do arquivo: " + code + "/CLI" + code + "_" + day + "_FBK.zip";
    case 3:
      return "Descompactando o arquivo: /var/lib/DBStoregeSync/" + code + "/CLI" + code + "_" +
             day + "_FBK.zip";
    case 4:
      return "Efetuando restore do banco: /var/lib/DBStoregeSync/" + code + "/CLI" + code + ".fdb";
    case 5:
    case 6:
    case 7:
      return "gbak:    restoring column ID_ENTIDADE_" + std::to_string(i % 97);
    case 8:
      return "gbak: " + std::to_string(1000 * (i % 500)) + " records restored";
    case 9:
      return "Aguardando o servidor terminar o restore...";
    case 10:
      return "Restore finalizado";
    case 11:
      return "";
    case 12:
      return "Validando o banco: /var/lib/DBStoregeSync/" + code + "/CLI" + code + ".fdb";
    case 13:
      return "Conexão e SQL de validação efetuados com sucesso";
    case 14:
      return "{warning} SQL de validação não informado";
    case 15:
      return "{ERRO} Não foi possível efetuar o download do arquivo " + code + "/CLI" + code + "_" +
             day +
             "_FBK.zip: o servidor FTP fechou a conexão antes do fim da transferência; a "
             "cópia local foi apagada e o arquivo será baixado de novo na próxima execução";
    case 16:
      return "Renomeando restore para o nome do banco original";
    case 17:
      return "Deletando arquivos temporários";
    case 18:
      return "Tempo de processamento: 00:0" + std::to_string(i % 10) + ":" +
             std::to_string(10 + i % 50);
    default:
      return "Atualizando registro do backup no banco MySql";
  }
}

struct Round {
  double insertSeconds = 0;
  double eventsSeconds = 0;  // of the inserts' time, spent processing events
  double longestBatchMs = 0;
  double saveSeconds = 0;
  long baseKiB = 0;    // resident memory with the window shown, before the inserts
  long loadedKiB = 0;  // resident memory after the inserts
  long peakKiB = 0;    // peak resident memory of the round's process
  long fileBytes = 0;
  int viewAtTop = 0;
};

// One round in this process: the window, the inserts, the save.
int RunRound(int argc, char** argv, int lines, int resultFd) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir configHome;
  qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());  // no password key touched
  QApplication app(argc, argv);
  QTemporaryDir home;
  if (!home.isValid() || !configHome.isValid()) return 2;

  Round r;
  {
    TfrmPrincipal window(home.path().toStdString());
    window.show();
    for (int i = 0; i < 100 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
      QApplication::processEvents();
    RunView& view = window;
    view.ClearLog();  // as a run starts
    view.ProcessEvents();
    r.baseKiB = StatusKiB("VmRSS");

    const auto start = Clock::now();
    auto batchStart = start;
    Clock::duration longest{};
    Clock::duration events{};
    for (int i = 0; i < lines; ++i) {
      view.InsertLogLine(RunLine(i));
      if ((i + 1) % kLinesPerBatch == 0 || i + 1 == lines) {
        const auto eventsStart = Clock::now();
        view.ProcessEvents();
        const auto now = Clock::now();
        events += now - eventsStart;
        longest = std::max(longest, now - batchStart);
        batchStart = now;
      }
    }
    r.insertSeconds = Seconds(Clock::now() - start);
    r.longestBatchMs = 1000 * Seconds(longest);
    r.eventsSeconds = Seconds(events);
    r.loadedKiB = StatusKiB("VmRSS");

    const auto* memLog = window.findChild<QAbstractScrollArea*>(QStringLiteral("memLog"));
    r.viewAtTop = memLog && memLog->verticalScrollBar()->value() == 0;

    const std::filesystem::path file = home.filePath(QStringLiteral("Log.log")).toStdString();
    const auto saveStart = Clock::now();
    view.SaveLog(file);
    r.saveSeconds = Seconds(Clock::now() - saveStart);
    r.fileBytes = static_cast<long>(std::filesystem::file_size(file));
  }
  r.peakKiB = StatusKiB("VmHWM");
  return write(resultFd, &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 2;
}

bool RoundInChild(int argc, char** argv, int lines, Round& r) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    _exit(RunRound(argc, argv, lines, fds[1]));
  }
  close(fds[1]);
  const bool read_ok = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  r.peakKiB = std::max(r.peakKiB, usage.ru_maxrss);
  return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (rounds < 1 || lines < 1) {
    std::fprintf(stderr, "usage: window_log_bench [ROUNDS] [LINES]\n");
    return 2;
  }
  std::printf("%d rounds of %d lines inserted at the top, events processed every %d lines\n",
              rounds, lines, kLinesPerBatch);
  std::printf("%5s %10s %9s %12s %9s %10s %10s %9s %6s\n", "round", "inserts s", "events s",
              "longest ms", "save s", "peak MiB", "growth MiB", "file MiB", "top");
  std::vector<double> insert, events, longest, save, peak, growth;
  bool allAtTop = true;
  for (int i = 0; i < rounds; ++i) {
    Round r;
    if (!RoundInChild(argc, argv, lines, r)) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      return 1;
    }
    const double peakMiB = r.peakKiB / 1024.0;
    const double growthMiB = (r.loadedKiB - r.baseKiB) / 1024.0;
    std::printf("%5d %10.3f %9.3f %12.1f %9.3f %10.1f %10.1f %9.2f %6s\n", i + 1, r.insertSeconds,
                r.eventsSeconds, r.longestBatchMs, r.saveSeconds, peakMiB, growthMiB,
                r.fileBytes / 1048576.0, r.viewAtTop ? "yes" : "NO");
    std::fflush(stdout);
    insert.push_back(r.insertSeconds);
    events.push_back(r.eventsSeconds);
    longest.push_back(r.longestBatchMs);
    save.push_back(r.saveSeconds);
    peak.push_back(peakMiB);
    growth.push_back(growthMiB);
    allAtTop = allAtTop && r.viewAtTop;
  }
  std::printf("%5s %10.3f %9.3f %12.1f %9.3f %10.1f %10.1f\n", "med", Median(insert),
              Median(events), Median(longest), Median(save), Median(peak), Median(growth));
  std::printf("%5s %10.3f %9.3f %12.1f %9.3f %10.1f %10.1f\n", "max", Max(insert), Max(events),
              Max(longest), Max(save), Max(peak), Max(growth));
  std::printf("goals: inserts < 0.5 s, longest batch < 50 ms; view on the top line: %s\n",
              allAtTop ? "yes" : "NO");
  return 0;
}
