#include "platform/net/ftp_client.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text_encoding.h"
#include "platform/net/curl_transfer.h"
#include "platform/net/receive_cap.h"
#include "platform/os/known_servers.h"

namespace {

// A login or size request that moves less than one byte a second for this long is
// given up; so is a server that leaves a command unanswered for as long. (Downloads
// have their own stall limit, from the retry policy.)
constexpr std::chrono::seconds kStallSeconds{120};
// The longest wait between two progress calls during a pause before a retry: the
// window stays alive and a Stop takes effect at once.
constexpr auto kPauseStep = std::chrono::milliseconds(50);
// Larger reads than libcurl's 16 KiB default keep a fast download from costing more
// time in calls than in copying.
constexpr long kReceiveBufferBytes = 512 * 1024;

struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

void ThrowFtpError(const std::string& message) { throw FtpError(message); }

void SetUrlPart(CURLU* url, CURLUPart part, const std::string& value, unsigned int flags = 0) {
  const CURLUcode rc = curl_url_set(url, part, value.c_str(), flags);
  if (rc != CURLUE_OK) throw FtpError(curl_url_strerror(rc));
}

// The host and port of a server text "host" or "host:port" (21 when not given).
std::pair<std::string, std::string> SplitServer(const std::string& server) {
  std::string host(text::TrimBlanks(server));
  std::string port = "21";
  const auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(':') == colon) {
    port = host.substr(colon + 1);
    host.erase(colon);
  }
  return {host, port};
}

// "ftp://host:port/" followed by the remote path, percent-encoded, so that no
// character of a folder or file name can change what the URL means. The path stays
// as it is given: relative to the login folder, or absolute when it starts with "/".
// Hosts that are not host names or addresses are refused.
std::string FtpUrl(const std::string& server, const std::string& remotePath) {
  const auto [host, port] = SplitServer(server);
  CurlUrlHandle url(curl_url());
  if (!url) throw FtpError("Out of memory");
  SetUrlPart(url.get(), CURLUPART_SCHEME, "ftp");
  SetUrlPart(url.get(), CURLUPART_HOST, host);
  SetUrlPart(url.get(), CURLUPART_PORT, port);
  SetUrlPart(url.get(), CURLUPART_PATH, "/" + remotePath, CURLU_URLENCODE);
  char* text = nullptr;
  const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  if (rc != CURLUE_OK) throw FtpError(curl_url_strerror(rc));
  const std::unique_ptr<char, CurlStringDeleter> owner(text);
  return text;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Both figures as libcurl learned them in the last request, from SIZE and MDTM.
FtpFileStamp LastStamp(CurlTransfer& curl) {
  curl_off_t size = -1;
  curl_off_t time = -1;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK)
    size = -1;
  if (curl_easy_getinfo(curl.get(), CURLINFO_FILETIME_T, &time) != CURLE_OK) time = -1;
  return {static_cast<std::int64_t>(size), static_cast<std::int64_t>(time)};
}

// The local side of a download. The file is created with the first bytes, so a
// transfer that fails before any data leaves no empty file behind; it stays open
// across the retries of one download, so that a retry only ever continues the file
// that this download created (or the one it was asked to continue).
struct DownloadSink {
  std::filesystem::path path;
  FileHandle file;
  std::int64_t size = 0;  // bytes written so far, from the start of the file
  std::string error;      // why writing failed, when it did
  // Told, before the first byte of a file begun from byte 0, of the file being
  // fetched; `curl` is the handle of the transfer in progress.
  const std::function<void(const FtpFileStamp&)>* beforeFirstByte = nullptr;
  CurlTransfer* curl = nullptr;
  ReceiveCap* cap = nullptr;          // waits as the bytes come, when the download is capped
  std::function<bool()> whileCapped;  // called during those waits; false: stop
  bool begun = false;                 // the hook heard of the bytes from 0 that the file holds

  bool Open() {
#ifdef _WIN32
    file.reset(_wfopen(path.c_str(), L"wbx"));
#else
    file.reset(std::fopen(path.c_str(), "wbx"));  // "x": never over an existing file
#endif
    if (!file) return Failed("Não foi possível criar o arquivo ");
    return true;
  }

  // Opens the existing file to go on after its `bytes` bytes. Only a regular file
  // of exactly that size, reached without following a link, is taken.
  bool Continue(std::int64_t bytes) {
#ifdef _WIN32
    file.reset(_wfopen(path.c_str(), L"r+b"));
    if (!file) return Failed("Não foi possível continuar o arquivo ");
    if (_fseeki64(file.get(), 0, SEEK_END) != 0 || _ftelli64(file.get()) != bytes) {
      errno = EINVAL;
      return Failed("Não foi possível continuar o arquivo ");
    }
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Failed("Não foi possível continuar o arquivo ");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != bytes ||
        ::lseek(fd, 0, SEEK_END) != bytes) {
      ::close(fd);
      errno = EINVAL;
      return Failed("Não foi possível continuar o arquivo ");
    }
    file.reset(::fdopen(fd, "wb"));  // "w" of fdopen truncates nothing
    if (!file) {
      ::close(fd);
      return Failed("Não foi possível continuar o arquivo ");
    }
#endif
    size = bytes;
    begun = true;
    return true;
  }

  bool Write(const char* data, size_t length) {
    if (size == 0 && !begun && !Begin()) return false;
    if (!file && !Open()) return false;
    if (std::fwrite(data, 1, length, file.get()) != length) return WriteFailed();
    size += static_cast<std::int64_t>(length);
    if (cap && !cap->Take(static_cast<std::int64_t>(length), whileCapped)) return false;
    return true;
  }

  bool Begin() {
    begun = true;
    if (!beforeFirstByte || !*beforeFirstByte || !curl) return true;
    try {
      (*beforeFirstByte)(LastStamp(*curl));
    } catch (const std::exception& failure) {
      error = failure.what();
      return false;
    }
    return true;
  }

  // Everything written so far reaches the file.
  bool Flush() { return !file || std::fflush(file.get()) == 0 || WriteFailed(); }

  // Empties the file for a download from the start.
  bool Restart() {
    if (!Flush()) return false;
    size = 0;
    begun = false;
    if (!file) return true;
#ifdef _WIN32
    const bool emptied = _chsize_s(_fileno(file.get()), 0) == 0;
#else
    const bool emptied = ::ftruncate(::fileno(file.get()), 0) == 0;
#endif
    if (!emptied || std::fseek(file.get(), 0, SEEK_SET) != 0) return WriteFailed();
    return true;
  }

  // Flushes and closes; an empty download still leaves its (empty) file.
  bool Finish() {
    if (!file && !Open()) return false;
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return WriteFailed();
    return true;
  }

  bool WriteFailed() { return Failed("Não foi possível gravar o arquivo "); }
  bool Failed(const std::string& what) {
    error = what + path.string() + ": " + std::generic_category().message(errno);
    return false;
  }
};

size_t WriteToSink(char* data, size_t size, size_t count, void* userdata) {
  const size_t length = size * count;
  return static_cast<DownloadSink*>(userdata)->Write(data, length) ? length : 0;
}

// Failures of the link to the server, which a retry may overcome. Everything else
// (a refused login, a missing file, a local write error, a Stop) is an answer, and
// asking again would get the same one.
bool BrokenLink(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:     // the server or its data port does not answer
    case CURLE_OPERATION_TIMEDOUT:  // a reply or a connection that never came
    case CURLE_PARTIAL_FILE:        // the data connection ended before the file did
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:   // a connection reset or broken
    case CURLE_GOT_NOTHING:  // closed without a word
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:  // active mode: the server never connected back
      return true;
    default:
      return false;
  }
}

// One RETR as it went.
struct TransferOutcome {
  CURLcode rc = CURLE_OK;
  std::string message;
  bool stalled = false;      // no byte came for the stall time-out
  bool canceled = false;     // the progress callback asked to stop during a wait of the cap
  std::exception_ptr error;  // what the progress callback threw
  FtpFileStamp stamp;        // of the file, learned on the way
};

// What the transfer callback needs. An exception must not cross libcurl's C frames:
// it is kept here, the transfer is ended, and Download throws it afterwards.
struct TransferWatch {
  const FtpClient::Progress& progress;
  const DownloadSink& sink;
  std::int64_t offset;     // where this request began in the file
  std::int64_t wholeSize;  // the file's size when known before the request, else 0
  std::chrono::steady_clock::duration stallLimit;
  std::chrono::steady_clock::time_point lastData;  // when the last bytes came
  curl_off_t lastCount;
  bool stalled;
  std::exception_ptr error;
  std::int64_t lastTotal = 0;  // the whole size the progress callback heard last
  bool canceled = false;       // it asked to stop during a wait of the cap
};

int WatchTransfer(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<TransferWatch*>(userdata);
  if (watch.progress) {
    // The figures of the whole file: a resumed request counts only what it fetches.
    const std::int64_t total = watch.wholeSize > 0 ? watch.wholeSize
                               : dltotal > 0       ? watch.offset + dltotal
                                                   : 0;
    watch.lastTotal = total;
    try {
      if (!watch.progress(watch.sink.size, total)) return 1;
    } catch (...) {
      watch.error = std::current_exception();
      return 1;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != watch.lastCount) {
    watch.lastCount = dlnow;
    watch.lastData = now;
  } else if (now - watch.lastData >= watch.stallLimit) {
    watch.stalled = true;
    return 1;
  }
  return 0;
}

// The progress callback during a wait of the cap, in the middle of libcurl's reads:
// the window stays alive and a Stop takes effect at once. The wait is no stall.
bool TellWhileCapped(TransferWatch& watch) {
  watch.lastData = std::chrono::steady_clock::now();
  if (!watch.progress) return true;
  try {
    if (watch.progress(watch.sink.size, watch.lastTotal)) return true;
    watch.canceled = true;
  } catch (...) {
    watch.error = std::current_exception();
  }
  return false;
}

// Fetches `url` into the sink, from the sink's size on (REST when above zero).
TransferOutcome Retrieve(CurlTransfer& curl, const std::string& url, DownloadSink& sink,
                         std::int64_t wholeSize, const FtpClient::Progress& progress,
                         std::chrono::seconds stallTimeout,
                         std::chrono::milliseconds silenceLimit) {
  TransferWatch watch{progress,  sink,         sink.size,
                      wholeSize, stallTimeout, std::chrono::steady_clock::now(),
                      0,         false,        nullptr};
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_NOBODY, 0L);
  curl.Set(CURLOPT_FILETIME, 1L);  // MDTM before RETR: the file's time for a later retry
  curl.Set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(sink.size));
  curl.Set(CURLOPT_WRITEFUNCTION, WriteToSink);
  curl.Set(CURLOPT_WRITEDATA, &sink);
  sink.curl = &curl;
  // libcurl's limit does most of the shaping without blocking; the sink's cap
  // catches what it lets through in one go.
  curl.Set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(sink.cap ? sink.cap->Rate() : 0));
  if (sink.cap) sink.cap->Restart();
  sink.whileCapped = [&watch] { return TellWhileCapped(watch); };
  // The watch replaces the low-speed limit: it is told of every byte, so it sees a
  // stall to the second, where libcurl's average lags by several.
  curl.Set(CURLOPT_LOW_SPEED_TIME, 0L);
  curl.Set(CURLOPT_XFERINFOFUNCTION, WatchTransfer);
  curl.Set(CURLOPT_XFERINFODATA, &watch);
  curl.Set(CURLOPT_NOPROGRESS, 0L);

  TransferOutcome outcome;
  outcome.rc = curl.Perform(outcome.message);
  outcome.stamp = LastStamp(curl);
  // The callbacks point at locals of this call; the next requests are no downloads.
  curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  sink.curl = nullptr;
  sink.whileCapped = nullptr;
  curl.Set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(0));
  curl.Set(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  curl.Set(CURLOPT_NOPROGRESS, 1L);
  curl.Set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  curl.Set(CURLOPT_FILETIME, 0L);
  curl.GiveUpWhenStalled(kStallSeconds, silenceLimit);
  outcome.stalled = watch.stalled;
  outcome.canceled = watch.canceled;
  outcome.error = watch.error;
  return outcome;
}

// Asks for the file's size and time without fetching it.
CURLcode AskStamp(CurlTransfer& curl, const std::string& url, FtpFileStamp& stamp,
                  std::string& message) {
  curl.Set(CURLOPT_URL, url.c_str());
  curl.Set(CURLOPT_NOBODY, 1L);
  curl.Set(CURLOPT_FILETIME, 1L);
  curl.Set(CURLOPT_WRITEFUNCTION, Discard);
  curl.Set(CURLOPT_NOPROGRESS, 1L);
  const CURLcode rc = curl.Perform(message);
  curl.Set(CURLOPT_FILETIME, 0L);
  if (rc == CURLE_OK) stamp = LastStamp(curl);
  return rc;
}

// Waits `pause`, telling `progress` at least every 100 ms how far the file is.
void PauseBeforeRetry(std::chrono::milliseconds pause, const FtpClient::Progress& progress,
                      std::int64_t done, std::int64_t total) {
  const auto end = std::chrono::steady_clock::now() + pause;
  for (;;) {
    if (progress && !progress(done, total))
      throw FtpTransferCanceled(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(end - now, kPauseStep));
  }
}

CURLcode SetUpTls(CURL*, void* sslContext, void* userdata) {
  return static_cast<FtpPeerCheck*>(userdata)->SetUpContext(sslContext) ? CURLE_OK
                                                                        : CURLE_SSL_CERTPROBLEM;
}

// TLS as `useSsl` says (a CURLUSESSL_ value): AUTH TLS, then PROT P, TLS 1.2 at
// least, and the peer judged by `check` alone. The library's own check of the
// chain and name is off because `check` does both and may accept a known key
// besides; it runs for the control connection and for every data connection.
// With CURLUSESSL_ALL libcurl refuses a server that turns down AUTH or PROT P,
// also when it logs in again by itself on a kept handle.
void SetTls(CurlTransfer& curl, long useSsl, FtpPeerCheck& check) {
  curl.Set(CURLOPT_USE_SSL, useSsl);
  if (useSsl == CURLUSESSL_NONE) return;
  curl.Set(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  curl.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl.Set(CURLOPT_SSL_VERIFYPEER, 0L);
  curl.Set(CURLOPT_SSL_VERIFYHOST, 0L);
  curl.Set(CURLOPT_SSL_CTX_FUNCTION, SetUpTls);
  curl.Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&check));
}

// Sets up a new handle and logs in with it.
CURLcode LogIn(CurlTransfer& curl, const FtpSettings& settings, std::string& message) {
  curl.Set(CURLOPT_PROTOCOLS_STR, "ftp");
  // No proxy from the environment (ftp_proxy, all_proxy): through an HTTP proxy
  // libcurl would send the login in a plain HTTP request, TLS or not.
  curl.Set(CURLOPT_PROXY, "");
  curl.Set(CURLOPT_USERNAME, settings.user.c_str());
  curl.Set(CURLOPT_PASSWORD, settings.password.c_str());
  curl.Set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  // Passive: the client opens the data connection; active ("-": the address of the
  // control connection): the server connects back.
  curl.Set(CURLOPT_FTPPORT, settings.passive ? nullptr : "-");
  // SIZE and RETR get the whole path, as given, without changing folders first.
  curl.Set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl.Set(CURLOPT_TRANSFERTEXT, 0L);  // image type: byte for byte
  curl.Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, StallSeconds(kStallSeconds, settings.silenceLimit));
  curl.GiveUpWhenStalled(kStallSeconds, settings.silenceLimit);
  // The control connection idles during long transfers; keep-alives stop routers
  // from forgetting it.
  curl.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  // Chosen once per handle: libcurl keeps the buffer of its first transfer.
  curl.Set(CURLOPT_BUFFERSIZE,
           ReceiveCap(settings.maxBytesPerSecond).BufferBytes(kReceiveBufferBytes));

  // Logging in on the login folder transfers nothing; the connection stays in the
  // handle for the requests that follow.
  curl.Set(CURLOPT_URL, FtpUrl(settings.server, "").c_str());
  curl.Set(CURLOPT_NOBODY, 1L);
  curl.Set(CURLOPT_WRITEFUNCTION, Discard);
  return curl.Perform(message);
}

}  // namespace

struct FtpClient::Handle {
  // Each file of a run is a second transfer on the control connection: without a
  // loop of its own each would wait a second before its data connection.
  explicit Handle(FtpPeerCheck peerCheck) : check(std::move(peerCheck)) {
    curl.DriveWithOwnLoop(std::chrono::milliseconds(20));
  }
  FtpPeerCheck check;  // the libcurl handle keeps its address
  CurlTransfer curl{ThrowFtpError, "Não foi possível iniciar o cliente FTP."};
};

FtpClient::FtpClient() = default;
FtpClient::~FtpClient() = default;

void FtpClient::Configure(const FtpSettings& settings, const FtpTlsSettings& tls) {
  const bool same = settings.server == settings_.server && settings.user == settings_.user &&
                    settings.password == settings_.password &&
                    settings.passive == settings_.passive &&
                    settings.silenceLimit == settings_.silenceLimit &&
                    settings.maxBytesPerSecond == settings_.maxBytesPerSecond && tls == tls_;
  if (!same) Disconnect();
  settings_ = settings;
  tls_ = tls;
  notices_.clear();  // an earlier run's, never taken: of no use now
  tlsSeen_ = handle_ && handle_->check.TlsStarted();
  plainWarned_ = false;
  // A plain connection kept from the last run serves this one: it is told too.
  if (handle_ && !tlsSeen_) WarnPlainSession();
}

void FtpClient::WarnPlainSession() {
  if (tls_.mode != FtpTlsMode::kAuto || plainWarned_) return;
  plainWarned_ = true;
  notices_.push_back("{warning} O servidor FTP " + std::string(text::TrimBlanks(settings_.server)) +
                     " não oferece TLS: usuário e senha seguem sem criptografia");
}

std::vector<std::string> FtpClient::TakeNotices() {
  if (handle_) TakeCheckNotices();
  return std::exchange(notices_, {});
}

void FtpClient::TakeCheckNotices() {
  for (std::string& notice : handle_->check.TakeNotices()) notices_.push_back(std::move(notice));
}

std::string FtpClient::TlsRefusedAgain() const {
  return "O servidor FTP " + std::string(text::TrimBlanks(settings_.server)) +
         " deixou de oferecer o TLS que ofereceu antes nesta execução:"
         " usuário e senha não foram enviados";
}

std::unique_ptr<FtpClient::Handle> FtpClient::LogInAfresh(int& code, std::string& message) {
  const auto [host, port] = SplitServer(settings_.server);
  const std::string shown(text::TrimBlanks(settings_.server));
  const FtpTlsMode mode = tls_.mode;
  auto handle = std::make_unique<Handle>(FtpPeerCheck(tls_, host, port, shown));
  // A server pinned or remembered with its key spoke TLS before: it gets no plain
  // session now either.
  const std::string knownName = "ftp://" + host + ":" + port;
  bool knownTls = false;
  if (mode == FtpTlsMode::kAuto && !tlsSeen_) {
    knownTls =
        !tls_.pin.empty() || (!tls_.knownServersFile.empty() &&
                              KnownServers(tls_.knownServersFile).KeyOf(knownName).has_value());
  }
  // Auto asks for TLS as Required does; only a server that turns down AUTH, on a
  // first login that never saw TLS, gets today's plain session, on a connection of
  // its own. A handle that logged in over TLS thus stays TLS or nothing.
  SetTls(handle->curl, mode == FtpTlsMode::kOff ? CURLUSESSL_NONE : CURLUSESSL_ALL, handle->check);
  CURLcode rc = LogIn(handle->curl, settings_, message);
  const bool mayGoPlain = mode == FtpTlsMode::kAuto && !tlsSeen_ && !knownTls;
  if (rc == CURLE_USE_SSL_FAILED && mayGoPlain && !handle->check.TlsStarted() &&
      handle->check.Failure().empty()) {
    handle = std::make_unique<Handle>(FtpPeerCheck(tls_, host, port, shown));
    SetTls(handle->curl, CURLUSESSL_NONE, handle->check);
    message.clear();
    rc = LogIn(handle->curl, settings_, message);
  }
  for (std::string& notice : handle->check.TakeNotices()) notices_.push_back(std::move(notice));
  // A server that took AUTH TLS once is held to TLS for the rest of the run, even
  // when this handshake failed.
  if (handle->check.TlsStarted()) tlsSeen_ = true;
  code = rc;
  if (rc != CURLE_OK) {
    if (!handle->check.Failure().empty()) {
      message = handle->check.Failure();
    } else if (rc == CURLE_USE_SSL_FAILED) {
      message = handle->check.TlsStarted()
                    ? "O servidor FTP " + shown + " recusou proteger as transferências (PROT P)"
                : mode == FtpTlsMode::kRequired
                    ? "O servidor FTP " + shown + " não oferece TLS (FTP_TLS=Required)"
                : knownTls && !tls_.pin.empty()
                    ? "O servidor FTP " + shown + " não oferece TLS (FTP_TLS_PIN)"
                : knownTls
                    ? "O servidor FTP " + shown + " deixou de oferecer TLS: apague a linha de " +
                          knownName + " em " + tls_.knownServersFile.string() +
                          " para aceitar a conexão sem TLS"
                    : TlsRefusedAgain();
    }
    return nullptr;
  }
  if (!handle->check.TlsStarted()) WarnPlainSession();
  return handle;
}

void FtpClient::SetRetryPolicy(const FtpRetryPolicy& policy) { retryPolicy_ = policy; }

void FtpClient::Connect() {
  Disconnect();
  int code = 0;
  std::string message;
  auto handle = LogInAfresh(code, message);
  if (!handle) throw FtpError(message);
  handle_ = std::move(handle);
}

bool FtpClient::Connected() const { return handle_ != nullptr; }

void FtpClient::Disconnect() noexcept { handle_.reset(); }

std::int64_t FtpClient::Size(const std::string& remotePath) {
  if (!handle_) Connect();
  CurlTransfer& curl = handle_->curl;
  curl.Set(CURLOPT_URL, FtpUrl(settings_.server, remotePath).c_str());
  curl.Set(CURLOPT_NOBODY, 1L);
  // Even without a body libcurl writes header-like lines; they are not wanted.
  curl.Set(CURLOPT_WRITEFUNCTION, Discard);
  curl.Set(CURLOPT_NOPROGRESS, 1L);

  std::string message;
  const CURLcode rc = curl.Perform(message);
  TakeCheckNotices();
  if (rc == CURLE_REMOTE_FILE_NOT_FOUND) return -1;
  if (!handle_->check.Failure().empty()) throw FtpError(handle_->check.Failure());
  if (rc == CURLE_USE_SSL_FAILED) throw FtpError(TlsRefusedAgain());
  if (rc != CURLE_OK) throw FtpError(message);
  // -1 also when the server refused SIZE: libcurl then knows no length.
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    return -1;
  return static_cast<std::int64_t>(length);
}

FtpFileStamp FtpClient::Stamp(const std::string& remotePath) {
  if (!handle_) Connect();
  FtpFileStamp stamp;
  std::string message;
  const CURLcode rc = AskStamp(handle_->curl, FtpUrl(settings_.server, remotePath), stamp, message);
  TakeCheckNotices();
  if (rc == CURLE_REMOTE_FILE_NOT_FOUND) return {};
  if (!handle_->check.Failure().empty()) throw FtpError(handle_->check.Failure());
  if (rc == CURLE_USE_SSL_FAILED) throw FtpError(TlsRefusedAgain());
  if (rc != CURLE_OK) throw FtpError(message);
  return stamp;
}

void FtpClient::Download(const std::string& remotePath, const std::filesystem::path& localFile,
                         const Progress& progress, const RetryNotice& onRetry,
                         const FtpDownloadStart& start) {
  if (!handle_) Connect();
  const std::string url = FtpUrl(settings_.server, remotePath);
  const int attempts = static_cast<int>(retryPolicy_.pauses.size());
  DownloadSink sink;
  sink.path = localFile;
  sink.beforeFirstByte = &start.beforeFirstByte;
  ReceiveCap cap(settings_.maxBytesPerSecond);
  if (cap.Rate() > 0) sink.cap = &cap;
  // The file as the server had it when the request that began the local file
  // asked; a retry continues only a file the server still has the same.
  FtpFileStamp begun;
  if (start.continueFrom > 0) {
    if (!sink.Continue(start.continueFrom)) throw FtpError(sink.error);
    begun = start.stamp;
  }
  std::string failure;  // the last break
  const std::chrono::seconds stallTimeout{
      StallSeconds(retryPolicy_.stallTimeout, settings_.silenceLimit)};

  for (int retry = 0;; ++retry) {
    if (retry > 0) {
      // Whatever is left of the old connections goes; a stalled transfer ends here.
      Disconnect();
      if (!sink.Flush()) throw FtpError(sink.error);
      PauseBeforeRetry(retryPolicy_.pauses[static_cast<std::size_t>(retry - 1)], progress,
                       sink.size, begun.size > 0 ? begun.size : 0);
      int code = 0;
      std::string message;
      auto handle = LogInAfresh(code, message);
      auto rc = static_cast<CURLcode>(code);
      FtpFileStamp now;
      if (handle) {
        handle_ = std::move(handle);
        if (sink.size > 0) rc = AskStamp(handle_->curl, url, now, message);
      }
      if (rc != CURLE_OK) {
        if (!BrokenLink(rc)) throw FtpError(message);
        failure = message;
        if (retry == attempts) throw FtpError(failure);
        continue;
      }
      const bool changed = sink.size > 0 && !now.SameAs(begun);
      if (changed && !sink.Restart()) throw FtpError(sink.error);
      if (onRetry) onRetry({retry, attempts, sink.size, changed, failure});
    }

    std::int64_t offset = sink.size;
    // When continuing, the file's size is known and unchanged: it is the total.
    TransferOutcome outcome = Retrieve(handle_->curl, url, sink, offset > 0 ? begun.size : 0,
                                       progress, stallTimeout, settings_.silenceLimit);
    if (outcome.rc == CURLE_FTP_COULDNT_USE_REST && offset > 0) {
      // A server that cannot go on from a byte sends the file whole, at once: this
      // is no new break, and costs no retry.
      if (!sink.Restart()) throw FtpError(sink.error);
      if (onRetry) onRetry({retry, attempts, 0, false, outcome.message, true});
      offset = 0;
      outcome =
          Retrieve(handle_->curl, url, sink, 0, progress, stallTimeout, settings_.silenceLimit);
    }
    if (offset == 0) begun = outcome.stamp;
    TakeCheckNotices();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (outcome.canceled) throw FtpTransferCanceled(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
    // A data connection whose certificate is not trusted is no broken link.
    if (!handle_->check.Failure().empty()) throw FtpError(handle_->check.Failure());
    if (outcome.rc == CURLE_USE_SSL_FAILED) throw FtpError(TlsRefusedAgain());
    if (outcome.rc == CURLE_OK) break;
    if (outcome.rc == CURLE_ABORTED_BY_CALLBACK && !outcome.stalled)
      throw FtpTransferCanceled(outcome.message);
    if (outcome.rc == CURLE_WRITE_ERROR && !sink.error.empty()) throw FtpError(sink.error);
    if (!outcome.stalled && !BrokenLink(outcome.rc)) throw FtpError(outcome.message);
    failure = outcome.stalled ? "Nenhum byte recebido em " + std::to_string(stallTimeout.count()) +
                                    " s: transferência parada."
                              : outcome.message;
    if (retry == attempts) throw FtpError(failure);
  }
  if (!sink.Finish()) throw FtpError(sink.error);
}
