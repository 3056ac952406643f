#pragma once
// The room a step of a run needs before it writes into an entity's folder: what it
// will write there, plus a reserve that the run always leaves free, because the
// live databases of the Firebird server may share that file system. A step that
// does not fit fails its archive before it writes anything.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

/// The bytes the run leaves free on a file system of `total` bytes: MIN_FREE_MB
/// megabytes (2048 when it is not a whole number), or 5 % of the file system when
/// that is less.
std::uint64_t ReserveBytes(const std::string& MIN_FREE_MB, std::uint64_t total);

/// The restored database's size, guessed from its backup's: a restore rebuilds the
/// indexes that a backup leaves out.
std::uint64_t RestoredSizeOf(std::uint64_t backupBytes);

/// The writes this process has in progress, so that a step on one thread counts
/// what a step on another is still to write on the same file system (an
/// overlapped run downloads beside an archive turn). Thread-safe.
class DiskWrites {
 public:
  /// One write in progress; it ends when the object goes.
  class Entry {
   public:
    Entry(DiskWrites& owner, std::size_t id) : owner_(&owner), id_(id) {}
    ~Entry();
    Entry(Entry&& other) noexcept : owner_(other.owner_), id_(other.id_) { other.owner_ = nullptr; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;

    /// The file, or the folder with everything below it, that the write fills:
    /// until it is named, none of its bytes count as written.
    void WritesInto(const std::filesystem::path& target);

   private:
    DiskWrites* owner_;
    std::size_t id_;
  };

  static DiskWrites& OfThisProcess();

  /// A step that will write about `bytes` on the file system `device`.
  [[nodiscard]] Entry Expect(std::uint64_t device, std::uint64_t bytes);

  /// What the writes in progress on the file system `device` are still to write:
  /// for each, its bytes less what its target already holds.
  std::uint64_t StillToWrite(std::uint64_t device) const;

 private:
  struct Write {
    std::size_t id;
    std::uint64_t device;
    std::filesystem::path target;
    std::uint64_t bytes;
  };
  void End(std::size_t id);
  void Track(std::size_t id, const std::filesystem::path& target);

  mutable std::mutex mutex_;
  std::vector<Write> writes_;
  std::size_t nextId_ = 0;
};

/// Makes sure that the file system of the existing folder `folder` (P) has room for
/// `needed` bytes that a step writes there for `archive` (A), plus the reserve of
/// ReserveBytes, plus what other writes of this process are still to write there,
/// and counts the step among those writes until the returned entry goes (the test
/// and the count are one step for every thread). `freed`: bytes the step deletes
/// there before it writes. Throws std::runtime_error("Espaço insuficiente em P para
/// A: são necessários N MB, livres M MB (reserva R MB)") when the step does not fit,
/// where M counts `freed` and leaves out what the other writes will take; and with
/// the system's text when the file system cannot be asked.
[[nodiscard]] DiskWrites::Entry RequireRoom(const std::string& folder, const std::string& archive,
                                            std::uint64_t needed, const std::string& MIN_FREE_MB,
                                            std::uint64_t freed = 0);
