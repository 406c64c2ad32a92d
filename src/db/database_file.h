// A database file as bytes, for the rare work that no connection can do:
// keeping the bytes of a workspace file that no longer opens, with its
// journal or WAL, and putting another file in its place. SQLite's own lock
// keeps every connection out meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "base/error.h"

namespace velmar::db {

// The exclusive lock that a connection holds while it commits, taken through
// SQLite's own file layer: while it is held no connection, of this program or
// of another, reads or writes the file, and it is not taken while another
// connection has the file in a transaction or open in WAL mode. The file is
// never read as a database, so it need not be one. Released on destruction.
class FileLock {
 public:
  // Takes the lock on the existing file `path`, trying again for the busy
  // time-out (busy_timeout_ms) while others hold theirs, then failing with
  // "database is locked" (kind busy), as it does when the file lost the name
  // `path` to another while this waited. Other failures carry SQLite's text.
  static Result<FileLock> take(const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // The file's size, and its bytes from `offset` on into `into` (which must
  // lie within the size). Read through the lock's own descriptor: closing any
  // other descriptor of the file would drop this process's locks on it.
  Result<std::uint64_t> size();
  Status read(std::uint64_t offset, std::span<char> into);

  struct Held;

 private:
  explicit FileLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The flock of a workspace's own folder (the folder that holds the workspace
// file alone), through which the instances of this program agree on when the
// file may lose its name: every command holds it shared from before it opens
// the workspace file until its connection is closed, and a restore that puts
// another file in that file's place holds it exclusive meanwhile. So no
// connection of any instance is open on the old file once it is replaced,
// and none opens it between the steps of such a replacement. Programs of
// other makers do not take it; SQLite's own lock (FileLock) keeps them out.
// Released on destruction.
class FolderLock {
 public:
  enum class Mode { shared, exclusive };

  // Takes the lock on the folder `folder` as `mode` asks, trying again for
  // the busy time-out (busy_timeout_ms) while another holds one in the way,
  // then failing with "database is locked" (kind busy). The lock is taken on
  // the folder that has the name once it is held: a folder that lost the
  // name meanwhile (a restore swapped another into its place) is let go and
  // the new one is tried. For a shared lock, a missing folder is created
  // (0700, as its parent where that is missing too). Other failures carry
  // the file system's text.
  static Result<FolderLock> take(const std::filesystem::path& folder, Mode mode);

  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

  // Lets the lock go before destruction.
  void release();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The files SQLite keeps beside a database: a rollback journal, a WAL and
// the WAL's shared-memory index.
inline constexpr const char* kJournalSuffix = "-journal";
inline constexpr const char* kWalSuffix = "-wal";
inline constexpr const char* kShmSuffix = "-shm";

// True when a journal that SQLite would play back, or a WAL, lies beside
// `file`: the first connection to open the file applies it, changing the
// file's bytes before anything can keep them.
bool has_journal_or_wal(const std::filesystem::path& file);

// True when the header of `file` puts it in WAL mode. SQLite's copy into a
// connection cannot change the page size of such a file.
bool in_wal_mode(const std::filesystem::path& file);

}  // namespace velmar::db
