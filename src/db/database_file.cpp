#include "db/database_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "db/sqlite.h"
#include "platform/files.h"

namespace velmar::db {

// A file open in SQLite's default file layer, and the name it was opened
// under, which must outlive it.
struct FileLock::Held {
  sqlite3_vfs* vfs = nullptr;
  const char* name = nullptr;  // from sqlite3_create_filename
  std::unique_ptr<char[]> storage;
  bool open = false;

  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage.get()); }

  ~Held() {
    if (open) {
      file()->pMethods->xUnlock(file(), SQLITE_LOCK_NONE);
      file()->pMethods->xClose(file());
    }
    sqlite3_free_filename(name);
  }
};

FileLock::FileLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock::~FileLock() = default;

Result<FileLock> FileLock::take(const std::filesystem::path& path) {
  auto held = std::make_unique<Held>();
  held->vfs = sqlite3_vfs_find(nullptr);
  if (!held->vfs) return fail(sqlite3_errstr(SQLITE_ERROR));
  // The file layer reads a main database's name as one followed by its
  // options: a bare string would be read past its end.
  held->name = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
  if (!held->name) return fail(sqlite3_errstr(SQLITE_NOMEM));
  held->storage = std::make_unique<char[]>(static_cast<std::size_t>(held->vfs->szOsFile));  // zeroed
  int flags = 0;
  int rc = held->vfs->xOpen(held->vfs, held->name, held->file(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &flags);
  if (rc != SQLITE_OK) {
    // A failed open that set its methods still wants its close.
    if (held->file()->pMethods) held->file()->pMethods->xClose(held->file());
    return fail(sqlite3_errstr(rc));
  }
  held->open = true;
  // The steps a committing connection takes, each tried again while another
  // connection holds a lock in its way.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms());
  for (int level : {SQLITE_LOCK_SHARED, SQLITE_LOCK_RESERVED, SQLITE_LOCK_EXCLUSIVE}) {
    for (;;) {
      rc = held->file()->pMethods->xLock(held->file(), level);
      if (rc == SQLITE_OK) break;
      if ((rc & 0xff) != SQLITE_BUSY) return fail(sqlite3_errstr(rc));
      if (std::chrono::steady_clock::now() >= limit) return fail(kBusyText, ErrorKind::busy);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Another program may have put a new file under `path` while this waited:
  // the lock is then on a file that no longer has that name, and holds
  // nothing at `path`. It fails as any lock that others keep.
  int moved = 0;
  rc = held->file()->pMethods->xFileControl(held->file(), SQLITE_FCNTL_HAS_MOVED, &moved);
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  if (moved) return fail(kBusyText, ErrorKind::busy);
  return FileLock(std::move(held));
}

Result<std::uint64_t> FileLock::size() {
  sqlite3_int64 bytes = 0;
  int rc = held_->file()->pMethods->xFileSize(held_->file(), &bytes);
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return static_cast<std::uint64_t>(bytes);
}

Status FileLock::read(std::uint64_t offset, std::span<char> into) {
  int rc = held_->file()->pMethods->xRead(held_->file(), into.data(), static_cast<int>(into.size()),
                                          static_cast<sqlite3_int64>(offset));
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return {};
}

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder, Mode mode) {
  const int how = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms());
  for (;;) {
    FolderLock lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (lock.fd_ < 0) {
      // A workspace's folder, and the folder of all workspaces, are made on
      // first use.
      if (errno != ENOENT || mode != Mode::shared) return fail(os_error_text(errno));
      TRY(ensure_private_dir(folder.parent_path()));
      TRY(ensure_private_dir(folder));
      if (std::chrono::steady_clock::now() < limit) continue;
    } else if (::flock(lock.fd_, how) == 0) {
      struct stat held {};
      struct stat named {};
      if (::fstat(lock.fd_, &held) == 0 && ::stat(folder.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return lock;
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(os_error_text(errno));
    }
    if (std::chrono::steady_clock::now() >= limit) return fail(kBusyText, ErrorKind::busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool has_journal_or_wal(const std::filesystem::path& file) {
  std::string name = file.string();
  struct stat st {};
  if (::lstat((name + kWalSuffix).c_str(), &st) == 0) return true;
  // SQLite plays a journal back only when its first byte is not zero: a
  // finished transaction may leave one whose header is zeroed, which no open
  // applies.
  int fd = ::open((name + kJournalSuffix).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char first = 0;
  bool applied = ::pread(fd, &first, 1, 0) == 1 && first != 0;
  ::close(fd);
  return applied;
}

bool in_wal_mode(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Bytes 18 and 19 of the header: the file format versions for writing and
  // reading, 2 in WAL mode.
  unsigned char versions[2] = {};
  bool wal = ::pread(fd, versions, 2, 18) == 2 && versions[0] == 2 && versions[1] == 2;
  ::close(fd);
  return wal;
}

}  // namespace velmar::db
