// The `snapshot` read of a workspace holding 100,000 rows: every row of the
// nine tables mapped to JSON and written out, as each refresh of the
// interface asks for it.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench_workspace.h"
#include "db/snapshot.h"

namespace velmar {
namespace {

void BM_Snapshot100k(benchmark::State& state) {
  bench::Workspace ws;
  ws.seed(5000, 40000, 40000);  // 85,000 rows
  ws.db().exec("BEGIN").value();
  for (int i = 1; i <= 15000; ++i)
    ws.db().run("INSERT INTO events(entity,record,message) VALUES('lead',?,?)", {i, fmt::format("Lead created #{}", i)})
        .value();
  ws.db().exec("COMMIT").value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    json snapshot = db::workspace_snapshot(ws.db()).value();
    std::string text = dump_compact(snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace velmar
