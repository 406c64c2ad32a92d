// Shared fixtures of the native tests.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace velmar::testing {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);

// The time `t` in the zone the tests run in (TZ, or the machine's own zone),
// written with strftime `format`: UTC moved by the zone's offset at `t`. In
// the far zones the tests also run in (tests/CMakeLists.txt) that is another
// date than UTC's at some hour of every day.
std::string zone_time(std::time_t t, const char* format);
// The date in that zone `days` days from now (today: 0), as "%Y-%m-%d" or
// `format`.
std::string zone_date(int days = 0, const char* format = "%Y-%m-%d");

// A tmpfs of `bytes` bytes mounted on the folder `at` (created when missing)
// for as long as it lives: a disk that really fills up, or, read-only, one
// that refuses every write, root's included, whom no permission bit stops.
// mounted() is false where this process may not mount (not root); a test
// then skips. Declared after the TempDir that holds `at`, so that it is
// unmounted before that folder is removed.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path at, std::size_t bytes, bool read_only = false);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Takes every free byte with the file "filler".
  void fill() const;

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A FUSE file system mounted on the folder `at` (created when missing) for as
// long as it lives, its daemon a child of the test in the foreground:
// `bindfs` shows the folder `source` again, as sticks and shares reach the
// program through FUSE, with bindfs's `options` (`--ctime-from-mtime` shows
// change times that follow the modification times, as a disk reached by a
// protocol that carries none, such as SFTP, shows them); `fat` formats a FAT
// image of `bytes` bytes at `image` and mounts it, a file system without
// files made without a name, without the no-replace rename and without hard
// links. skip_reason() says why it is not mounted (no /dev/fuse, a program
// missing, the mount refused); a test then skips with it. stop() makes every call on the mount wait until
// resume(); destruction resumes, unmounts and waits for the daemon.
class FuseMount {
 public:
  static FuseMount bindfs(const std::filesystem::path& source, const std::filesystem::path& at,
                          const std::vector<std::string>& options = {});
  static FuseMount fat(const std::filesystem::path& image, std::size_t bytes, const std::filesystem::path& at);
  FuseMount(FuseMount&& other) noexcept;
  FuseMount& operator=(FuseMount&&) = delete;
  ~FuseMount();
  bool mounted() const { return skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  void stop() const;
  void resume() const;

 private:
  FuseMount(const std::vector<std::string>& argv, std::filesystem::path at);
  FuseMount(std::string skip_reason, std::filesystem::path at);
  std::filesystem::path at_;
  int pid_ = -1;
  std::string skip_reason_;
};

// Shortens the busy time-out of connections opened while it lives, so that
// lock contention fails quickly.
class ShortBusyTimeout {
 public:
  explicit ShortBusyTimeout(int ms) : old_(db::busy_timeout_ms()) { db::set_busy_timeout_ms(ms); }
  ~ShortBusyTimeout() { db::set_busy_timeout_ms(old_); }

 private:
  int old_;
};

// Leaves the database `file` as a program killed inside a transaction leaves
// it: `interrupted` run in a transaction small enough a page cache that
// changed pages reach the file, and the journal that undoes them beside it.
// Fails the test unless the file's bytes did change.
void leave_hot_journal(const std::filesystem::path& file, std::string_view interrupted);

// Whether `holds` comes true within a generous deadline, asked again and
// again.
bool eventually(const std::function<bool()>& holds);

// Permission bits of a file or folder (e.g. 0700).
unsigned file_mode(const std::filesystem::path& path);

// How many descriptors of this process are open on `file`: a connection that
// was not closed keeps one.
int open_descriptors(const std::filesystem::path& file);

// What is left to read from the descriptor `fd` (a pipe's end, read until
// the writer closes it), which it then closes.
std::string read_to_end(int fd);

// Runs `body` as a user whom file permissions bind, and returns what it
// returned. As root (CI runs as root) it runs in a forked child that first
// hands `owned` (files and folders) to the unprivileged user `nobody` and then
// drops to that user's ids; otherwise it runs in this process.
std::string run_unprivileged(const std::function<std::string()>& body, const std::vector<std::filesystem::path>& owned);

// Runs a program with exactly the environment `env` ("NAME=value" entries)
// and waits for it: its exit status (-1 when it did not exit normally) and
// what it wrote to standard error.
struct ProgramRun {
  int status = -1;
  std::string err;
};
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// A child process that announces its port on the first line of its standard
// output ("listening http://127.0.0.1:PORT" or the https form). Started with
// `argv`; `scan_format` reads the port from that line (one %d). Throws when
// the child does not start or says something else. Killed with `stop_signal`
// when destroyed.
class ListeningChild {
 public:
  ListeningChild(const std::vector<std::string>& argv, const char* scan_format, int stop_signal);
  ~ListeningChild();
  ListeningChild(const ListeningChild&) = delete;
  int port() const { return port_; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int port_ = 0;
  int stop_signal_;
};

}  // namespace velmar::testing

// Asserts that a Result holds a value and yields it.
#define ASSERT_OK_AND_GET(lhs, expr)                                    \
  auto lhs##_result_ = (expr);                                          \
  ASSERT_TRUE(lhs##_result_.has_value()) << lhs##_result_.error().text; \
  auto lhs = std::move(*lhs##_result_)
