#include "db/online_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "db/handle.h"
#include "db/sqlite.h"

namespace velmar::db {
namespace {

using Clock = std::chrono::steady_clock;

// SQLite opens its files itself, and opening a named pipe for reading waits
// for a writer: a pipe chosen as a backup, or one named like a backup's
// journal, would hang the command with the workspace lock held. Every open
// goes through here instead: it never waits, a pipe or socket is refused
// ("unable to open database file"), and anything else is opened as before.
int open_without_waiting(const char* path, int flags, int mode) {
  int fd = ::open(path, flags | O_NONBLOCK, mode);
  if (fd < 0 || (flags & O_NONBLOCK)) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

bool open_files_without_waiting() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  return vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall &&
         vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open_without_waiting)) == SQLITE_OK;
}

Status copy_database(Db& source, Db& destination, CopyPace pace, const std::function<void()>& between_steps) {
  destination.forget_prepared();  // its schema is about to be replaced
  sqlite3_backup* copy = sqlite3_backup_init(handle(destination), "main", handle(source), "main");
  if (!copy) return fail(destination.errmsg());
  const auto busy_limit = std::chrono::milliseconds(busy_timeout_ms());
  std::optional<Clock::time_point> busy_since;
  int pages = pace.pages_per_step;
  std::optional<int> copied_before;
  int rc = SQLITE_OK;
  for (;;) {
    Clock::time_point started = Clock::now();
    rc = sqlite3_backup_step(copy, pages);
    if (rc == SQLITE_DONE) break;
    int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      if (!busy_since) busy_since = started;
      if (Clock::now() - *busy_since >= busy_limit) break;
    } else if (rc == SQLITE_OK) {
      busy_since.reset();
      int copied = sqlite3_backup_pagecount(copy) - sqlite3_backup_remaining(copy);
      if (copied_before && copied <= *copied_before) pages = -1;  // started over
      copied_before = copied;
    } else {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pace.step_pause_ms));
    if (between_steps) between_steps();
  }
  int finished = sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return fail(sqlite3_errstr(rc));
  if (finished != SQLITE_OK) return fail(destination.errmsg());
  return {};
}

}  // namespace velmar::db
