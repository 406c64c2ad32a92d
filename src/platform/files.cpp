#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>

namespace velmar {

std::string os_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::generic_category()));
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_relative_path() && dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(os_error_text(ec));
  }
  // Created 0700 at once, so that the folder is never open to others, not
  // even for a moment; an existing one is tightened below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(os_error_text(errno));
  return {};
}

Status ensure_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  int rc = ::fchmod(fd, 0600);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(saved));
  return {};
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error_text(n < 0 ? errno : EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync_file(int fd) {
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  return {};
}

Status sync_folder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(os_error_text(errno));
  return {};
}

Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::function<Status()>& before_reserving) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(os_error_text(errno));
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return fail(os_error_text(errno));
  if (before_reserving) TRY(before_reserving());
  // Closed before the rename: a FUSE mount keeps a replaced file that is
  // still open under a hidden name of its own until it is closed.
  if (Descriptor reserved(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      reserved.get() < 0)
    return fail(os_error_text(errno));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int saved = errno;
    ::unlink(to.c_str());
    return fail(os_error_text(saved));
  }
  return {};
}

Result<Descriptor> lock_folder(const std::filesystem::path& path, int how, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return fail(os_error_text(errno));
  while (::flock(fd.get(), how) != 0)
    if (errno != EINTR) return fail(os_error_text(errno));
  return fd;
}

Result<bool> exchange_names(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  return fail(os_error_text(errno));
}

namespace {

// Takes the flock of a new file. Nobody else can hold it yet, so a failure
// is the file system's: such a file must not be left unlocked.
Status lock_new(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(os_error_text(errno));
  return {};
}

// Writes `content` to the new file and syncs it when there is any.
Status fill(int fd, std::string_view content) {
  if (content.empty()) return {};
  TRY(write_all(fd, content));
  return sync_file(fd);
}

// Creates `creating` exclusively and locks it.
Result<Descriptor> create_named_and_lock(const std::filesystem::path& creating) {
  Descriptor fd(::open(creating.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (Status locked = lock_new(fd.get()); !locked) {
    ::unlink(creating.c_str());
    return std::unexpected(locked.error());
  }
  return fd;
}

// The descriptor whose lock covers the file `named` (open and locked) under
// its new name `path`. A FUSE mount may give a file's second name a node of
// its own, which the lock taken through the first name does not cover: the
// file is then opened and locked again through `path`. Where the lock covers
// `path`, that second lock is refused, and `named` serves.
Result<Descriptor> locked_under(const std::filesystem::path& path, Descriptor named) {
  Descriptor placed(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (placed.get() < 0) return fail(os_error_text(errno));
  if (::flock(placed.get(), LOCK_EX | LOCK_NB) == 0) return placed;
  if (errno == EWOULDBLOCK) return named;
  int saved = errno;
  ::unlink(path.c_str());
  return fail(os_error_text(saved));
}

}  // namespace

Result<Descriptor> create_locked(const std::filesystem::path& path, std::string_view content,
                                 const std::filesystem::path& creating) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Descriptor unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.get() >= 0) {
    TRY(lock_new(unnamed.get()));
    TRY(fill(unnamed.get(), content));
    std::string self = fmt::format("/proc/self/fd/{}", unnamed.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
    if (errno != ENOENT) return fail(os_error_text(errno));  // no /proc: named below
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return fail(os_error_text(errno));
  }
  // Under the folder's shared lock until the file is locked under its name,
  // so that no clean-up finds it unlocked. Where the folder cannot be
  // locked, no clean-up can lock it to remove anything either.
  auto folder_lock = lock_folder(folder, LOCK_SH);
  Descriptor named = TRY(create_named_and_lock(creating));
  Status placed = fill(named.get(), content);
  if (placed) placed = rename_without_replacing(creating, path);
  if (!placed) {
    ::unlink(creating.c_str());
    return std::unexpected(placed.error());
  }
  return locked_under(path, std::move(named));
}

namespace {

// Bytes of `fd` (of `size` bytes) that are stored as SEEK_DATA and SEEK_HOLE
// tell them.
std::uint64_t bytes_outside_holes(int fd, off_t size) {
  std::uint64_t stored = 0;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) return errno == ENXIO ? stored : static_cast<std::uint64_t>(size);
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return static_cast<std::uint64_t>(size);
    stored += static_cast<std::uint64_t>(hole - data);
    at = hole;
  }
  return stored;
}

constexpr decltype(statfs::f_type) kFuseSuperMagic = 0x65735546;

}  // namespace

std::uint64_t stored_bytes(int fd, const struct stat& st) {
  std::uint64_t stored = bytes_outside_holes(fd, st.st_size);
  struct statfs fs {};
  if (st.st_blocks > 0 && ::fstatfs(fd, &fs) == 0 && fs.f_type == kFuseSuperMagic)
    stored = std::min(stored, static_cast<std::uint64_t>(st.st_blocks) * 512);
  return stored;
}

}  // namespace velmar
