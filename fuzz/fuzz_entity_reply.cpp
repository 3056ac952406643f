// The parent server's reply to the entity query, turned into the entity list. The
// caller takes any std::exception as the step's failure; nothing else may escape.

#include <cstdint>
#include <exception>
#include <string>

#include "sync/entity_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::string codes =
        EntityCodesOfReply(std::string(reinterpret_cast<const char*>(data), size));
    // The list goes into the catalogue's selection as text: it is never empty.
    if (codes.empty()) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
