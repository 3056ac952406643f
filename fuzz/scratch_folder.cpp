/*
 * Puts a fuzz target's bytes on disk unchanged, through a binary stream.
 */
#include "scratch_folder.h"

#include <fstream>

void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open leaves failbit set, so this one check catches it too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
