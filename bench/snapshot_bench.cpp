// The `snapshot` read of a workspace holding 100,000 rows: every row of the
// nine tables written out as JSON text, as each refresh of the interface
// asks for it, side by side with SQLite building the same document itself
// in one query (the floor). Compare the two in one run, e.g.
//   build/bench/velmar-bench --benchmark_filter=100k --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>

#include "base/json.h"
#include "bench_workspace.h"
#include "db/snapshot.h"

namespace velmar {
namespace {

// 100,000 rows: 5,000 companies, 40,000 contacts, 40,000 leads and 15,000 events.
bench::Workspace& workspace_100k() {
  static bench::Workspace* ws = [] {
    auto* made = new bench::Workspace;
    made->seed(5000, 40000, 40000);
    made->db().exec("BEGIN").value();
    for (int i = 1; i <= 15000; ++i)
      made->db()
          .run("INSERT INTO events(entity,record,message) VALUES('lead',?,?)", {i, fmt::format("Lead created #{}", i)})
          .value();
    made->db().exec("COMMIT").value();
    return made;
  }();
  return *ws;
}

void BM_Snapshot100k(benchmark::State& state) {
  auto& ws = workspace_100k();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = db::workspace_snapshot_text(ws.db()).value();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// One query: the same keys in the same order, rows highest id first, the
// "items" texts embedded as JSON.
std::string sqlite_json_query(db::Db& db) {
  std::vector<std::string_view> tables(db::kSnapshotTables.begin(), db::kSnapshotTables.end());
  std::sort(tables.begin(), tables.end());
  std::string members;
  for (std::string_view table : tables) {
    auto info = db.prepare(fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY name", table)).value();
    std::string fields;
    while (info.step().value()) {
      std::string name = info.column_text(0);
      fields += fmt::format("{}'{}',{}", fields.empty() ? "" : ",", name, name == "items" ? "json(items)" : name);
    }
    members += fmt::format("{}'{}',(SELECT json_group_array(json_object({})) FROM (SELECT * FROM {} ORDER BY id DESC))",
                           members.empty() ? "" : ",", table, fields, table);
  }
  return "SELECT json_object(" + members + ")";
}

void BM_SqliteJson100k(benchmark::State& state) {
  auto& ws = workspace_100k();
  std::string query = sqlite_json_query(ws.db());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = ws.db().query_text(query).value();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // The floor is the same document: only the spelling of numbers in "items"
  // could differ, and this workspace has no quotes.
  if (db::workspace_snapshot_text(ws.db()).value() != ws.db().query_text(query).value())
    state.SkipWithError("SQLite's document differs from the snapshot");
}
BENCHMARK(BM_SqliteJson100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmar
