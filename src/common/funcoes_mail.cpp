// The mail sender: one HTML message per call over libcurl's SMTP.
//
// Layout on the wire: a message with nothing but the HTML text is a single
// "text/html" part, built here. With embedded images or attached files, the message
// is built with curl_mime, whose top level is always "multipart/mixed": the HTML text
// and its embedded images go together into one "multipart/related" part (so that
// mail readers show the images inside the text, not as attachments), and each
// attached file follows as a part of its own.

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/curl_handles.h"
#include "common/funcoes.h"
#include "common/mail_header.h"
#include "common/path_parts.h"
#include "common/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr const char* kReceiptDisplayName = "Confirmação de recebimento do e-email";
// Names a CA file (PEM) trusted in addition to the system's roots.
constexpr const char* kExtraCaVariable = "SINCRONIZADOR_CA_FILE";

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
    if (!grown) throw std::runtime_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

void EnsureCurlInitialised() {
  const CURLcode rc = CurlGlobalInit();
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

void Check(CURLcode rc) {
  if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

template <typename T>
void Set(CURL* curl, CURLoption option, T value) {
  Check(curl_easy_setopt(curl, option, value));
}

// Header text and address lists (common/mail_header.h).
using mail::EncodeHeaderText;
using mail::FormatMailbox;
using mail::FormatMailboxes;
using mail::IsPlainAscii;
using mail::Mailbox;
using mail::OneLine;
using mail::ParseAddressList;
using mail::Trim;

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

std::string MessageId(const std::string& login) {
  std::random_device random;
  char unique[64];
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  std::snprintf(unique, sizeof unique, "%llx.%08x%08x", static_cast<unsigned long long>(ticks),
                random(), random());
  std::string domain = "localhost";
  const std::size_t at = login.rfind('@');
  if (at != std::string::npos && at + 1 < login.size()) {
    const std::string candidate = login.substr(at + 1);
    bool usable = true;
    for (const char c : candidate) {
      const auto u = static_cast<unsigned char>(c);
      if (!(std::isalnum(u) || c == '.' || c == '-')) usable = false;
    }
    if (usable) domain = candidate;
  }
  return "<" + std::string(unique) + "@" + domain + ">";
}

// --- attachment list ---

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

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

struct Attachments {
  std::vector<std::string> images;  // embedded, referred to by Content-ID
  std::vector<std::string> files;   // attached
};

// Entries separated by ";", each trimmed; "!" marks an embedded image; missing
// files are skipped; an empty entry (or "!" alone) ends the walk.
Attachments WalkAttachmentList(const std::string& list) {
  Attachments out;
  for (std::int32_t i = 0;; ++i) {
    const std::string entry = text::TrimControl(TFuncoes::SubString(list, ";", i));
    if (entry.empty()) break;
    if (entry.front() == '!') {
      const std::string image = entry.substr(1);
      if (image.empty()) break;
      if (FileExists(image)) out.images.push_back(image);
    } else if (FileExists(entry)) {
      out.files.push_back(entry);
    }
  }
  return out;
}

// --- message ---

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
  if (!part) throw std::runtime_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  return part;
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

MimeBody BuildMime(CURL* curl, const std::string& html, const Attachments& attachments) {
  MimeBody body;
  body.root.reset(curl_mime_init(curl));
  if (!body.root) throw std::runtime_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  if (attachments.images.empty()) {
    AddHtmlPart(body.root.get(), html);
  } else {
    MimeHandle related(curl_mime_init(curl));
    if (!related) throw std::runtime_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    AddHtmlPart(related.get(), html);
    for (const std::string& image : attachments.images) {
      body.partHeaders.push_back(std::make_unique<StringList>());
      AddImagePart(related.get(), image, *body.partHeaders.back());
    }
    curl_mimepart* part = AddPart(body.root.get());
    Check(curl_mime_subparts(part, related.get()));
    related.release();  // the part owns it now
    Check(curl_mime_type(part, "multipart/related; type=\"text/html\""));
  }
  for (const std::string& file : attachments.files) AddFilePart(body.root.get(), file);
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

bool IsRefusal(const std::string& reply) {
  return reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') &&
         std::isdigit(static_cast<unsigned char>(reply[1])) &&
         std::isdigit(static_cast<unsigned char>(reply[2]));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Não foi possível ler o arquivo " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The system's trusted roots, plus the CA file named by SINCRONIZADOR_CA_FILE when
// that is set. libcurl takes a single CA bundle, so the two go to it together, in
// memory; the system's certificate folder, when libcurl has one, still counts too.
void TrustExtraCa(CURL* curl) {
  const char* extra = std::getenv(kExtraCaVariable);
  if (!extra || !*extra) return;  // the system's roots alone: libcurl's default
  std::string bundle;
  char* systemBundle = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle &&
      FileExists(systemBundle)) {
    bundle = ReadWholeFile(systemBundle) + "\n";
  }
  bundle += ReadWholeFile(extra);
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
  Set(curl, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace

std::uint16_t TFuncoes::SmtpPortInUse(std::int32_t smtpPorta, bool AUsaSSL) {
  const auto port = static_cast<std::uint16_t>(smtpPorta);  // as a 16-bit port number
  return AUsaSSL && port == 25 ? 465 : port;
}

bool TFuncoes::Enviar_Email_Indy(const std::string& EmailPara, const std::string& EmailDeQuem,
                                 const std::string& NomeDeQuem, const std::string& Assunto,
                                 const std::string& Mensagem, const std::string& Arquivos,
                                 bool ConfirmarRecebimento, const std::string& Smtp,
                                 std::int32_t smtpPorta, const std::string& ContaLogin,
                                 const std::string& ContaPass, bool AUsaSSL) {
  EnsureCurlInitialised();
  CurlEasyHandle curl(curl_easy_init());
  if (!curl) throw std::runtime_error(curl_easy_strerror(CURLE_FAILED_INIT));

  // Headers of the message.
  const std::string login = OneLine(Trim(ContaLogin));
  const std::vector<Mailbox> to = ParseAddressList(EmailPara);
  const std::vector<Mailbox> replyTo = ParseAddressList(EmailDeQuem);
  std::vector<std::string> headers = {
      "Date: " + DateHeader(),
      "Message-ID: " + MessageId(login),
      "From: " + FormatMailbox({OneLine(NomeDeQuem), login}),
  };
  if (!replyTo.empty()) headers.push_back("Reply-To: " + FormatMailboxes(replyTo));
  headers.push_back("To: " + FormatMailboxes(to));
  headers.push_back("Subject: " + EncodeHeaderText(Assunto));
  if (ConfirmarRecebimento && !replyTo.empty()) {
    const std::string receipt = FormatMailbox({kReceiptDisplayName, replyTo.front().address});
    headers.push_back("Disposition-Notification-To: " + receipt);
    headers.push_back("Return-Receipt-To: " + receipt);
  }

  // Body: one HTML part, or MIME parts when there is anything besides it.
  const Attachments attachments = WalkAttachmentList(Arquivos);
  const bool singlePart = attachments.images.empty() && attachments.files.empty();
  Upload upload;
  MimeBody mime;
  StringList topHeaders;
  if (singlePart) {
    upload.data = BuildSinglePart(headers, Mensagem);
    Set(curl.get(), CURLOPT_UPLOAD, 1L);
    Set(curl.get(), CURLOPT_READFUNCTION, ReadUpload);
    Set(curl.get(), CURLOPT_READDATA, &upload);
    Set(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  } else {
    for (const std::string& header : headers) topHeaders.Append(header);
    mime = BuildMime(curl.get(), Mensagem, attachments);
    Set(curl.get(), CURLOPT_HTTPHEADER, topHeaders.get());
    Set(curl.get(), CURLOPT_MIMEPOST, mime.root.get());
  }

  // Envelope.
  StringList recipients;
  for (const Mailbox& box : to) recipients.Append("<" + box.address + ">");
  Set(curl.get(), CURLOPT_MAIL_FROM, ("<" + login + ">").c_str());
  Set(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());

  // Server: implicit TLS from the first byte with "smtps", plain "smtp" otherwise
  // (STARTTLS never asked for). A URL object keeps the host a host.
  CurlUrlHandle url(curl_url());
  if (!url) throw std::runtime_error(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  std::string host = Smtp;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string port = std::to_string(SmtpPortInUse(smtpPorta, AUsaSSL));
  for (const auto& [what, value] :
       {std::pair{CURLUPART_SCHEME, std::string(AUsaSSL ? "smtps" : "smtp")},
        std::pair{CURLUPART_HOST, host}, std::pair{CURLUPART_PORT, port}}) {
    const CURLUcode rc = curl_url_set(url.get(), what, value.c_str(), 0);
    if (rc != CURLUE_OK) throw std::runtime_error(curl_url_strerror(rc));
  }
  Set(curl.get(), CURLOPT_CURLU, url.get());
  Set(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
  if (AUsaSSL) {
    Set(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    Set(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    TrustExtraCa(curl.get());
  }
  Set(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  Set(curl.get(), CURLOPT_NOSIGNAL, 1L);

  // AUTH LOGIN, and no other mechanism, when there is a user name.
  const bool withLogin = !login.empty();
  if (withLogin) {
    Set(curl.get(), CURLOPT_USERNAME, login.c_str());
    Set(curl.get(), CURLOPT_PASSWORD, ContaPass.c_str());
    Set(curl.get(), CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
  }

  Trace trace;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  Set(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer.data());
  Set(curl.get(), CURLOPT_DEBUGFUNCTION, TraceProtocol);
  Set(curl.get(), CURLOPT_DEBUGDATA, &trace);
  Set(curl.get(), CURLOPT_VERBOSE, 1L);

  CURLcode rc = curl_easy_perform(curl.get());
  if (rc == CURLE_LOGIN_DENIED && withLogin && !trace.authSent) {
    // The server lists authentication, but not LOGIN: libcurl stopped before any
    // command beyond EHLO, so nothing was sent. Send without authenticating.
    Set(curl.get(), CURLOPT_USERNAME, static_cast<const char*>(nullptr));
    Set(curl.get(), CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
    Set(curl.get(), CURLOPT_LOGIN_OPTIONS, static_cast<const char*>(nullptr));
    trace = Trace{};
    upload.offset = 0;
    errorBuffer.fill('\0');
    rc = curl_easy_perform(curl.get());
  }
  if (rc != CURLE_OK) {
    std::string message = errorBuffer[0] != '\0' ? errorBuffer.data() : curl_easy_strerror(rc);
    // libcurl names only the code of a refusal; the server's own text says why.
    if (IsRefusal(trace.lastReply)) message += " (" + trace.lastReply + ")";
    throw std::runtime_error(message);
  }
  return true;
}
