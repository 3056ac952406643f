/*
 * Decides whether a step's bytes fit on a file system, counting the room that steps admitted
 * earlier have yet to fill. RequireRoom reads the free space, subtracts what the process-wide
 * DiskWrites list still expects on that device, and either registers the step or throws. The Entry
 * it returns owns the registration: naming a target lets bytes already on disk be deducted, and
 * destroying the entry removes the row.
 */
#include "sync/disk_reserve.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/text_encoding.h"
#include "common/whole_number.h"
#include "platform/os/free_space.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr std::uint64_t kDefaultReserveMb = 2048;
// Seen in restores of this system's backups; no history of earlier turns is kept
// to learn it from.
constexpr double kRestoreFactor = 1.5;

// Rounds up: 1 byte gives 1 MB, and 1048577 bytes give 2 MB.
std::uint64_t MegabytesUp(std::uint64_t bytes) { return (bytes + kMegabyte - 1) / kMegabyte; }

// What `target` holds on disk now: a file's size, or the files below a folder.
std::uint64_t BytesIn(const fs::path& target) {
  std::error_code ec;
  // Links are not followed, so a target that is itself a symbolic link counts as 0 bytes, as does
  // one not created yet.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(target, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;
  std::uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(target, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`, whose error would end the walk: a file that vanishes meanwhile is just
    // left out of the sum.
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

}  // namespace

std::uint64_t ReserveBytes(const std::string& MIN_FREE_MB, std::uint64_t total) {
  // The upper bound keeps the multiplication below from wrapping; a number beyond it falls back to
  // the default.
  const std::uint64_t megabytes =
      ParseWholeNumber<std::uint64_t>(text::TrimBlanks(MIN_FREE_MB), 0, UINT64_MAX / kMegabyte)
          .value_or(kDefaultReserveMb);
  // With 1 GiB in total, a twentieth is about 51 MB, which wins over 2048 MB.
  return std::min(megabytes * kMegabyte, total / 20);
}

std::uint64_t RestoredSizeOf(std::uint64_t backupBytes) {
  return static_cast<std::uint64_t>(static_cast<double>(backupBytes) * kRestoreFactor);
}

DiskWrites::Entry::~Entry() {
  // A moved-from entry has no owner, so only the last holder ends the write.
  if (owner_) owner_->End(id_);
}

void DiskWrites::Entry::WritesInto(const fs::path& target) {
  if (owner_) owner_->Track(id_, target);
}

DiskWrites& DiskWrites::OfThisProcess() {
  static DiskWrites writes;
  return writes;
}

DiskWrites::Entry DiskWrites::Expect(std::uint64_t device, std::uint64_t bytes) {
  const std::lock_guard lock(mutex_);
  // Numbers are not reused when a write ends, so an entry cannot reach another's row.
  const std::size_t id = nextId_++;
  writes_.push_back({id, device, {}, bytes});
  return Entry(*this, id);
}

void DiskWrites::Track(std::size_t id, const fs::path& target) {
  const std::lock_guard lock(mutex_);
  for (Write& w : writes_) {
    if (w.id == id) w.target = target;
  }
}

void DiskWrites::End(std::size_t id) {
  const std::lock_guard lock(mutex_);
  std::erase_if(writes_, [id](const Write& w) { return w.id == id; });
}

std::uint64_t DiskWrites::StillToWrite(std::uint64_t device) const {
  // Works on a copy, so that walking large folders does not hold up threads that register or end
  // writes.
  std::vector<Write> writes;
  {
    const std::lock_guard lock(mutex_);
    writes = writes_;
  }
  std::uint64_t total = 0;
  for (const Write& w : writes) {
    if (w.device != device) continue;
    const std::uint64_t written = w.target.empty() ? 0 : BytesIn(w.target);
    // The sizes are unsigned: without this test, a file grown past its estimate would wrap to a
    // huge remainder.
    if (written < w.bytes) total += w.bytes - written;
  }
  return total;
}

DiskWrites::Entry RequireRoom(const std::string& folder, const std::string& archive,
                              std::uint64_t needed, const std::string& MIN_FREE_MB,
                              std::uint64_t freed) {
  // Two threads that tested at once would each count the room the other takes.
  static std::mutex testing;
  const std::lock_guard lock(testing);
  DiskWrites& writes = DiskWrites::OfThisProcess();
  const FileSystemSpace space = SpaceOf(fs::path(folder));
  const std::uint64_t others = writes.StillToWrite(space.device);
  const std::uint64_t reserve = ReserveBytes(MIN_FREE_MB, space.total);
  const std::uint64_t room = space.available + freed;
  const std::uint64_t free = room > others ? room - others : 0;
  // Subtracting after the first test avoids the overflow that needed + reserve could have. With 10
  // free and 7 needed, a reserve of 3 fits and 4 does not.
  if (needed <= free && reserve <= free - needed) return writes.Expect(space.device, needed);
  throw std::runtime_error("Espaço insuficiente em " + folder + " para " + archive +
                           ": são necessários " + std::to_string(MegabytesUp(needed)) +
                           " MB, livres " + std::to_string(free / kMegabyte) + " MB (reserva " +
                           std::to_string(MegabytesUp(reserve)) + " MB)");
}
