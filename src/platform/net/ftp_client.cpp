#include "platform/net/ftp_client.h"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include "common/text_encoding.h"
#include "platform/net/curl_transfer.h"

namespace {

// A request that moves less than one byte a second for this long is given up; so
// is a server that leaves a command unanswered for as long.
constexpr long kStallSeconds = 120;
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

// "ftp://host:port/" followed by the remote path, percent-encoded, so that no
// character of a folder or file name can change what the URL means. The path stays
// as it is given: relative to the login folder, or absolute when it starts with "/".
// Hosts that are not host names or addresses are refused.
std::string FtpUrl(const std::string& server, const std::string& remotePath) {
  std::string host(text::TrimBlanks(server));
  std::string port = "21";
  const auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(':') == colon) {
    port = host.substr(colon + 1);
    host.erase(colon);
  }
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

// The local side of a download: the file is created with the first bytes, so a
// transfer that fails before any data leaves no empty file behind.
struct DownloadSink {
  std::filesystem::path path;
  FileHandle file;
  std::string error;  // why writing failed, when it did

  bool Open() {
#ifdef _WIN32
    file.reset(_wfopen(path.c_str(), L"wbx"));
#else
    file.reset(std::fopen(path.c_str(), "wbx"));  // "x": never over an existing file
#endif
    if (!file) {
      error = "Não foi possível criar o arquivo " + path.string() + ": " +
              std::generic_category().message(errno);
      return false;
    }
    return true;
  }

  bool Write(const char* data, size_t length) {
    if (!file && !Open()) return false;
    if (std::fwrite(data, 1, length, file.get()) != length) {
      error = "Não foi possível gravar o arquivo " + path.string() + ": " +
              std::generic_category().message(errno);
      return false;
    }
    return true;
  }

  // Flushes and closes; an empty download still leaves its (empty) file.
  bool Finish() {
    if (!file && !Open()) return false;
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
      error = "Não foi possível gravar o arquivo " + path.string() + ": " +
              std::generic_category().message(errno);
      return false;
    }
    return true;
  }
};

size_t WriteToSink(char* data, size_t size, size_t count, void* userdata) {
  const size_t length = size * count;
  return static_cast<DownloadSink*>(userdata)->Write(data, length) ? length : 0;
}

// What the progress callback needs. An exception must not cross libcurl's C frames:
// it is kept here, the transfer is ended, and Download throws it afterwards.
struct ProgressRelay {
  const FtpClient::Progress& progress;
  std::exception_ptr error;
};

int ReportProgress(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto& relay = *static_cast<ProgressRelay*>(userdata);
  try {
    const bool goOn =
        relay.progress(static_cast<std::int64_t>(dlnow), static_cast<std::int64_t>(dltotal));
    return goOn ? 0 : 1;
  } catch (...) {
    relay.error = std::current_exception();
    return 1;
  }
}

}  // namespace

struct FtpClient::Handle {
  CurlTransfer curl{ThrowFtpError, "Não foi possível iniciar o cliente FTP."};
};

FtpClient::FtpClient() = default;
FtpClient::~FtpClient() = default;

void FtpClient::Configure(const FtpSettings& settings) {
  const bool same = settings.server == settings_.server && settings.user == settings_.user &&
                    settings.password == settings_.password &&
                    settings.passive == settings_.passive;
  if (!same) Disconnect();
  settings_ = settings;
}

void FtpClient::Connect() {
  Disconnect();
  auto handle = std::make_unique<Handle>();
  CurlTransfer& curl = handle->curl;

  curl.Set(CURLOPT_PROTOCOLS_STR, "ftp");
  curl.Set(CURLOPT_USERNAME, settings_.user.c_str());
  curl.Set(CURLOPT_PASSWORD, settings_.password.c_str());
  curl.Set(CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  // Passive: the client opens the data connection; active ("-": the address of the
  // control connection): the server connects back.
  curl.Set(CURLOPT_FTPPORT, settings_.passive ? nullptr : "-");
  // SIZE and RETR get the whole path, as given, without changing folders first.
  curl.Set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl.Set(CURLOPT_TRANSFERTEXT, 0L);  // image type: byte for byte
  curl.Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, kStallSeconds);
  curl.GiveUpWhenStalled(kStallSeconds);
  // The control connection idles during long transfers; keep-alives stop routers
  // from forgetting it.
  curl.Set(CURLOPT_TCP_KEEPALIVE, 1L);
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  curl.Set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

  // Logging in on the login folder transfers nothing; the connection stays in the
  // handle for the requests that follow.
  curl.Set(CURLOPT_URL, FtpUrl(settings_.server, "").c_str());
  curl.Set(CURLOPT_NOBODY, 1L);
  curl.Set(CURLOPT_WRITEFUNCTION, Discard);
  std::string message;
  if (curl.Perform(message) != CURLE_OK) throw FtpError(message);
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
  if (rc == CURLE_REMOTE_FILE_NOT_FOUND) return -1;
  if (rc != CURLE_OK) throw FtpError(message);
  // -1 also when the server refused SIZE: libcurl then knows no length.
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    return -1;
  return static_cast<std::int64_t>(length);
}

void FtpClient::Download(const std::string& remotePath, const std::filesystem::path& localFile,
                         const Progress& progress) {
  if (!handle_) Connect();
  CurlTransfer& curl = handle_->curl;
  DownloadSink sink{localFile, nullptr, {}};
  ProgressRelay relay{progress, nullptr};
  curl.Set(CURLOPT_URL, FtpUrl(settings_.server, remotePath).c_str());
  curl.Set(CURLOPT_NOBODY, 0L);
  curl.Set(CURLOPT_WRITEFUNCTION, WriteToSink);
  curl.Set(CURLOPT_WRITEDATA, &sink);
  if (progress) {
    curl.Set(CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl.Set(CURLOPT_XFERINFODATA, &relay);
    curl.Set(CURLOPT_NOPROGRESS, 0L);
  } else {
    curl.Set(CURLOPT_NOPROGRESS, 1L);
  }

  std::string message;
  const CURLcode rc = curl.Perform(message);
  // The callbacks point at locals of this call.
  curl.Set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  curl.Set(CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  curl.Set(CURLOPT_NOPROGRESS, 1L);

  if (relay.error) std::rethrow_exception(relay.error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw FtpTransferCanceled(message);
  if (rc == CURLE_WRITE_ERROR && !sink.error.empty()) throw FtpError(sink.error);
  if (rc != CURLE_OK) throw FtpError(message);
  if (!sink.Finish()) throw FtpError(sink.error);
}
