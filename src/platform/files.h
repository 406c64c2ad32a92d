// File-system helpers: private folders and files for the application data
// directory (customer records and the saved sign-in must not be readable by
// other local users), and the descriptor, create, rename and sync calls that
// files which must never be seen half written are built from.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.h"

namespace velmar {

// The user-facing text of a file-system error ("Not a directory (os error 20)").
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// Creates `dir` with its missing parents and sets `dir` itself to 0700
// (an existing folder is tightened; parents are left as they are).
Status ensure_private_dir(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it is missing and tightens an
// existing one to 0600. SQLite opens an empty file as a new database.
Status ensure_private_file(const std::filesystem::path& file);

// A descriptor, closed when it goes out of scope; -1 holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes the whole of `text` to `fd`, through short and interrupted writes.
Status write_all(int fd, std::string_view text);

// Makes the file's content durable.
Status sync_file(int fd);

// Makes the folder's entries durable. A file system that cannot sync a
// folder (EINVAL) has nothing more to do, and succeeds.
Status sync_folder(const std::filesystem::path& folder);

// Gives the file `from` the name `to` unless that name is taken, which fails
// with the file system's text and leaves both as they were. A file system
// without the no-replace rename gets a hard link instead, which never
// replaces a file either, and the old name goes. One with neither (FAT, many
// FUSE mounts) gets `to` reserved by creating it exclusively, which every
// file system can do, and `from` renamed over that reservation: a taken name
// still fails and no file is ever replaced, but a kill between the two leaves
// an empty file at `to`. `before_reserving`, when given, runs just before
// that reservation is made (and only then), so that a caller can record that
// the empty file at `to` is its own; its failure fails the call with nothing
// reserved.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::function<Status()>& before_reserving = {});

// Swaps the names `a` and `b`, which must both exist, in one step of the
// file system: a kill leaves both names as they were or both swapped, never
// one name missing. Answers false, having changed nothing, where the file
// system lacks the exchange (EINVAL, ENOSYS or ENOTSUP: NFS, many FUSE
// mounts); other failures carry the file system's text.
Result<bool> exchange_names(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates the file `path` (0600) so that it appears under that name only
// once its descriptor holds an flock and it holds `content`, synced when
// there is any: whoever takes an unlocked file of that name for an abandoned
// one never sees it unlocked or half written. The file is made without a name
// and linked into place. Where the file system cannot make a file without a
// name (or /proc is missing), it is made as `creating` and renamed into place
// with rename_without_replacing; on failure `creating` is removed again, but
// a kill in between leaves it. `creating` is unlocked for a moment after its
// exclusive create, so that moment is spent under a shared flock on the
// folder: a clean-up that removes unlocked files of the creating form holds
// the folder's exclusive flock (lock_folder) while it does. A file that cannot
// be locked fails with the file system's text. A FUSE mount may give the
// file under its final name a node of its own, which the lock taken through
// `creating` does not cover; the file is then locked again through `path`
// before the folder's lock goes. A taken name fails. Returns the locked
// descriptor.
Result<Descriptor> create_locked(const std::filesystem::path& path, std::string_view content,
                                 const std::filesystem::path& creating);

// Opens the folder `path` and takes its flock as `how` asks, held while the
// descriptor lives: LOCK_SH or LOCK_EX wait for it (threads and processes
// alike), with LOCK_NB it fails at once while another holds a lock in its
// way. Exclusive for whoever removes unlocked files of a form that
// create_locked makes under a name, shared for create_locked itself while
// such a file is unlocked. With `follow_link` false, a link at `path` fails.
// Fails with the file system's text where the folder cannot be opened or
// locked.
Result<Descriptor> lock_folder(const std::filesystem::path& path, int how, bool follow_link = true);

// Bytes of the open file `fd` (`st` its status) that are stored, holes left
// out; the whole size where the file system cannot tell. A FUSE mount answers
// as if the whole file were data, so there the blocks it reports as allocated
// bound the count too (where it reports any).
std::uint64_t stored_bytes(int fd, const struct stat& st);

}  // namespace velmar
