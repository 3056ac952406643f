// The settings load of config.ini on any bytes, as the program loads it at start.
// The account's key for protected values lives in the scratch folder.

#include <stdlib.h>

#include <cstdint>

#include "scratch_folder.h"
#include "settings/variaveis.h"

namespace {

const ScratchFolder& Folder() {
  static const ScratchFolder folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_CONFIG_HOME", (Folder().path() / "config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TVariaveis settings(Folder().path());
  WriteBytes(settings.ConfigPath(), data, size);
  // The program calls this with nothing around it that would catch: it must not throw.
  settings.Initialize();
  return 0;
}
