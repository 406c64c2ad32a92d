/*
 * Test helpers that set up the conditions the other tests need and undo them when they end.
 * TempDir, SmallDisk, FuseMount and ListeningChild each own a folder, a mount or a child process,
 * and each one's destructor removes, unmounts or stops what its constructor made. run_program and
 * ListeningChild start programs with posix_spawn and read one of their outputs through a pipe.
 * run_unprivileged runs a body as `nobody` in a forked child when the tests run as root. The
 * remaining functions read files, descriptors and clocks, or leave a SQLite database with a hot
 * rollback journal.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/crypto.h"

extern char** environ;

namespace velmar::testing {

TempDir::TempDir() {
  // A random uuid suffix keeps concurrent tests from sharing a folder.
  path_ = std::filesystem::temp_directory_path() / ("velmar-test-" + uuid_v4());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

SmallDisk::SmallDisk(std::filesystem::path at, std::size_t bytes, bool read_only) : at_(std::move(at)) {
  std::filesystem::create_directories(at_);
  std::string options = fmt::format("size={},mode=0700", bytes);
  // Mounting needs privilege. mounted_ records whether it worked, so the destructor unmounts only
  // what was mounted, and a failure leaves a plain directory. `size` caps the tmpfs in bytes.
  mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while a file on the disk is still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
  int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string chunk(1 << 16, 'f');
  // Writes 64 KiB until a write comes up short, then halves the size (32768, 16384 and so on down
  // to 1), so the disk ends full to its last byte.
  for (std::size_t size = chunk.size(); size > 0; size /= 2)
    while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {}
  ::close(fd);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string zone_time(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  // Shifting by the local UTC offset and formatting as UTC gives local wall-clock fields. With an
  // offset of 19800 s, 00:00 UTC comes out as 05:30.
  std::time_t shifted = t + local.tm_gmtoff;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, n);
}

// The long literal makes the days-to-seconds product long arithmetic.
std::string zone_date(int days, const char* format) { return zone_time(std::time(nullptr) + days * 86400L, format); }

// Leaves `file` as a process killed mid-transaction would, with the database pages changed and a
// hot rollback journal beside it.
void leave_hot_journal(const std::filesystem::path& file, std::string_view interrupted) {
  const std::filesystem::path journal = file.string() + "-journal";
  std::string before = read_file(file);
  std::string during, undo;
  {
    auto db = db::Db::open(file.string(), db::kReadWrite);
    ASSERT_TRUE(db) << db.error().text;
    // A two-page cache forces the changed pages to spill into the file before commit, so the file
    // and journal bytes read below come from mid-transaction.
    ASSERT_TRUE(db->exec("PRAGMA cache_size=2; BEGIN;"));
    auto done = db->exec(interrupted);
    ASSERT_TRUE(done) << done.error().text;
    during = read_file(file);
    undo = read_file(journal);
    ASSERT_TRUE(db->exec("ROLLBACK"));
  }
  // If no page spilled, the file is unchanged and there would be no hot journal to leave.
  ASSERT_NE(during, before) << "no page reached the file";
  // After the rollback has restored the file and deleted the journal, this writes back the
  // mid-transaction bytes of both.
  for (const auto& [path, bytes] : {std::pair{file, during}, std::pair{journal, undo}}) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
}

bool eventually(const std::function<bool()>& holds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 10 ms and returns true as soon as the condition holds, or false once 60 s have
  // passed without it.
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Permission bits together with the setuid, setgid and sticky bits. A path that cannot be
  // stat'ed gives 0.
  return st.st_mode & 07777;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[512];
  // Reads until end of file, retrying reads interrupted by a signal and stopping on any other
  // error. The descriptor is closed either way.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string run_unprivileged(const std::function<std::string()>& body,
                             const std::vector<std::filesystem::path>& owned) {
  // A non-root process is already unprivileged, so the body runs in place.
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;  // Debian's `nobody` and `nogroup`
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    bool dropped = true;
    // Owned paths go to nobody while the child is still root. The && chain stops at the first
    // failure.
    for (const auto& path : owned) dropped = dropped && ::lchown(path.c_str(), kNobody, kNobody) == 0;
    // Groups and gid are dropped before the uid, because once the uid is nobody the process may no
    // longer change its gid. The euid check confirms the drop.
    dropped = dropped && ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
              ::setresuid(kNobody, kNobody, kNobody) == 0 && ::geteuid() == kNobody;
    std::string answer = dropped ? body() : "could not become nobody";
    for (std::size_t done = 0; done < answer.size();) {
      ssize_t n = ::write(pipe_fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Reads until the child's end of the pipe closes, then reaps the child.
  std::string answer = read_to_end(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Back to root's, so that the folder is removed as usual.
  for (const auto& path : owned) (void)::lchown(path.c_str(), 0, 0);
  return answer;
}

int open_descriptors(const std::filesystem::path& file) {
  std::error_code ec;
  // An unresolvable path gives 0. Each /proc/self/fd link is compared with the canonical path.
  auto target = std::filesystem::canonical(file, ec);
  if (ec) return 0;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    auto points_to = std::filesystem::read_symlink(entry.path(), link_ec);
    if (!link_ec && points_to == target) ++count;
  }
  return count;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Copies so that data() gives the mutable char* that posix_spawn takes. Both arrays end in
  // nullptr.
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> arg_ptrs, env_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  for (auto& v : vars) env_ptrs.push_back(v.data());
  arg_ptrs.push_back(nullptr);
  env_ptrs.push_back(nullptr);

  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawn does not search PATH, so argv[0] must be a path. env replaces the whole
  // environment. stderr goes to the pipe and stdout to /dev/null.
  int rc = posix_spawn(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed so the read loop sees end of file once the child exits.
  close(err[1]);
  if (rc != 0) {
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  ProgramRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, n);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // status is set only when the child exited normally.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

namespace {

// The device of `path`, or 0 where it cannot be read.
dev_t device_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

FuseMount::FuseMount(std::string skip_reason, std::filesystem::path at)
    : at_(std::move(at)), skip_reason_(std::move(skip_reason)) {}

// Gives a skip reason, not a failure, when /dev/fuse is unusable, the daemon cannot start, or it
// does not mount within 30 s.
FuseMount::FuseMount(const std::vector<std::string>& argv, std::filesystem::path at) : at_(std::move(at)) {
  std::filesystem::create_directories(at_);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    skip_reason_ = "needs /dev/fuse, readable and writable";
    return;
  }
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH. The daemon's output is discarded.
  int rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    skip_reason_ = "needs " + argv[0] + " (./dev installs it)";
    return;
  }
  // Mounted once the folder lies on another device than its parent; a daemon
  // that ends first could not mount.
  dev_t parent = device_of(at_.parent_path());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each pass checks whether the daemon has exited, and a daemon that is still running at the
  // deadline is killed and reaped.
  while (device_of(at_) == parent) {
    bool ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    if (ended || std::chrono::steady_clock::now() > deadline) {
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      skip_reason_ = argv[0] + " could not mount (FUSE mounts need root or the fuse group)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ is set only once the mount is up, so the destructor acts only on a working mount.
  pid_ = pid;
}

FuseMount::FuseMount(FuseMount&& other) noexcept
    : at_(std::move(other.at_)), pid_(std::exchange(other.pid_, -1)), skip_reason_(std::move(other.skip_reason_)) {}

FuseMount::~FuseMount() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::umount2(at_.c_str(), MNT_DETACH);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// A paused daemon makes file calls on the mount wait until resume().
void FuseMount::stop() const { ::kill(pid_, SIGSTOP); }

void FuseMount::resume() const { ::kill(pid_, SIGCONT); }

FuseMount FuseMount::bindfs(const std::filesystem::path& source, const std::filesystem::path& at,
                            const std::vector<std::string>& options) {
  // -f keeps bindfs in the foreground, so the spawned pid is the daemon itself.
  std::vector<std::string> argv = {"bindfs", "-f"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {source.string(), at.string()});
  return FuseMount(argv, at);
}

FuseMount FuseMount::fat(const std::filesystem::path& image, std::size_t bytes, const std::filesystem::path& at) {
  // Creates an empty image grown to `bytes`, then formats it as FAT32.
  std::ofstream(image, std::ios::binary).close();
  std::filesystem::resize_file(image, bytes);
  ProgramRun made;
  try {
    made = run_program({"/sbin/mkfs.vfat", "-F", "32", image.string()}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  } catch (const std::exception&) {}
  if (made.status != 0) return FuseMount("needs mkfs.vfat (dosfstools; ./dev installs it)", at);
  return FuseMount({"fusefat", "-f", "-o", "rw+", image.string(), at.string()}, at);
}

ListeningChild::ListeningChild(const std::vector<std::string>& argv, const char* scan_format, int stop_signal)
    : stop_signal_(stop_signal) {
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  pid_ = pid;
  // Reads only the first line of stdout and scans the port from it with scan_format. A child with
  // no such line is killed, reaped and reported.
  FILE* stream = fdopen(out[0], "r");
  char line[256] = {};
  bool ok = fgets(line, sizeof line, stream) && std::sscanf(line, scan_format, &port_) == 1;
  fclose(stream);
  if (!ok) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(argv[0] + " did not start");
  }
}

ListeningChild::~ListeningChild() {
  // Sends the chosen stop signal and waits for the child to exit.
  kill(pid_, stop_signal_);
  waitpid(pid_, nullptr, 0);
}

}  // namespace velmar::testing
