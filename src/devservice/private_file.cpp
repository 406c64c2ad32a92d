/*
 * Replaces a file's contents by writing a fresh temporary beside it and renaming it into place,
 * with an optional test hook that looks at the temporary in between. The hook is an atomic
 * function pointer, so setting it and reading it from different threads does not race.
 */
#include "devservice/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/files.h"

namespace velmar::devservice {

namespace {
std::atomic<TemporaryFileProbe> temporary_file_probe{nullptr};
}  // namespace

void set_temporary_file_probe(TemporaryFileProbe probe) { temporary_file_probe = probe; }

Status replace_private_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  // A temporary left by a crash may carry another mode: start afresh.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  // O_EXCL and O_NOFOLLOW make the open fail if anything, including a symbolic link, reappeared at
  // this path after the unlink.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  Status written;
  while (written && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      written = fail(os_error_text(errno));
    else
      bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Syncing before the rename means the name never points at bytes not yet on disk; a close error
  // is kept only when nothing failed earlier.
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (TemporaryFileProbe probe = temporary_file_probe) probe(temp);
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace velmar::devservice
