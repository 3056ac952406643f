// The headless program as a real process: the exit status of --once, what a
// SIGTERM does to --once and --service, idle and in the middle of a run, and what
// --service tells its service manager. Each child gets its own home, config folder
// and lock folder.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/child_process.h"
#include "integration/run_scene.h"
#include "platform/mysql/mysql_session.h"

#ifndef SINCRONIZADOR_EXE
#error "SINCRONIZADOR_EXE must name the program"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kCanceled = "Processamento cancelado pelo usuário";
const std::string kEntityFailure = "Ocorreu um erro na solicitação das entidade ao servidor pai.";
const std::string kArchive = "CLI10_20240101_FBK.zip";
const std::string kDownloading = "Efetuando download do arquivo: ";

// True while the process exists and is not a zombie.
bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(") ");
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
    ++count;
  return count;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string HourMinute(int hour, int minute) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", hour % 24, minute);
  return text;
}

// A datagram socket in the abstract namespace that stands where systemd's
// notification socket would: a child started with Environment() sends its
// notifications (READY=1, WATCHDOG=1, STOPPING=1) here, and the manager watches
// it with a watchdog limit of two seconds. A thread reads them as they come, as
// the manager does: a sender blocks once a few unread messages wait.
class NotifySocket {
 public:
  NotifySocket() {
    static int counter = 0;
    name_ = "sincronizador-teste-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name_.copy(address.sun_path + 1, sizeof address.sun_path - 2);  // sun_path[0] = 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (bound_) reader_ = std::thread([this] { Read(); });
  }
  ~NotifySocket() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  std::map<std::string, std::string> Environment() const {
    return {{"NOTIFY_SOCKET", "@" + name_}, {"WATCHDOG_USEC", "2000000"}};
  }

  /// Forgets the messages received so far.
  void Clear() {
    const std::lock_guard lock(mutex_);
    messages_.clear();
  }

  /// The next message, or "" when none came within `timeout`.
  std::string Next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return "";
    std::string message = std::move(messages_.front());
    messages_.pop_front();
    return message;
  }

  /// Waits up to `timeout` for the message `wanted`, counting every message that
  /// came before it.
  bool WaitFor(const std::string& wanted, std::chrono::milliseconds timeout,
               std::map<std::string, int>* before = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::string message = Next(left);
      if (message == wanted) return true;
      if (before && !message.empty()) ++(*before)[message];
    }
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) != 1) continue;
      char message[512];
      const ssize_t size = ::recv(fd_, message, sizeof message, 0);
      if (size <= 0) continue;
      const std::lock_guard lock(mutex_);
      messages_.emplace_back(message, static_cast<std::size_t>(size));
      arrived_.notify_all();
    }
  }

  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> messages_;
  std::thread reader_;
};

class ServiceMode : public RunScene {
 protected:
  std::unique_ptr<ChildProcess> Start(const std::string& mode,
                                      const std::map<std::string, std::string>& extraEnv = {}) {
    WriteConfig();
    auto env = ChildEnvironment();
    for (const auto& [key, value] : extraEnv) env[key] = value;
    return std::make_unique<ChildProcess>(SINCRONIZADOR_EXE,
                                          std::vector<std::string>{"--home", home_.string(), mode},
                                          env, tmp_.Make("saida"));
  }

  // Waits until the child's standard output holds `text`; gives up when the child
  // has ended or a run has ended without it.
  static bool WaitForOutput(const ChildProcess& child, const std::string& text,
                            std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool running = IsRunning(child.pid());
      const std::string out = child.Stdout();
      if (out.find(text) != std::string::npos) return true;
      if (!running || out.find("Tempo de processamento: ") != std::string::npos) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // One archive that the slow FTP server takes far longer to send than a test waits.
  void SlowDownload() {
    ParentAnswers({10});
    UseFtpServer(ftp_.SlowServer());
    AddUpload(10, 1, kArchive);
    ftp_.PutSparse(kArchive, 32 * 1024 * 1024);
  }

  // After a run stopped by a signal during its download: the close-out saved the
  // log file and closed the run row.
  void ExpectClosedOutAfterStop(const ChildProcess& child) {
    EXPECT_NE(child.Stdout().find("{ERRO} " + kCanceled + "\n"), std::string::npos);
    EXPECT_NE(child.Stdout().find("Nr. de tentativas restantes: 3\n"), std::string::npos);
    const auto logFiles = FilesIn(home_, "Erro-Log-", ".log");
    ASSERT_EQ(logFiles.size(), 1u);
    const std::string saved = FileText(logFiles[0]);
    EXPECT_EQ(saved.rfind("Tempo de processamento: ", 0), 0u) << saved;
    EXPECT_NE(saved.find("\r\n{ERRO} " + kCanceled + "\r\n"), std::string::npos);
    const MySqlResult rows = RunRows();
    ASSERT_EQ(rows.RowCount(), 1u);
    EXPECT_EQ(rows.Field(0, "Status"), "1");
    EXPECT_EQ(rows.Field(0, "MensagemErro"), kCanceled);
    EXPECT_EQ(rows.Field(0, "QtdeArquivos"), "0");
    EXPECT_NE(rows.Field(0, "DataHoraFinal"), kNotFinished);
  }
};

TEST_F(ServiceMode, OnceExitStatusTellsHowItEnded) {
  const std::string closedPort = std::to_string(ClosedPort());
  MySqlParams unreachable = catalogue_.Params();
  unreachable.port = closedPort;
  std::string driverMessage;
  try {
    MySqlSession session(unreachable);
  } catch (const std::exception& e) {
    driverMessage = e.what();
  }
  ASSERT_FALSE(driverMessage.empty());

  struct Case {
    const char* name;
    std::string section, key, value;  // a change to the scene's config.ini, if any
    int status;
    std::string inStdout;
    std::string stderrText;
  };
  const std::vector<Case> cases = {
      {"clean run", "", "", "", 0, "\nProcessamento finalizado\n", ""},
      {"run with errors", "CONFIG", "PORT", closedPort, 1, "\n{ERRO} " + kEntityFailure, ""},
      {"start-up failure", "MYSQL_BACKUP", "PORT", closedPort, 2, "Carregando as configurações",
       driverMessage + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini("CONFIG", "PORT", parentPort_);
    Ini("MYSQL_BACKUP", "PORT", catalogue_.Params().port);
    if (!c.section.empty()) Ini(c.section, c.key, c.value);
    auto child = Start("--once");
    EXPECT_EQ(child->Wait(60s), c.status) << child->Stdout() << child->Stderr();
    EXPECT_NE(child->Stdout().find(c.inStdout), std::string::npos) << child->Stdout();
    EXPECT_EQ(child->Stderr(), c.stderrText);
    // Only a run that began writes its log file.
    EXPECT_EQ(Occurrences(child->Stdout(), "Iniciando processamento\n"), c.status == 2 ? 0 : 1);
  }
  EXPECT_EQ(RunRows().RowCount(), 0u);
}

// A run that itself went well, whose close-out then fails: --once reports failure.
TEST_F(ServiceMode, OnceFailsWhenTheCloseOutFails) {
  struct Case {
    const char* name;
    bool rowFails;        // else the log file cannot be written
    std::string failure;  // part of the failure's text
  };
  const std::vector<Case> cases = {
      {"run row cannot be closed", true, "QtdeArquivos"},
      {"log file cannot be written", false, "Unable to write to " + home_.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : FilesIn(home_, "", ".log")) fs::remove_all(old);
    if (c.rowFails) {
      ParentAnswers({10});  // no uploads: a run row, and nothing to do
      catalogue_.Exec("ALTER TABLE contingencia DROP COLUMN QtdeArquivos");
    } else {
      ParentAnswers({});  // no run row
      // A folder in the way of every log file name of the next two minutes.
      const std::time_t now = std::time(nullptr);
      for (std::time_t t = now - 1; t <= now + 120; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char name[32];
        std::strftime(name, sizeof name, "Log-%d%m%Y-%H%M%S.log", &local);
        fs::create_directory(home_ / name);
      }
    }
    auto child = Start("--once");
    EXPECT_EQ(child->Wait(60s), 1) << child->Stdout() << child->Stderr();

    const std::string out = child->Stdout();
    EXPECT_NE(out.find("\nProcessamento finalizado\n"), std::string::npos) << out;
    const auto balloon = out.find("* ERRO: ");
    ASSERT_NE(balloon, std::string::npos) << out;
    const std::string failure = out.substr(balloon + 8, out.find('\n', balloon) - balloon - 8);
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    EXPECT_NE(out.find("\n{ERRO} " + failure + "\n"), std::string::npos) << out;
    const auto logFiles = FilesIn(home_, "Erro-Log-", ".log");
    if (c.rowFails) {
      ASSERT_EQ(logFiles.size(), 1u);
      // The failure is the newest line: it was logged before the file was saved.
      EXPECT_EQ(FileText(logFiles[0]).rfind("{ERRO} " + failure + "\r\n", 0), 0u);
      catalogue_.Exec("ALTER TABLE contingencia ADD COLUMN QtdeArquivos INT NOT NULL DEFAULT 0");
    } else {
      EXPECT_TRUE(logFiles.empty());
    }
  }
}

TEST_F(ServiceMode, OnceStopsAtSigtermAndClosesTheRunOut) {
  SlowDownload();
  auto child = Start("--once");
  ASSERT_TRUE(WaitForOutput(*child, kDownloading, 30s)) << child->Stdout() << child->Stderr();

  const auto signalled = std::chrono::steady_clock::now();
  child->Terminate();
  EXPECT_EQ(child->Wait(30s), 1) << child->Stdout() << child->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  ExpectClosedOutAfterStop(*child);
}

TEST_F(ServiceMode, ServiceWaitsForItsHourAndEndsAtSigterm) {
  const std::tm now = LocalNow();
  Ini("CONFIG", "HOUR_START", HourMinute(now.tm_hour + 12, 30));  // far from now
  auto child = Start("--service");
  ASSERT_TRUE(WaitForOutput(*child, "Carregando as configurações do FTP\n", 30s))
      << child->Stdout() << child->Stderr();
  std::this_thread::sleep_for(1500ms);  // a tick or two
  ASSERT_TRUE(IsRunning(child->pid()));

  const auto signalled = std::chrono::steady_clock::now();
  child->Terminate();
  EXPECT_EQ(child->Wait(10s), 0) << child->Stdout() << child->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
  EXPECT_EQ(child->Stdout().find("Iniciando processamento"), std::string::npos);
  EXPECT_EQ(child->Stderr(), "");
  EXPECT_TRUE(FilesIn(home_, "", ".log").empty());
}

// Under a service manager: ready once the start-up is done, alive from every tick
// while it waits, stopping at SIGTERM.
TEST_F(ServiceMode, ServiceTellsItsManagerItIsReadyAliveAndStopping) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
  const std::tm now = LocalNow();
  Ini("CONFIG", "HOUR_START", HourMinute(now.tm_hour + 12, 30));  // far from now
  auto child = Start("--service", manager.Environment());

  std::map<std::string, int> beforeReady;
  ASSERT_TRUE(manager.WaitFor("READY=1", 30s, &beforeReady)) << child->Stdout() << child->Stderr();
  EXPECT_TRUE(beforeReady.empty());
  EXPECT_NE(child->Stdout().find("Carregando as configurações do FTP\n"), std::string::npos)
      << "ready before its start-up was done: " << child->Stdout();
  // A tick a second: two within the watchdog limit of two seconds.
  EXPECT_EQ(manager.Next(2s), "WATCHDOG=1");
  EXPECT_EQ(manager.Next(2s), "WATCHDOG=1");

  child->Terminate();
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 5s));
  EXPECT_EQ(child->Wait(10s), 0) << child->Stdout() << child->Stderr();
}

// The schedule starts a run only at second 00 of its minute: this test waits for
// the next whole minute (up to a minute). It also listens as a service manager:
// the run, which ticks no more while it lasts, says it lives from its event
// points, and that it stops once the signal came.
TEST_F(ServiceMode, ServiceStopsItsRunAtSigtermAndEndsAfterTheCloseOut) {
  NotifySocket manager;
  ASSERT_TRUE(manager.Bound()) << std::strerror(errno);
  SlowDownload();
  std::time_t start = std::time(nullptr) + 60;
  std::tm local{};
  localtime_r(&start, &local);
  if (local.tm_sec > 57) {  // too close to the next minute for the start-up: one more
    start += 60;
    localtime_r(&start, &local);
  }
  start -= local.tm_sec;  // second 00 of that minute
  Ini("CONFIG", "HOUR_START", HourMinute(local.tm_hour, local.tm_min));
  auto child = Start("--service", manager.Environment());
  ASSERT_TRUE(WaitForOutput(*child, "Carregando as configurações do FTP\n", 30s))
      << child->Stdout() << child->Stderr();
  // The stand-in's answer is shared: it is set again just before the start.
  std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(start) - 1s);
  ParentAnswers({10});
  ASSERT_TRUE(WaitForOutput(*child, kDownloading, 30s)) << child->Stdout() << child->Stderr();

  // What the ticks said is behind; in the run, the download's progress speaks.
  manager.Clear();
  EXPECT_EQ(manager.Next(2s), "WATCHDOG=1");
  EXPECT_EQ(manager.Next(2s), "WATCHDOG=1");
  EXPECT_EQ(Occurrences(child->Stdout(), "Iniciando processamento\n"), 1) << "the run goes on";

  const auto signalled = std::chrono::steady_clock::now();
  child->Terminate();
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 5s));
  EXPECT_EQ(child->Wait(30s), 0) << child->Stdout() << child->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_EQ(Occurrences(child->Stdout(), "Iniciando processamento\n"), 1);
  ExpectClosedOutAfterStop(*child);
}

}  // namespace
