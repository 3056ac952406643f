#pragma once
// Reading the client library's status vector, and writing the short text items of
// its parameter blocks; for the Firebird layer's own sources.

#include <ibase.h>

#include <string>

#include "common/text_encoding.h"
#include "platform/firebird/fb_error.h"

namespace fb {

/// True when the status vector holds an error.
inline bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

/// The messages of the status vector, as the client library words them, joined
/// into one line by " - ".
inline std::string StatusText(const ISC_STATUS* status) {
  std::string text;
  const ISC_STATUS* cursor = status;
  char buffer[1024];
  while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
    if (!text.empty()) text += " - ";
    text += buffer;
  }
  if (text.empty()) text = "Erro desconhecido do Firebird";
  // Messages quote file names and values in whatever form the server had them.
  return text::DecodeUtf8OrCp1252(text);
}

/// Throws FirebirdError with the status vector's messages when it holds an error.
inline void Check(const ISC_STATUS* status) {
  if (Failed(status)) throw FirebirdError(StatusText(status));
}

/// Appends a text item of a connection or service parameter block: the tag, one
/// length byte, the bytes. A value longer than 255 bytes does not fit.
inline void AddShortText(std::string& block, char tag, const std::string& value) {
  if (value.size() > 255) throw FirebirdError("Valor de conexão longo demais");
  block += tag;
  block += static_cast<char>(value.size());
  block += value;
}

}  // namespace fb
