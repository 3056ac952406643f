// The catalogue's text codecs: the 5-bit codec (the FTP password) and the URL-safe
// Base64. Decoding any text must not fail; encoding then decoding any text of code
// points up to U+00FF gives it back.

#include <cstdint>
#include <string>

#include "common/funcoes.h"
#include "common/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TFuncoes::ConvertBase31String(bytes);
  TFuncoes::DecoderBase64(bytes);

  // Each byte as the character with that code: every text the codecs promise to keep.
  std::string latin1;
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
    } else {
      latin1 += static_cast<char>(0xC0 | c >> 6);
      latin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (TFuncoes::DecoderBase64(TFuncoes::EncoderBase64(latin1)) != latin1) __builtin_trap();
  const std::string back = TFuncoes::ConvertBase31String(TFuncoes::ConvertStringBase31(latin1));
  if (back != latin1) __builtin_trap();
  if (!text::IsValidUtf8(back)) __builtin_trap();
  return 0;
}
