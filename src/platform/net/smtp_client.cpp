#include "platform/net/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string_view>

#include "common/base64.h"
#include "common/path_parts.h"
#include "common/text_encoding.h"
#include "platform/net/curl_transfer.h"

namespace {

using mail::Mailbox;
using mail::OneLine;

void ThrowSmtpError(const std::string& message) { throw SmtpError(message); }

constexpr std::chrono::seconds kStallLimit{120};

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using MimeHandle = std::unique_ptr<curl_mime, MimeDeleter>;

/// A curl_slist that frees itself.
class StringList {
 public:
  StringList() = default;
  ~StringList() { curl_slist_free_all(list_); }
  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  void Append(const std::string& item) {
    curl_slist* grown = curl_slist_append(list_, item.c_str());
    if (!grown) throw SmtpError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

void Check(CURLcode rc) {
  if (rc != CURLE_OK) throw SmtpError(curl_easy_strerror(rc));
}

// --- headers ---

// RFC 5322 date in local time, e.g. "Tue, 05 Mar 2024 07:08:09 -0300".
std::string DateHeader() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const long offset = local.tm_gmtoff / 60;
  const long absOffset = offset < 0 ? -offset : offset;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', absOffset / 60,
                absOffset % 60);
  return buffer;
}

// A unique id in the sender's domain, when that is usable as one.
std::string MessageId(const std::string& sender) {
  std::random_device random;
  char unique[64];
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  std::snprintf(unique, sizeof unique, "%llx.%08x%08x", static_cast<unsigned long long>(ticks),
                random(), random());
  std::string domain = "localhost";
  const std::size_t at = sender.rfind('@');
  if (at != std::string::npos && at + 1 < sender.size()) {
    const std::string candidate = sender.substr(at + 1);
    bool usable = true;
    for (const char c : candidate) {
      const auto u = static_cast<unsigned char>(c);
      if (!(std::isalnum(u) || c == '.' || c == '-')) usable = false;
    }
    if (usable) domain = candidate;
  }
  return "<" + std::string(unique) + "@" + domain + ">";
}

std::vector<std::string> Headers(const MailMessage& m) {
  std::vector<std::string> headers = {
      "Date: " + DateHeader(),
      "Message-ID: " + MessageId(m.from.address),
      "From: " + mail::FormatMailbox(m.from),
  };
  if (!m.replyTo.empty()) headers.push_back("Reply-To: " + mail::FormatMailboxes(m.replyTo));
  headers.push_back("To: " + mail::FormatMailboxes(m.to));
  headers.push_back("Subject: " + mail::EncodeHeaderText(m.subject));
  if (m.readReceiptTo) {
    const std::string receipt = mail::FormatMailbox(*m.readReceiptTo);
    headers.push_back("Disposition-Notification-To: " + receipt);
    headers.push_back("Return-Receipt-To: " + receipt);
  }
  return headers;
}

// --- body ---

#ifdef _WIN32
constexpr std::string_view kPathSeparators = "\\/:";
#else
constexpr std::string_view kPathSeparators = "/";
#endif

std::string FileNameOf(const std::string& path) {
  return std::string(SplitAtLastSeparator(path, kPathSeparators).name);
}

// The extension as written, without its point; "" when the name has no point.
std::string ExtensionOf(const std::string& path) {
  const std::string name = FileNameOf(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string AttachmentType(const std::string& path) {
  struct Entry {
    const char* extension;
    const char* type;
  };
  // The program writes its text files (log, config.ini) as UTF-8.
  static constexpr Entry kTypes[] = {
      {"log", "text/plain; charset=UTF-8"},
      {"txt", "text/plain; charset=UTF-8"},
      {"ini", "text/plain; charset=UTF-8"},
      {"csv", "text/csv; charset=UTF-8"},
      {"htm", "text/html; charset=UTF-8"},
      {"html", "text/html; charset=UTF-8"},
      {"xml", "application/xml"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"rar", "application/vnd.rar"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
  };
  const std::string extension = text::AsciiLower(ExtensionOf(path));
  for (const Entry& entry : kTypes) {
    if (extension == entry.extension) return entry.type;
  }
  return "application/octet-stream";
}

std::string QuotedParameter(const std::string& value) {
  std::string out = "\"";
  for (const char c : OneLine(value)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

curl_mimepart* AddPart(curl_mime* mime) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (!part) throw SmtpError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  return part;
}

MimeHandle NewMime(CURL* curl) {
  MimeHandle mime(curl_mime_init(curl));
  if (!mime) throw SmtpError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  return mime;
}

void AddHtmlPart(curl_mime* mime, const std::string& html) {
  curl_mimepart* part = AddPart(mime);
  Check(curl_mime_data(part, html.data(), html.size()));
  Check(curl_mime_type(part, "text/html; charset=UTF-8"));
  Check(curl_mime_encoder(part, "quoted-printable"));
}

void AddImagePart(curl_mime* mime, const std::string& path, StringList& headers) {
  const std::string name = FileNameOf(path);
  curl_mimepart* part = AddPart(mime);
  Check(curl_mime_filedata(part, path.c_str()));
  Check(curl_mime_type(part, ("image/" + ExtensionOf(path)).c_str()));
  Check(curl_mime_encoder(part, "base64"));
  headers.Append("Content-ID: <" + OneLine(name) + ">");
  headers.Append("Content-Disposition: inline; filename=" + QuotedParameter(name));
  Check(curl_mime_headers(part, headers.get(), 0));  // the list stays ours
}

void AddFilePart(curl_mime* mime, const std::string& path) {
  curl_mimepart* part = AddPart(mime);
  Check(curl_mime_filedata(part, path.c_str()));  // names the part, as an attachment
  Check(curl_mime_type(part, AttachmentType(path).c_str()));
  Check(curl_mime_encoder(part, "base64"));
}

// The message body in MIME form, with the lists that it refers to.
struct MimeBody {
  MimeHandle root;
  std::vector<std::unique_ptr<StringList>> partHeaders;
};

// The HTML text with its embedded images, as one "multipart/related" part of `root`.
void AddRelatedPart(CURL* curl, const MailMessage& m, MimeBody& body) {
  MimeHandle related = NewMime(curl);
  AddHtmlPart(related.get(), m.html);
  for (const std::string& image : m.embeddedImages) {
    body.partHeaders.push_back(std::make_unique<StringList>());
    AddImagePart(related.get(), image, *body.partHeaders.back());
  }
  curl_mimepart* part = AddPart(body.root.get());
  Check(curl_mime_subparts(part, related.get()));
  related.release();  // the part owns it now
  Check(curl_mime_type(part, "multipart/related; type=\"text/html\""));
}

MimeBody BuildMime(CURL* curl, const MailMessage& m) {
  MimeBody body{NewMime(curl), {}};
  if (m.embeddedImages.empty())
    AddHtmlPart(body.root.get(), m.html);
  else
    AddRelatedPart(curl, m, body);
  for (const std::string& file : m.attachedFiles) AddFilePart(body.root.get(), file);
  return body;
}

// A message of one "text/html" part, headers included, ready for the DATA phase.
std::string BuildSinglePart(const std::vector<std::string>& headers, const std::string& html) {
  std::string message;
  for (const std::string& header : headers) message += header + "\r\n";
  message +=
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n";
  const std::string encoded = EncodeBase64(html);
  for (std::size_t pos = 0; pos < encoded.size(); pos += 76) {
    message += encoded.substr(pos, 76) + "\r\n";
  }
  return message;
}

struct Upload {
  std::string data;
  std::size_t offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* userdata) {
  auto* upload = static_cast<Upload*>(userdata);
  const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// --- the conversation ---

// What the conversation showed, taken from libcurl's protocol trace. Only command
// names and the server's replies are looked at: the trace also holds the encoded
// credentials and the message, which are never kept.
struct Trace {
  bool authSent = false;
  bool quitSent = false;
  std::string lastReply;  // the server's last reply line before QUIT
};

int TraceProtocol(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  auto* trace = static_cast<Trace*>(userdata);
  const std::string_view chunk(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    if (chunk.substr(0, 5) == "AUTH ") trace->authSent = true;
    if (chunk.substr(0, 4) == "QUIT") trace->quitSent = true;
  }
  if (type == CURLINFO_HEADER_IN && !trace->quitSent) {
    std::size_t start = 0;
    while (start < chunk.size()) {
      std::size_t end = chunk.find('\n', start);
      if (end == std::string_view::npos) end = chunk.size();
      const std::string line = text::TrimControl(chunk.substr(start, end - start));
      if (!line.empty()) trace->lastReply = line;
      start = end + 1;
    }
  }
  return 0;
}

// Once QUIT is sent nothing more is wanted from the server: after a time-out,
// libcurl would otherwise wait the whole limit again for QUIT's answer.
int EndAfterQuit(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Trace*>(userdata)->quitSent ? 1 : 0;
}

bool IsRefusal(const std::string& reply) {
  return reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') &&
         std::isdigit(static_cast<unsigned char>(reply[1])) &&
         std::isdigit(static_cast<unsigned char>(reply[2]));
}

// Implicit TLS from the first byte with "smtps", plain "smtp" otherwise (STARTTLS
// never asked for). A URL object keeps the host a host.
void SetServer(CurlTransfer& curl, CurlUrlHandle& url, const MailMessage& m) {
  url.reset(curl_url());
  if (!url) throw SmtpError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  std::string host = m.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  for (const auto& [what, value] :
       {std::pair{CURLUPART_SCHEME, std::string(m.implicitTls ? "smtps" : "smtp")},
        std::pair{CURLUPART_HOST, host}, std::pair{CURLUPART_PORT, std::to_string(m.port)}}) {
    const CURLUcode rc = curl_url_set(url.get(), what, value.c_str(), 0);
    if (rc != CURLUE_OK) throw SmtpError(curl_url_strerror(rc));
  }
  curl.Set(CURLOPT_CURLU, url.get());
  curl.Set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  if (m.implicitTls) {
    curl.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    curl.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    curl.TrustCaFile(m.extraCaFile);
  }
  curl.Set(CURLOPT_NOSIGNAL, 1L);
  // A server that stops answering, or stops reading the message's body, would
  // otherwise hold the sending (and the run's end) for good: the response time-out
  // bounds each reply, the low-speed limit the whole transfer, the body included.
  const long silence = StallSeconds(kStallLimit, m.silenceLimit);
  curl.Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, silence);
  curl.GiveUpWhenStalled(silence);
}

// AUTH LOGIN, and no other mechanism; null values send without authentication.
void SetLogin(CurlTransfer& curl, const char* user, const char* password) {
  curl.Set(CURLOPT_USERNAME, user);
  curl.Set(CURLOPT_PASSWORD, password);
  curl.Set(CURLOPT_LOGIN_OPTIONS, user ? "AUTH=LOGIN" : static_cast<const char*>(nullptr));
}

// Everything the conversation needs, alive until it ends.
// Members go in reverse order: the handle first, so that nothing its clean-up
// calls back into (the trace of a closing QUIT) is gone before it.
struct Conversation {
  Trace trace;
  StringList recipients;
  StringList topHeaders;
  MimeBody mime;
  Upload upload;
  CurlUrlHandle url;
  CurlTransfer curl{ThrowSmtpError, curl_easy_strerror(CURLE_FAILED_INIT)};
};

// One "text/html" part, or MIME parts when there is anything besides it.
void SetBody(Conversation& c, const MailMessage& m) {
  const std::vector<std::string> headers = Headers(m);
  if (m.embeddedImages.empty() && m.attachedFiles.empty()) {
    c.upload.data = BuildSinglePart(headers, m.html);
    c.curl.Set(CURLOPT_UPLOAD, 1L);
    c.curl.Set(CURLOPT_READFUNCTION, ReadUpload);
    c.curl.Set(CURLOPT_READDATA, &c.upload);
    c.curl.Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(c.upload.data.size()));
  } else {
    for (const std::string& header : headers) c.topHeaders.Append(header);
    c.mime = BuildMime(c.curl.get(), m);
    c.curl.Set(CURLOPT_HTTPHEADER, c.topHeaders.get());
    c.curl.Set(CURLOPT_MIMEPOST, c.mime.root.get());
  }
}

void SetEnvelope(Conversation& c, const MailMessage& m) {
  for (const Mailbox& box : m.to) c.recipients.Append("<" + box.address + ">");
  c.curl.Set(CURLOPT_MAIL_FROM, ("<" + m.from.address + ">").c_str());
  c.curl.Set(CURLOPT_MAIL_RCPT, c.recipients.get());
}

CURLcode Perform(Conversation& c, std::string& message) {
  c.trace = Trace{};
  c.upload.offset = 0;
  return c.curl.Perform(message);
}

}  // namespace

void SendMail(const MailMessage& m) {
  Conversation c;
  SetBody(c, m);
  SetEnvelope(c, m);
  SetServer(c.curl, c.url, m);
  const bool withLogin = !m.user.empty();
  if (withLogin) SetLogin(c.curl, m.user.c_str(), m.password.c_str());
  c.curl.Set(CURLOPT_DEBUGFUNCTION, TraceProtocol);
  c.curl.Set(CURLOPT_DEBUGDATA, &c.trace);
  c.curl.Set(CURLOPT_VERBOSE, 1L);
  c.curl.Set(CURLOPT_XFERINFOFUNCTION, EndAfterQuit);
  c.curl.Set(CURLOPT_XFERINFODATA, &c.trace);
  c.curl.Set(CURLOPT_NOPROGRESS, 0L);

  std::string message;
  CURLcode rc = Perform(c, message);
  if (rc == CURLE_LOGIN_DENIED && withLogin && !c.trace.authSent) {
    // The server lists authentication, but not LOGIN: libcurl stopped before any
    // command beyond EHLO, so nothing was sent. Send without authenticating.
    SetLogin(c.curl, nullptr, nullptr);
    rc = Perform(c, message);
  }
  if (rc != CURLE_OK) {
    // libcurl names only the code of a refusal; the server's own text says why.
    if (IsRefusal(c.trace.lastReply)) message += " (" + c.trace.lastReply + ")";
    throw SmtpError(message);
  }
}
