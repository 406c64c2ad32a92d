// Backup and restore of a 100 MB workspace, against the sqlite3 shell's
// ".backup" of the same file. Run: build/bench/velmar-bench --benchmark_filter=Backup
// (needs the `sqlite3` command for the comparison).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "backup/backup.h"
#include "db/sqlite.h"
#include "db/workspace.h"

extern char** environ;

namespace velmar {
namespace {

constexpr std::string_view kWorkspace = "ws-bench";
constexpr std::int64_t kTargetBytes = 100 * 1000 * 1000;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path live_file;
  std::filesystem::path backup_file;
  std::int64_t bytes = 0;
};

// Mean seconds per iteration of each benchmark, for the ratios printed at
// the end.
std::map<std::string, double>& means() {
  static std::map<std::string, double> m;
  return m;
}

void die(const std::string& what) {
  std::fprintf(stderr, "backup benchmark: %s\n", what.c_str());
  std::exit(1);
}

// A workspace of about 100 MB: contacts and companies with realistic texts
// and a long change log, built once per run.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("cannot create a temporary folder");
    f.dir = pattern;
    auto live = db::open_workspace(f.dir / "data", kWorkspace);
    if (!live) die(live.error().text);
    auto done = live->exec(
        "BEGIN;"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<20000) "
        "INSERT INTO companies(name,email,phone,owner,notes,tags) "
        "SELECT 'Company '||x, 'info'||x||'@example.com', '+94 11 '||x, 'Ann', hex(randomblob(60)), 'b2b' FROM n;"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<40000) "
        "INSERT INTO contacts(company,name,email,phone,owner,notes,tags,address,job_title) "
        "SELECT 1+x%20000, 'Contact '||x, 'c'||x||'@example.com', '+94 77 '||x, 'Ann', hex(randomblob(40)), '', "
        "'Street '||x, 'Buyer' FROM n;"
        "COMMIT;");
    if (!done) die(done.error().text);
    // The change log fills the rest.
    for (;;) {
      auto pages = live->query_int64("SELECT page_count*page_size FROM pragma_page_count(),pragma_page_size()");
      if (!pages) die(pages.error().text);
      f.bytes = *pages;
      if (f.bytes >= kTargetBytes) break;
      auto more = live->exec(
          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<20000) "
          "INSERT INTO events(entity,record,message) SELECT 'contact', x, 'Updated '||hex(randomblob(130)) FROM n;");
      if (!more) die(more.error().text);
    }
    f.live_file = db::workspace_file(f.dir / "data", kWorkspace);
    f.backup_file = f.dir / "reference.crmbackup";
    auto written = backup::write_backup(*live, f.backup_file, kWorkspace);
    if (!written) die(written.error().text);
    std::atexit([] { std::filesystem::remove_all(fixture().dir); });
    return f;
  }();
  return f;
}

// Runs `run_once` per iteration, then removes `leftover` (when given) with
// the timer stopped.
template <class F>
void timed(benchmark::State& state, const std::string& name, F&& run_once, const std::filesystem::path& leftover = {}) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    run_once(state);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!leftover.empty()) {
      state.PauseTiming();
      std::filesystem::remove(leftover);
      state.ResumeTiming();
    }
  }
  means()[name] = total / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(fixture().bytes) / 1e6;
}

// The pauses between copy steps are fixed: kStepPauseMs after every step but
// the last, with pages of 4096 bytes.
double pause_seconds() {
  std::int64_t steps = (fixture().bytes / 4096 + backup::kPagesPerStep - 1) / backup::kPagesPerStep;
  return static_cast<double>((steps - 1) * backup::kStepPauseMs) / 1e3;
}

void BM_BackupWrite(benchmark::State& state) {
  Fixture& f = fixture();
  auto live = db::open_workspace(f.dir / "data", kWorkspace);
  if (!live) return state.SkipWithError(live.error().text.c_str());
  auto dest = f.dir / "written.crmbackup";
  timed(
      state, "write_backup",
      [&](benchmark::State& s) {
        auto written = backup::write_backup(*live, dest, kWorkspace);
        if (!written) s.SkipWithError(written.error().text.c_str());
      },
      dest);
  state.counters["pauses_ms"] = pause_seconds() * 1e3;
}

void BM_BackupValidate(benchmark::State& state) {
  Fixture& f = fixture();
  // As the backup command validates a chosen file: on a private copy.
  timed(state, "validate_backup", [&](benchmark::State& s) {
    auto valid = backup::validate_backup_file(f.backup_file, kWorkspace, f.dir / "data");
    if (!valid) s.SkipWithError(valid.error().text.c_str());
  });
}

void BM_BackupRestore(benchmark::State& state) {
  Fixture& f = fixture();
  auto live = db::open_workspace(f.dir / "data", kWorkspace);
  if (!live) return state.SkipWithError(live.error().text.c_str());
  timed(state, "restore_backup", [&](benchmark::State& s) {
    auto restored = backup::restore_backup(*live, f.backup_file, kWorkspace, f.dir / "data");
    if (!restored) s.SkipWithError(restored.error().text.c_str());
  });
  state.counters["pauses_ms"] = pause_seconds() * 1e3;
}

// Runs the sqlite3 shell on `database` with one dot-command, process start
// included.
void run_shell(benchmark::State& state, const std::string& database, const std::string& command) {
  const char* argv[] = {"sqlite3", database.c_str(), command.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "sqlite3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return state.SkipWithError("the sqlite3 command is not installed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError(("sqlite3 " + command + " failed").c_str());
}

// The sqlite3 shell's own ".backup" of the live file.
void BM_BackupSqliteShell(benchmark::State& state) {
  Fixture& f = fixture();
  auto dest = f.dir / "shell.crmbackup";
  timed(
      state, "sqlite3 .backup",
      [&](benchmark::State& s) { run_shell(s, f.live_file.string(), ".backup '" + dest.string() + "'"); }, dest);
}

// The sqlite3 shell's own ".restore" of the backup over the live file: the
// same journaled copy that a restore makes, without its validation.
void BM_RestoreSqliteShell(benchmark::State& state) {
  Fixture& f = fixture();
  timed(state, "sqlite3 .restore",
        [&](benchmark::State& s) { run_shell(s, f.live_file.string(), ".restore '" + f.backup_file.string() + "'"); });
}

BENCHMARK(BM_BackupSqliteShell)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackupWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackupValidate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackupRestore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestoreSqliteShell)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmar

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& m = velmar::means();
  auto ratio = [&](const char* name, const char* base) {
    auto it = m.find(name);
    auto shell = m.find(base);
    if (it == m.end() || shell == m.end() || shell->second <= 0) return;
    std::printf("%s / %s: %.2f (without the copy's pauses: %.2f)\n", name, base, it->second / shell->second,
                (it->second - velmar::pause_seconds()) / shell->second);
  };
  ratio("write_backup", "sqlite3 .backup");
  ratio("restore_backup", "sqlite3 .backup");
  ratio("restore_backup", "sqlite3 .restore");
  return 0;
}
