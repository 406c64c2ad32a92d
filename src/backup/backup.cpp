#include "backup/backup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <span>
#include <thread>
#include <utility>

#include "base/text.h"
#include "db/database_file.h"
#include "db/online_backup.h"
#include "db/schema.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "db/workspace.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace velmar::backup {
namespace {

// SQLite reads a file name that begins with "file:" as a URI; an absolute
// path never does.
std::string sqlite_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).string();
}

constexpr db::CopyPace kPace{kPagesPerStep, kStepPauseMs};

Status compare_schema(db::Db& file, std::int64_t version) {
  db::Db reference = TRY(db::Db::open(":memory:", db::kReadWriteCreate));
  TRY(reference.exec(db::kSchemaV1));
  for (std::int64_t v = 1; v < version; ++v) TRY(reference.exec(db::migration_from(v)));
  auto actual = TRY(list_schema(file));
  auto expected = TRY(list_schema(reference));
  if (actual != expected) return fail(kIncompatibleSchema);
  // Workspaces are UTF-8. SQLite converts texts as it reads them, so a UTF-16
  // file would pass the comparison, yet the copy would turn the live file
  // into UTF-16 and the migrations of an older one would fail after it.
  if (TRY(file.query_text("PRAGMA encoding")) != "UTF-8") return fail(kIncompatibleSchema);
  return {};
}

Status check_identity(db::Db& file, std::int64_t version, std::string_view workspace_id) {
  if (version == db::kSchemaVersion) return db::check_workspace_identity(file, workspace_id);
  auto identity = TRY(query_application_and_workspace_id(file));
  if (identity.application_id != db::kApplicationId || identity.workspace_id != workspace_id)
    return fail(db::kIdentityText);
  return {};
}

// The files SQLite may keep beside a database while it is open.
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-journal", "-wal", "-shm"};

std::filesystem::path companion(const std::filesystem::path& path, std::string_view suffix) {
  return path.string() + std::string(suffix);
}

void unlink_with_companions(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  for (std::string_view suffix : kCompanionSuffixes) ::unlink(companion(path, suffix).c_str());
}

// A version-4 UUID in its 36-character lowercase hyphenated form.
bool is_uuid_v4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// Partial files are named kPartialPrefix, a version-4 UUID and ".tmp".
std::filesystem::path new_partial_name() { return fmt::format("{}{}.tmp", kPartialPrefix, uuid_v4()); }

// Where the file system cannot make a file without a name, a file is
// created under a name of this form and renamed into place.
std::filesystem::path new_creating_name() { return fmt::format("{}{}.tmp", kCreatingPrefix, uuid_v4()); }

// `name` is `prefix`, a version-4 UUID and ".tmp".
bool is_uuid_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  name.remove_prefix(prefix.size());
  name.remove_suffix(4);
  return is_uuid_v4(name);
}

bool is_partial_name(std::string_view name) { return is_uuid_name(name, kPartialPrefix); }

// Restore folders are named kRestoringPrefix and a version-4 UUID.
std::filesystem::path new_restoring_name() { return fmt::format("{}{}", kRestoringPrefix, uuid_v4()); }
bool is_restoring_name(std::string_view name) {
  return name.starts_with(kRestoringPrefix) && is_uuid_v4(name.substr(kRestoringPrefix.size()));
}
bool is_creating_name(std::string_view name) { return is_uuid_name(name, kCreatingPrefix); }

// Markers are named kPartialMarkerPrefix and a version-4 UUID, nothing more:
// a file the user saved under a name that merely begins alike is not one.
bool is_marker_name(std::string_view name) {
  return name.starts_with(kPartialMarkerPrefix) && is_uuid_v4(name.substr(kPartialMarkerPrefix.size()));
}

// What a marker names, all in one folder: the partial file; where the marker
// says more, the file that the partial file is created as where the file
// system cannot make a file without a name, and the backup's own name, which
// a file system without the no-replace rename and hard links reserves with an
// empty file just before the partial file takes it over.
struct MarkedFiles {
  std::filesystem::path partial;
  std::optional<std::filesystem::path> creating;
  std::optional<std::filesystem::path> destination;
  // The device that held the folder when the copy began. A folder on another
  // device is not the disk the copy wrote to: a mount point whose disk is
  // away (a share or a stick mounted under a folder that stays).
  std::optional<std::uint64_t> device;
  // The marker's record that the copy reserved the backup's name: only then
  // is an empty file there the copy's own and not one the user made later.
  bool reserved = false;
};

// Appended to a marker's text, after the device, just before the copy
// reserves the backup's name.
constexpr std::string_view kReservedRecord = "reserved";

// A marker's text as it is first written: the absolute paths of its files
// (the partial file alone, or all three, then the folder's device in decimal
// where it is known), separated by NUL bytes. The record of a reservation is
// appended later (PartialMarker::record_reservation).
std::string marker_text(const MarkedFiles& files) {
  std::string text = files.partial.native();
  for (const auto& more : {files.creating, files.destination})
    if (more) text += '\0' + more->native();
  if (files.destination && files.device) text += '\0' + std::to_string(*files.device);
  return text;
}

std::optional<std::uint64_t> parse_device(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The files that a marker's text names: the partial file alone, or all
// three, each an absolute path in one folder, the first two of their name
// forms, and after the three the folder's device where the marker gives it,
// then the record of a reservation where the copy made one (a record cut
// short by a crash while it was appended counts as none); none for any other
// text.
std::optional<MarkedFiles> marked_files(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = std::min(text.find('\0', at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  bool reserved = false;
  if (fields.size() == 5) {
    if (!kReservedRecord.starts_with(fields.back())) return std::nullopt;
    reserved = fields.back() == kReservedRecord;
    fields.pop_back();
  }
  std::optional<std::uint64_t> device;
  if (fields.size() == 4) {
    device = parse_device(fields.back());
    if (!device) return std::nullopt;
    fields.pop_back();
  }
  std::vector<std::filesystem::path> paths;
  for (std::string_view field : fields) {
    std::filesystem::path path(field);
    if (field.size() > PATH_MAX || !path.is_absolute() || path.filename().empty() ||
        (!paths.empty() && path.parent_path() != paths.front().parent_path()))
      return std::nullopt;
    paths.push_back(std::move(path));
  }
  if (paths.size() != 1 && paths.size() != 3) return std::nullopt;
  if (!is_partial_name(paths[0].filename().native())) return std::nullopt;
  if (paths.size() == 1) return MarkedFiles{paths[0], std::nullopt, std::nullopt, std::nullopt};
  if (!is_creating_name(paths[1].filename().native())) return std::nullopt;
  return MarkedFiles{paths[0], paths[1], paths[2], device, reserved};
}

// A marker that names a partial file being written elsewhere, so that the
// next start can remove what a killed copy left there. It appears, locked and
// synced with its content, before the partial file exists and is removed
// after the partial file is gone or renamed; its flock tells another instance
// that it is in use.
class PartialMarker {
 public:
  static Result<PartialMarker> create(const std::filesystem::path& folder, const MarkedFiles& files) {
    std::filesystem::path path = folder / fmt::format("{}{}", kPartialMarkerPrefix, uuid_v4());
    std::string text = marker_text(files);
    PartialMarker marker(path, TRY(create_locked(path, text, folder / new_creating_name())), text.size());
    TRY(sync_folder(folder));
    return marker;
  }
  PartialMarker(PartialMarker&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::move(other.fd_)), size_(other.size_) {}
  PartialMarker& operator=(PartialMarker&&) = delete;
  ~PartialMarker() {
    if (fd_.get() >= 0) ::unlink(path_.c_str());  // before the lock goes with the descriptor
  }

  // Appends the record that the backup's name is about to be reserved, on
  // the locked descriptor, and syncs it: the reservation must never exist
  // while the marker lacks it. For a marker that gives the folder's device.
  Status record_reservation() {
    std::string record = '\0' + std::string(kReservedRecord);
    ssize_t n = ::pwrite(fd_.get(), record.data(), record.size(), static_cast<off_t>(size_));
    if (n < 0) return fail(os_error_text(errno));
    if (static_cast<std::size_t>(n) != record.size()) return fail(os_error_text(EIO));
    return sync_file(fd_.get());
  }

 private:
  PartialMarker(std::filesystem::path path, Descriptor fd, std::size_t size)
      : path_(std::move(path)), fd_(std::move(fd)), size_(size) {}
  std::filesystem::path path_;
  Descriptor fd_;
  std::size_t size_;
};

// A backup being written, under a partial name of its own. Its descriptor
// holds an flock, from before the name exists, that tells another instance
// cleaning the folder that the file is in use. Removed with its journal on
// destruction unless renamed.
class PartialFile {
 public:
  // Created as `creating` where the file system cannot make a file without
  // a name.
  static Result<PartialFile> create(const std::filesystem::path& path, const std::filesystem::path& creating) {
    PartialFile file;
    file.fd_ = TRY(create_locked(path, "", creating)).release();
    file.path_ = path;
    return file;
  }
  PartialFile(PartialFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), named_(other.named_) {}
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile() {
    if (fd_ < 0) return;
    if (!named_) unlink_with_companions(path_);
    // Last, once SQLite has closed the file: closing any descriptor of a file
    // drops the process's record locks on it.
    ::close(fd_);
  }

  const std::filesystem::path& path() const { return path_; }

  Status sync() { return sync_file(fd_); }

  // Drops the file's pages from the kernel's cache, so that the next read
  // of them comes from what the disk stored. Written pages must be synced
  // first.
  Status drop_cached_pages() {
    if (int rc = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED); rc != 0) return fail(os_error_text(rc));
    return {};
  }

  // Gives the file the name `destination` unless that name is taken;
  // `before_reserving` as rename_without_replacing runs it.
  Status rename_to(const std::filesystem::path& destination, const std::function<Status()>& before_reserving = {}) {
    TRY(rename_without_replacing(path_, destination, before_reserving));
    named_ = true;
    return {};
  }

  // The file took its place by other means (its folder took the place of
  // another): nothing is removed on destruction.
  void placed() { named_ = true; }

  int descriptor() const { return fd_; }

 private:
  PartialFile() = default;
  std::filesystem::path path_;
  int fd_ = -1;
  bool named_ = false;
};

// True while `path` still names the folder open at `fd`.
bool still_named(const Descriptor& fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The record in a restore folder that the restore is decided (see
// RestoreFolder::record_decision): lines with the workspace's folder name,
// the workspace file's name, decided_over of that file and the SHA-256 of
// its bytes (hexadecimal).
constexpr std::string_view kDecidedName = "restore-decided";

// What a workspace file is, as far as a restore decided over it must know:
// its inode, size and times, which any write of SQLite's changes. The device
// is left out: a disk mounted anew may number itself anew.
std::string decided_over(const struct stat& st) {
  return fmt::format("{} {} {}.{:09} {}.{:09}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// A name of one component that stays within its folder.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

struct Decision {
  std::string folder;
  std::string file;
  std::string over;    // decided_over of the workspace file
  std::string digest;  // of its bytes; empty in a record that has none
};

// The decision recorded in the restore folder `folder`, if there is one that
// reads as one.
std::optional<Decision> read_decision(const std::filesystem::path& folder) {
  Descriptor fd(::open((folder / kDecidedName).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return std::nullopt;
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (::read(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
  // The digest's line may be missing: earlier versions of the program write
  // none.
  std::array<std::string, 4> lines;
  std::string_view rest = text;
  for (std::size_t i = 0; i < lines.size() && !(i == 3 && rest.empty()); ++i) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines[i] = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty() || !is_plain_name(lines[0]) || !is_plain_name(lines[1])) return std::nullopt;
  return Decision{lines[0], lines[1], lines[2], lines[3]};
}

// True while `path` is a regular file that is what `over` recorded.
bool still_decided_over(const std::filesystem::path& path, std::string_view over) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && decided_over(st) == over;
}

// Reads `size` bytes by `read` at each offset, handing them to `each` in
// pieces, in order.
Status read_pieces(std::uint64_t size, const std::function<Status(std::uint64_t at, std::span<char>)>& read,
                   const std::function<Status(std::string_view)>& each) {
  std::vector<char> buffer(1 << 20);
  for (std::uint64_t at = 0; at < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    TRY(read(at, std::span<char>(buffer.data(), n)));
    TRY(each(std::string_view(buffer.data(), n)));
    at += n;
  }
  return {};
}

// The SHA-256 of the bytes of the file locked by `lock`, in hexadecimal.
Result<std::string> digest_of(db::FileLock& lock) {
  Sha256 hash;
  TRY(read_pieces(
      TRY(lock.size()), [&lock](std::uint64_t at, std::span<char> into) { return lock.read(at, into); },
      [&hash](std::string_view piece) {
        hash.add(piece);
        return Status{};
      }));
  return to_hex(hash.digest());
}

// Puts the file `restored` in the place of the workspace file `live_file`,
// whose journal and WAL go first (a safety copy holds them) so that the
// restored file never meets them. `at_step` runs once they are gone.
Status put_in_place(const std::filesystem::path& restored, const std::filesystem::path& live_file,
                    const std::function<void()>& at_step) {
  std::filesystem::path folder = live_file.parent_path();
  for (std::string_view suffix : kCompanionSuffixes) {
    std::filesystem::path extra = companion(live_file, suffix);
    if (::unlink(extra.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  }
  TRY(sync_folder(folder));
  if (at_step) at_step();
  if (::rename(restored.c_str(), live_file.c_str()) != 0) return fail(os_error_text(errno));
  return sync_folder(folder);
}

// Finishes the restore decided in the leftover restore folder `leftover`
// (locked by the caller), when its workspace file is still the very file it
// was decided over. False where that file is in use, so that the folder
// waits for a later start; true when the folder may go: the restore is
// finished, was never decided, or its workspace file is another by now
// (the restore was finished, or the file was written to since).
bool finish_decided_restore(const std::filesystem::path& workspaces, const std::filesystem::path& leftover) {
  std::optional<Decision> decision = read_decision(leftover);
  if (!decision) return true;
  // The workspace's folder must be a folder of its own, never a link, which
  // would lead the removals and the rename out of the workspaces folder.
  struct stat own {};
  if (::lstat((workspaces / decision->folder).c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return true;
  std::filesystem::path live_file = workspaces / decision->folder / decision->file;
  std::filesystem::path restored = leftover / decision->file;
  struct stat st {};
  if (::lstat(restored.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (!still_decided_over(live_file, decision->over)) return true;
  // No instance's command may have the file open meanwhile (see
  // db::FolderLock), nor another program a transaction on it.
  auto in_use = db::FolderLock::take(live_file.parent_path(), db::FolderLock::Mode::exclusive);
  if (!in_use) return false;
  auto lock = db::FileLock::take(live_file);
  if (!lock) return false;
  if (!still_decided_over(live_file, decision->over)) return true;
  // The fields miss a save that keeps the size within one tick of a disk
  // with coarse times; the bytes do not. A record without a digest is
  // finished on the fields alone, as the version that wrote it would.
  if (!decision->digest.empty()) {
    auto digest = digest_of(*lock);
    if (!digest) return false;
    if (*digest != decision->digest) return true;
  }
  if (!put_in_place(restored, live_file, {})) return false;
  // Gone while the folder's lock is held, so that a command that takes the
  // lock next finds no decision waiting.
  ::unlink((leftover / kDecidedName).c_str());
  return true;
}

// True when a restore folder in `workspaces` records a restore decided over
// the file in the workspace folder named `folder`. While that folder's lock
// is held, no running restore has one: the restore was killed, or failed,
// once decided.
bool decided_restore_waits(const std::filesystem::path& workspaces, std::string_view folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(workspaces, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_restoring_name(it->path().filename().native())) continue;
    // Only a folder of its own, which the clean-up finishes or removes: it
    // leaves a link under such a name alone, so a decision behind a link
    // would keep every command out for good.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    std::optional<Decision> decision = read_decision(it->path());
    if (decision && decision->folder == folder) return true;
  }
  return false;
}

// A folder in which a restored workspace file is built, beside the
// workspace's own folder (same parent, so the same file system), until the
// two swap names. Whatever this folder's name holds is removed on
// destruction: before the swap the unused copy, after it the old workspace.
// The folder under this name is locked throughout, so that the start-up
// clean-up, which removes unlocked folders of this name form, leaves a
// running restore alone. The lock is shared: create_locked takes the
// folder's shared lock too, while it makes a file in it under a name.
class RestoreFolder {
 public:
  static Result<RestoreFolder> create(const std::filesystem::path& parent) {
    // The clean-up may take a new folder between its creation and its lock;
    // the name then names no folder or another one, and a new name is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::filesystem::path path = parent / new_restoring_name();
      if (::mkdir(path.c_str(), 0700) != 0) return fail(os_error_text(errno));
      auto fd = lock_folder(path, LOCK_SH, false);
      if (fd && still_named(*fd, path)) return RestoreFolder(std::move(path), std::move(*fd));
    }
    return fail(os_error_text(EAGAIN));
  }
  RestoreFolder(RestoreFolder&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::move(other.fd_)), in_use_(std::move(other.in_use_)) {
    other.path_.clear();
  }
  RestoreFolder& operator=(RestoreFolder&&) = delete;
  ~RestoreFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

  // Leaves the folder and all it holds under its name on destruction; its
  // lock goes with the descriptor.
  void keep() { path_.clear(); }

  // Records, synced, that the restore of `live_file` is decided: the file
  // built in this folder under its name is synced, and the bytes of
  // `live_file`, which the caller holds SQLite's lock on (`lock`), are kept.
  // The record gives what `live_file` is now (decided_over and the digest of
  // its bytes), so that the next start finishes the restore only over that
  // very file.
  Status record_decision(const std::filesystem::path& live_file, db::FileLock& lock) {
    struct stat st {};
    if (::stat(live_file.c_str(), &st) != 0) return fail(os_error_text(errno));
    std::string text = fmt::format("{}\n{}\n{}\n{}\n", live_file.parent_path().filename().native(),
                                   live_file.filename().native(), decided_over(st), TRY(digest_of(lock)));
    TRY(create_locked(path_ / kDecidedName, text, path_ / new_creating_name()));
    return sync_folder(path_);
  }

  // Keeps `in_use`, the exclusive lock of the workspace's folder, until this
  // folder is gone: no command of another instance then finds a decision
  // recorded here once that lock is free (see lock_workspace_folder), and
  // once the two folders are swapped the one under this name stays locked.
  void hold(db::FolderLock in_use) { in_use_.emplace(std::move(in_use)); }

  // Swaps the names of this folder and `other`. False where the file system
  // cannot swap two names.
  Result<bool> exchange_with(const std::filesystem::path& other) { return exchange_names(path_, other); }

 private:
  RestoreFolder(std::filesystem::path path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  Descriptor fd_;
  std::optional<db::FolderLock> in_use_;
};

// Reads the file `fd` from where it stands to its end in large sequential
// reads, handing each piece to `each`.
Status read_all(int fd, const std::function<Status(std::string_view)>& each) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return {};
    TRY(each(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
}

// Copies the live database into the partial file and syncs it. The partial
// file exists already; opening it without the right to create makes sure
// that SQLite writes into that file and no other. Validated as a backup of
// `workspace_id` when one is given, from what the disk stored: the writing
// connection is closed and the kernel's cached pages dropped first, since a
// disk may keep something else than it was given (fusefat garbles files of a
// few MiB) while both caches still hold what was written.
Status copy_and_validate(db::Db& live, PartialFile& partial, std::optional<std::string_view> workspace_id,
                         const std::function<void()>& between_steps) {
  {
    db::Db file = TRY(db::Db::open(sqlite_path(partial.path()), db::kReadWrite));
    TRY(db::copy_database(live, file, kPace, between_steps));
  }
  TRY(partial.sync());
  if (!workspace_id) return {};
  TRY(partial.drop_cached_pages());
  // Both opened before anything is read: a FUSE mount drops a file's cached
  // pages whenever it is opened.
  Descriptor reader(::open(partial.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (reader.get() < 0) return fail(os_error_text(errno));
  db::Db stored = TRY(db::Db::open(sqlite_path(partial.path()), db::kReadWrite));
  // Read in large pieces, so that the validation, which reads page by page
  // in b-tree order, finds the pages cached, fetched at the disk's
  // sequential speed.
  TRY(read_all(reader.get(), [](std::string_view) { return Status{}; }));
  return validate_backup(stored, *workspace_id);
}

// Copies `size` bytes, read by `read` at each offset, to `to`.
Status copy_bytes(std::uint64_t size, const std::function<Status(std::uint64_t at, std::span<char>)>& read, int to) {
  return read_pieces(size, read, [to](std::string_view piece) { return write_all(to, piece); });
}

// Fills `into` from `fd` at `at`; a file that ends sooner fails.
Status read_at(int fd, std::uint64_t at, std::span<char> into) {
  while (!into.empty()) {
    ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error_text(n < 0 ? errno : EIO));
    into = into.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

// The first `size` bytes of the open file `from`, written to `to`.
Status copy_file_bytes(int from, std::uint64_t size, int to) {
  return copy_bytes(
      size, [from](std::uint64_t at, std::span<char> into) { return read_at(from, at, into); }, to);
}

std::uint32_t big_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// The journal or WAL that lies beside a chosen backup: SQLite plays it back
// on the file, so the file holds what it holds only together with it.
struct Companion {
  const char* suffix;
  Descriptor fd;
  std::uint64_t size;
};

// The non-empty regular files at the journal's and the WAL's names beside
// `file`, open for reading. Anything else at those names is not copied.
Result<std::vector<Companion>> companions_of(const std::filesystem::path& file) {
  std::vector<Companion> found;
  for (const char* suffix : {db::kJournalSuffix, db::kWalSuffix}) {
    Descriptor fd(::open(companion(file, suffix).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    // A file extended with holes would grow its copy page of zeros by page.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && stored_bytes(fd.get(), st) < static_cast<std::uint64_t>(st.st_size))
      return fail(kIntegrityFailed);
    if (S_ISREG(st.st_mode) && st.st_size > 0)
      found.push_back(Companion{suffix, std::move(fd), static_cast<std::uint64_t>(st.st_size)});
  }
  return found;
}

// Decides from the database header alone, before anything is copied, whether
// a private copy of `backup_file`, and of its `companions`, can be made in
// `scratch_folder`: the pages the header promises must be stored in the file
// (a file extended with holes would otherwise grow its copy, page of zeros by
// page, until the disk is full) and must fit in the folder's free space with
// the companions. A file without a database header is left to SQLite, which
// names what it is.
Status check_copy_fits(const std::filesystem::path& backup_file, const std::vector<Companion>& companions,
                       const std::filesystem::path& scratch_folder) {
  std::uint64_t needed = 0;
  for (const Companion& c : companions) needed += c.size;
  Descriptor fd(::open(backup_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  std::array<unsigned char, 100> header{};
  std::uint64_t page_size = 0;
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && ::pread(fd.get(), header.data(), header.size(), 0) == 100 &&
      std::string_view(reinterpret_cast<const char*>(header.data()), 16) == std::string_view("SQLite format 3", 16)) {
    page_size = big_endian(&header[16], 2);
    if (page_size == 1) page_size = 65536;
  }
  if (page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0) {
    // SQLite trusts the header's page count only while the change counter
    // matches the number it was written with; otherwise the file's size counts.
    std::uint32_t header_pages = big_endian(&header[28], 4);
    bool header_valid = header_pages != 0 && big_endian(&header[24], 4) == big_endian(&header[92], 4);
    std::uint64_t promised = header_valid ? header_pages * page_size : static_cast<std::uint64_t>(st.st_size);
    // The page at 1 GiB is never written, so a file that large may hold a
    // hole there.
    constexpr std::uint64_t kLockBytePage = 0x40000000;
    std::uint64_t never_written = promised > kLockBytePage ? page_size : 0;
    if (promised > stored_bytes(fd.get(), st) + never_written) return fail(kIntegrityFailed);
    needed += promised;
  }
  struct statvfs space {};
  if (::statvfs(scratch_folder.c_str(), &space) == 0 &&
      static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < needed)
    return fail(os_error_text(ENOSPC));
  return {};
}

// True when the rollback journal `fd` of `size` bytes ends with the name of a
// super-journal: SQLite deletes the file of that name, wherever it lies,
// once it has played such a journal back. Read from the private copy, which
// nobody else changes.
Result<bool> names_super_journal(int fd, std::uint64_t size) {
  static constexpr std::array<unsigned char, 8> kJournalMagic = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::array<unsigned char, 8> tail{};
  if (size < tail.size()) return false;
  TRY(read_at(fd, size - tail.size(), std::span<char>(reinterpret_cast<char*>(tail.data()), tail.size())));
  return tail == kJournalMagic;
}

// Copies the bytes of `backup_file` into the new private file `scratch`, and
// those of each companion under the scratch file's name with its suffix, so
// that SQLite plays the journal or WAL back on the private copy.
Status copy_with_companions(const std::filesystem::path& backup_file, const std::vector<Companion>& companions,
                            const PartialFile& scratch) {
  Descriptor from(::open(backup_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (from.get() < 0 || ::fstat(from.get(), &st) != 0) return fail(os_error_text(errno));
  TRY(copy_file_bytes(from.get(), static_cast<std::uint64_t>(st.st_size), scratch.descriptor()));
  for (const Companion& c : companions) {
    std::filesystem::path name = companion(scratch.path(), c.suffix);
    Descriptor to(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) return fail(os_error_text(errno));
    TRY(copy_file_bytes(c.fd.get(), c.size, to.get()));
    if (std::string_view(c.suffix) == db::kJournalSuffix && TRY(names_super_journal(to.get(), c.size)))
      return fail(kIntegrityFailed);
  }
  return {};
}

// Copies the backup at `backup_file` (a regular file, opened read-only and
// held steady by a read transaction) into the new private file `scratch` and
// validates it there, on a read-write connection: SQLite reads a table's
// CHECK constraints, which integrity_check verifies, only for a database it
// may write. A backup with a journal or WAL beside it is copied with it, as
// bytes, and SQLite plays that back on the copy. The backup file and its
// companions are only ever read.
Result<db::Db> validated_private_copy(const std::filesystem::path& backup_file, const PartialFile& scratch,
                                      std::string_view workspace_id) {
  TRY(check_regular_file(backup_file));
  std::vector<Companion> companions = TRY(companions_of(backup_file));
  TRY(check_copy_fits(backup_file, companions, scratch.path().parent_path()));
  // SQLite reads a file in WAL mode only through a WAL and its index, which
  // it would make beside the user's file: such a file is copied as bytes too.
  bool as_bytes = !companions.empty() || db::in_wal_mode(backup_file);
  if (as_bytes) TRY(copy_with_companions(backup_file, companions, scratch));
  db::Db copy = TRY(db::Db::open(sqlite_path(scratch.path()), db::kReadWrite));
  if (!as_bytes) {
    db::Db file = TRY(db::Db::open(sqlite_path(backup_file), db::kReadOnly));
    TRY(file.exec("BEGIN"));
    // A file of the user's, not a database in use: copied in one step.
    TRY(db::copy_database(file, copy, db::CopyPace{-1, 0}));
    file.rollback_if_open();
  }
  // The copy brings the file's header along, WAL flag included; the private
  // copy keeps a rollback journal, as the workspace does.
  TRY(copy.exec("PRAGMA journal_mode=DELETE"));
  TRY(validate_backup(copy, workspace_id));
  return copy;
}

// Removes the partial file that a marker names, with its companions, unless
// another instance still writes it.
void remove_marked_partial(const std::filesystem::path& partial) {
  int fd = ::open(partial.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Gone already (renamed, or never created): companions may remain.
    if (errno == ENOENT)
      for (std::string_view suffix : kCompanionSuffixes) ::unlink(companion(partial, suffix).c_str());
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    unlink_with_companions(partial);
  ::close(fd);
}

// Removes the file `path` unless another instance holds it locked.
void remove_unless_locked(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
}

// Removes the backup's own name where it holds no more than the empty
// reservation that a killed copy made: a regular file of no bytes.
void remove_reservation(const std::filesystem::path& destination) {
  Descriptor fd(::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
      ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
    ::unlink(destination.c_str());
}

// The longest text of a marker: three paths, a device number of up to 20
// digits, the reservation's record and their separators.
constexpr std::size_t kMaxMarkerText = 3 * PATH_MAX + 20 + kReservedRecord.size() + 4;

// Follows the markers in `folder`: each names a partial file that a copy was
// writing when the program was killed, and what else it made beside it. Only
// the program's own markers are touched: a file of the marker-name form whose
// text names a partial file. Every other file stays, whatever its name begins
// with. A marker whose folder is absent (a stick not plugged in) or cannot be
// read is left for a later start; one whose folder does not answer holds this
// call until it does.
void follow_partial_markers(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> markers;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (is_marker_name(it->path().filename().native())) markers.push_back(it->path());
  for (const auto& marker : markers) {
    Descriptor fd(::open(marker.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    {
      // A marker whose copy is still running is locked by its instance; one
      // just made may be locked again under its name while its creator holds
      // the folder's shared lock.
      auto folder_lock = lock_folder(folder, LOCK_EX);
      if (!folder_lock || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    }
    std::string text(kMaxMarkerText + 1, '\0');
    ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxMarkerText) continue;
    text.resize(static_cast<std::size_t>(n));
    auto files = marked_files(text);
    if (!files) continue;
    struct stat folder_st {};
    if (::stat(files->partial.parent_path().c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) continue;
    // The folder on another device and no partial file in it: the disk the
    // copy wrote to may be away with the partial file on it.
    struct stat partial_st {};
    if (files->device && folder_st.st_dev != *files->device && ::lstat(files->partial.c_str(), &partial_st) != 0)
      continue;
    remove_marked_partial(files->partial);
    if (files->creating) remove_unless_locked(*files->creating);
    if (files->destination && files->reserved) remove_reservation(*files->destination);
    ::unlink(marker.c_str());
  }
}

// Removes from `folder` the partial and creating files, with the partial
// files' journals, that nobody holds: what killed copies left there.
void remove_abandoned_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> journals;
  // A file of the creating form is unlocked for a moment after it is made,
  // and its creator holds the folder's shared lock through that moment.
  auto folder_lock = lock_folder(folder, LOCK_EX);
  if (!folder_lock) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only names of the exact partial form, and their companions: a file the
    // user saved here under a name that merely begins alike is left alone.
    if (is_partial_name(name) || is_creating_name(name)) {
      files.push_back(it->path());
      continue;
    }
    bool is_companion = std::any_of(kCompanionSuffixes.begin(), kCompanionSuffixes.end(), [&](std::string_view suffix) {
      return name.ends_with(suffix) && is_partial_name(std::string_view(name).substr(0, name.size() - suffix.size()));
    });
    if (is_companion) journals.push_back(it->path());
  }
  // Another instance writing one of these files holds its lock.
  for (const auto& file : files) remove_unless_locked(file);
  for (const auto& journal : journals) {
    std::string owner = journal.string();
    owner.resize(owner.rfind('-'));
    struct stat st {};
    if (::lstat(owner.c_str(), &st) != 0 && errno == ENOENT) ::unlink(journal.c_str());
  }
}

Status migrate_restored(db::Db& live) {
  std::int64_t version = TRY(query_user_version(live));
  if (version == db::kSchemaVersion) return {};
  auto txn = TRY(db::Transaction::begin(live));
  for (; version >= 1 && version < db::kSchemaVersion; ++version) TRY(live.exec(db::migration_from(version)));
  return txn.commit();
}

// Writes a copy of the live database as write_backup describes, validated
// as a backup of `workspace_id` when one is given.
Status write_copy(db::Db& live, const std::filesystem::path& destination, std::optional<std::string_view> workspace_id,
                  const std::filesystem::path& marker_folder, const std::function<void()>& between_steps) {
  // A backup is a new file only: a taken name fails before any copying.
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) return fail(os_error_text(EEXIST));
  if (errno != ENOENT) return fail(os_error_text(errno));
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path partial_path = folder / new_partial_name();
  std::filesystem::path creating_path = folder / new_creating_name();
  std::optional<PartialMarker> marker;
  if (!marker_folder.empty()) {
    // A marker that cannot be written (the program's own disk is full or
    // read-only) is no reason to refuse a backup to another disk: without
    // it, a kill may leave the partial file, which never has a backup's name.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    struct stat folder_st {};
    if (!ec && ::stat(folder.c_str(), &folder_st) == 0) {
      MarkedFiles files{absolute / partial_path.filename(), absolute / creating_path.filename(),
                        absolute / destination.filename(), static_cast<std::uint64_t>(folder_st.st_dev)};
      if (auto made = PartialMarker::create(marker_folder, files)) marker.emplace(std::move(*made));
    }
  }
  PartialFile partial = TRY(PartialFile::create(partial_path, creating_path));
  TRY(copy_and_validate(live, partial, workspace_id, between_steps));
  std::function<Status()> record_reservation;
  if (marker) record_reservation = [&marker] { return marker->record_reservation(); };
  TRY(partial.rename_to(destination, record_reservation));
  if (Status synced = sync_folder(folder); !synced) {
    ::unlink(destination.c_str());
    return synced;
  }
  return {};
}

// Writes what `fill` puts into a new file at `destination`, under a partial
// name until it is whole and synced, then named without replacing a file.
Status write_whole_file(const std::filesystem::path& destination, const std::function<Status(int fd)>& fill) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  PartialFile partial = TRY(PartialFile::create(folder / new_partial_name(), folder / new_creating_name()));
  TRY(fill(partial.descriptor()));
  TRY(partial.sync());
  TRY(partial.rename_to(destination));
  return sync_folder(folder);
}

// Keeps every byte of the locked database file `live_file` at `destination`,
// and those of its journal or WAL, when one is there, under the destination's
// name with the same suffix. The database file comes first: a kill between
// the two leaves it without the journal, never a journal without its file.
Status keep_file_bytes(db::FileLock& lock, const std::filesystem::path& live_file,
                       const std::filesystem::path& destination) {
  std::uint64_t size = TRY(lock.size());
  TRY(write_whole_file(destination, [&lock, size](int to) {
    return copy_bytes(
        size, [&lock](std::uint64_t at, std::span<char> into) { return lock.read(at, into); }, to);
  }));
  for (const char* suffix : {db::kJournalSuffix, db::kWalSuffix}) {
    Descriptor from(::open(companion(live_file, suffix).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0) {
      if (errno == ENOENT) continue;
      return fail(os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(from.get(), &st) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_size == 0) continue;
    auto size = static_cast<std::uint64_t>(st.st_size);
    TRY(write_whole_file(companion(destination, suffix),
                         [&from, size](int to) { return copy_file_bytes(from.get(), size, to); }));
  }
  return {};
}

}  // namespace

Result<std::vector<SchemaEntry>> list_schema(db::Db& db) {
  db::Statement stmt =
      TRY(db.prepare("SELECT type,name,tbl_name,sql FROM sqlite_schema ORDER BY name,type,tbl_name,sql"));
  std::vector<SchemaEntry> entries;
  while (TRY(stmt.step())) {
    SchemaEntry entry{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), std::nullopt};
    entry.sql = stmt.column_optional_text(3);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::int64_t> query_user_version(db::Db& db) { return db.query_int64("PRAGMA user_version"); }

Result<ApplicationAndWorkspace> query_application_and_workspace_id(db::Db& db) {
  db::Statement stmt = TRY(db.prepare("SELECT application_id,id FROM pragma_application_id(),workspace"));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  ApplicationAndWorkspace result{stmt.column_int64(0), std::nullopt};
  if (stmt.column_is_text(1)) result.workspace_id = stmt.column_text(1);
  return result;
}

Result<std::string> query_integrity_check(db::Db& db) { return db.query_text("PRAGMA integrity_check"); }

Result<std::int64_t> query_foreign_key_violations(db::Db& db) {
  return db.query_int64("SELECT count(*) FROM pragma_foreign_key_check");
}

Status validate_backup(db::Db& file, std::string_view workspace_id) {
  TRY(file.exec("PRAGMA trusted_schema=OFF;"));
  std::int64_t version = TRY(query_user_version(file));
  if (version < 1 || version > db::kSchemaVersion) return fail(kIncompatibleSchema);
  TRY(compare_schema(file, version));
  TRY(check_identity(file, version, workspace_id));
  std::string integrity = TRY(query_integrity_check(file));
  std::int64_t violations = TRY(query_foreign_key_violations(file));
  if (integrity != "ok" || violations != 0) return fail(kIntegrityFailed);
  // Every record value must read back as the snapshot reads it, at every
  // version, so that a restored workspace can always be shown. The tickets
  // tables exist from version 4 on.
  std::span<const std::string_view> tables = db::kSnapshotTables;
  if (version < db::kSchemaVersion) tables = tables.first(7);
  return db::check_snapshot_values(file, tables);
}

Status check_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  return {};
}

Status write_backup(db::Db& live, const std::filesystem::path& destination, std::string_view workspace_id,
                    const std::filesystem::path& marker_folder, const std::function<void()>& between_steps) {
  return write_copy(live, destination, workspace_id, marker_folder, between_steps);
}

Status write_safety_copy(db::Db& live, const std::filesystem::path& destination) {
  return write_copy(live, destination, std::nullopt, {}, {});
}

Status write_file_copy(const std::filesystem::path& live_file, const std::filesystem::path& destination) {
  db::FileLock lock = TRY(db::FileLock::take(live_file));
  return keep_file_bytes(lock, live_file, destination);
}

void remove_partial_backups(const std::filesystem::path& folder) {
  remove_abandoned_files(folder);
  // Last, without the folder's lock: a marker's folder may not answer.
  follow_partial_markers(folder);
}

Status validate_backup_file(const std::filesystem::path& backup_file, std::string_view workspace_id,
                            const std::filesystem::path& scratch_folder) {
  PartialFile scratch =
      TRY(PartialFile::create(scratch_folder / new_partial_name(), scratch_folder / new_creating_name()));
  TRY(validated_private_copy(backup_file, scratch, workspace_id));
  return {};
}

Status restore_backup(db::Db& live, const std::filesystem::path& backup_file, std::string_view workspace_id,
                      const std::filesystem::path& scratch_folder, const std::function<void()>& between_steps) {
  PartialFile scratch =
      TRY(PartialFile::create(scratch_folder / new_partial_name(), scratch_folder / new_creating_name()));
  // Closed before `scratch` removes the file.
  db::Db copy = TRY(validated_private_copy(backup_file, scratch, workspace_id));
  TRY(db::copy_database(copy, live, kPace, between_steps));
  // The workspace keeps its rollback journal whatever the copy's header said.
  TRY(live.exec("PRAGMA journal_mode=DELETE"));
  // One transaction, so that a failure cannot leave a half-migrated file: the
  // copy stays at its own version and the next open migrates it.
  return migrate_restored(live);
}

Status restore_over_file(const std::filesystem::path& live_file, const std::filesystem::path& backup_file,
                         std::string_view workspace_id, const std::filesystem::path& safety_copy,
                         const std::function<void()>& at_step) {
  std::filesystem::path folder = live_file.parent_path();
  std::filesystem::path workspaces = folder.parent_path();
  // Declared first, so that it goes last: after the swap it holds the old
  // workspace, whose lock and connections must be gone before it is removed.
  RestoreFolder restoring = TRY(RestoreFolder::create(workspaces));
  PartialFile replacement =
      TRY(PartialFile::create(restoring.path() / live_file.filename(), restoring.path() / new_creating_name()));
  {
    db::Db copy = TRY(validated_private_copy(backup_file, replacement, workspace_id));
    TRY(migrate_restored(copy));
  }  // closed before the file is synced and put in place
  TRY(replacement.sync());
  TRY(sync_folder(restoring.path()));
  // From here on no instance's command has the old file open or opens it
  // (see db::FolderLock); another program keeps SQLite's lock.
  restoring.hold(TRY(db::FolderLock::take(folder, db::FolderLock::Mode::exclusive)));
  db::FileLock lock = TRY(db::FileLock::take(live_file));
  TRY(keep_file_bytes(lock, live_file, safety_copy));
  if (at_step) at_step();
  // The old file keeps its journal or WAL up to the swap, and the restored
  // one never sees them: they stay in the old folder.
  if (TRY(restoring.exchange_with(folder))) {
    replacement.placed();
    if (at_step) at_step();
    return sync_folder(workspaces);
  }
  // Without the swap, the journal and WAL must go before the rename. The
  // decision is recorded first, so that a kill between the two leaves work
  // that the next start finishes (remove_restore_leftovers), never the old
  // file without its journal.
  TRY(restoring.record_decision(live_file, lock));
  if (at_step) at_step();
  if (Status placed = put_in_place(replacement.path(), live_file, at_step); !placed) {
    // Decided, and the old journal may be gone: the folder stays with its
    // record and the restored file, as after a kill, for the clean-up
    // before the next command to finish.
    replacement.placed();
    restoring.keep();
    return placed;
  }
  replacement.placed();
  if (at_step) at_step();
  return {};
}

void remove_restore_leftovers(const std::filesystem::path& workspaces) {
  std::vector<std::filesystem::path> leftovers;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(workspaces, ec), end; !ec && it != end; it.increment(ec))
    if (is_restoring_name(it->path().filename().native())) leftovers.push_back(it->path());
  for (const auto& leftover : leftovers) {
    // Not a folder, or held by a running restore: left alone.
    auto fd = lock_folder(leftover, LOCK_EX | LOCK_NB, false);
    if (!fd || !still_named(*fd, leftover)) continue;
    if (!finish_decided_restore(workspaces, leftover)) continue;
    std::filesystem::remove_all(leftover, ec);
  }
  if (!leftovers.empty()) (void)sync_folder(workspaces);
}

Result<db::FolderLock> lock_workspace_folder(const std::filesystem::path& live_file, db::FolderLock::Mode mode) {
  std::filesystem::path folder = live_file.parent_path();
  std::filesystem::path workspaces = folder.parent_path();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(db::busy_timeout_ms());
  for (;;) {
    db::FolderLock in_use = TRY(db::FolderLock::take(folder, mode));
    if (!decided_restore_waits(workspaces, folder.filename().native())) return in_use;
    // It is finished under the folder's exclusive lock, here or by another
    // instance's clean-up that holds its restore folder. Still there after
    // the busy time-out, it cannot be finished now: another program keeps
    // the file, or the disk fails.
    if (std::chrono::steady_clock::now() >= limit) return fail(kBusyText, ErrorKind::busy);
    in_use.release();
    remove_restore_leftovers(workspaces);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velmar::backup
