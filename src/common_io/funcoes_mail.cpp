// The mail sender of TFuncoes: its arguments become one message for the SMTP
// client (platform/net/smtp_client.h).

#include "common_io/funcoes_mail.h"

#include <filesystem>
#include <string>

#include "common/funcoes.h"
#include "common/mail_header.h"
#include "common/text_encoding.h"
#include "platform/net/smtp_client.h"

namespace {

constexpr const char* kReceiptDisplayName = "Confirmação de recebimento do e-email";

// The error_code overload makes a missing path or a failed lookup come back as false instead of a
// thrown exception. A directory is false too, so only regular files reach the message.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// Entries separated by ";", each trimmed; "!" marks an embedded image; missing
// files are skipped; an empty entry (or "!" alone) ends the walk.
void WalkAttachmentList(const std::string& list, MailMessage& message) {
  // The loop has no bound of its own: the first entry that is empty after trimming is its only
  // normal end, so "a.pdf; ;b.pdf" attaches a.pdf and never looks at b.pdf.
  for (std::int32_t i = 0;; ++i) {
    const std::string entry = text::TrimControl(TFuncoes::SubString(list, ";", i));
    if (entry.empty()) break;
    if (entry.front() == '!') {
      // The entry was trimmed before the "!" was removed, so a space right after the mark stays
      // part of the file name that is looked up.
      const std::string image = entry.substr(1);
      if (image.empty()) break;
      if (FileExists(image)) message.embeddedImages.push_back(image);
    } else if (FileExists(entry)) {
      message.attachedFiles.push_back(entry);
    }
  }
}

}  // namespace

std::uint16_t TFuncoes::SmtpPortInUse(std::int32_t smtpPorta, bool AUsaSSL) {
  // The cast keeps the value modulo 65536, and the comparison with 25 sees the result: 65561
  // becomes 25, and then 465 with TLS.
  const auto port = static_cast<std::uint16_t>(smtpPorta);  // as a 16-bit port number
  return AUsaSSL && port == 25 ? 465 : port;
}

bool TFuncoes::Enviar_Email_Indy(const std::string& EmailPara, const std::string& EmailDeQuem,
                                 const std::string& NomeDeQuem, const std::string& Assunto,
                                 const std::string& Mensagem, const std::string& Arquivos,
                                 bool ConfirmarRecebimento, const std::string& Smtp,
                                 std::int32_t smtpPorta, const std::string& ContaLogin,
                                 const std::string& ContaPass, bool AUsaSSL,
                                 std::chrono::milliseconds silenceLimit,
                                 const std::string& caFile) {
  MailMessage message;
  message.server = Smtp;
  message.port = SmtpPortInUse(smtpPorta, AUsaSSL);
  message.implicitTls = AUsaSSL;
  message.extraCaFile = caFile;
  // The cleaned login serves twice, as the SMTP user and as the From address, while the password
  // is passed on unchanged.
  const std::string login = mail::OneLine(mail::Trim(ContaLogin));
  message.user = login;
  message.password = ContaPass;
  message.silenceLimit = silenceLimit;

  message.from = {mail::OneLine(NomeDeQuem), login};
  message.replyTo = mail::ParseAddressList(EmailDeQuem);
  message.to = mail::ParseAddressList(EmailPara);
  // This needs replyTo filled first. Without an address there the request is dropped silently, and
  // with several only the first gets the receipt.
  if (ConfirmarRecebimento && !message.replyTo.empty()) {
    message.readReceiptTo = mail::Mailbox{kReceiptDisplayName, message.replyTo.front().address};
  }
  message.subject = Assunto;
  message.html = Mensagem;
  WalkAttachmentList(Arquivos, message);

  // Failure leaves this function as an exception, so a caller never sees false.
  SendMail(message);
  return true;
}
