// A `change` save of a lead and of a contact on a workspace holding 20,000
// contacts, 20,000 leads and 5,000 companies: the duplicate checks scan
// contacts with NOCASE comparisons and make one pass over their phones.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <fmt/format.h>

#include "bench_workspace.h"
#include "sales/actions.h"
#include "sales/csv_import.h"

namespace velmar {
namespace {

using bench::Workspace;

// Every iteration saves one new lead with a new contact and an existing
// company: the e-mail and phone lookups, the duplicate checks of the new
// contact (e-mail and phone digits) and the company lookup all run.
void BM_SaveLead(benchmark::State& state) {
  Workspace ws;
  ws.seed(5000, 20000, 20000);
  int n = 0;
  for (auto _ : state) {
    ++n;
    json input = {{"name", fmt::format("New {}", n)}, {"owner", "Sam"}, {"status", "New"},
                  {"email", fmt::format("new{}@example.org", n)}, {"phone", fmt::format("+61 {:08}", n)},
                  {"company_name", "company 42"}};
    auto id = sales::apply_sales_action(ws.db(), "lead", input);
    if (!id) state.SkipWithError(id.error().text.c_str());
  }
}
BENCHMARK(BM_SaveLead)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SaveContact(benchmark::State& state) {
  Workspace ws;
  ws.seed(5000, 20000, 20000);
  int n = 0;
  for (auto _ : state) {
    ++n;
    json input = {{"name", fmt::format("New {}", n)}, {"owner", "Sam"},
                  {"email", fmt::format("new{}@example.org", n)}, {"phone", fmt::format("+61 {:08}", n)},
                  {"company_name", "Company 7"}};
    auto id = sales::apply_sales_action(ws.db(), "contact", input);
    if (!id) state.SkipWithError(id.error().text.c_str());
  }
}
BENCHMARK(BM_SaveContact)->Unit(benchmark::kMillisecond)->Iterations(50);

// The floor under every save: one small action and its durable commit on an
// empty workspace.
void BM_SaveCompanyEmptyWorkspace(benchmark::State& state) {
  Workspace ws;
  int n = 0;
  for (auto _ : state) {
    auto id = sales::apply_sales_action(ws.db(), "company", {{"name", fmt::format("Co {}", ++n)}, {"owner", "Sam"}});
    if (!id) state.SkipWithError(id.error().text.c_str());
  }
}
BENCHMARK(BM_SaveCompanyEmptyWorkspace)->Unit(benchmark::kMillisecond)->Iterations(50);

// Times import_csv of `records` into a fresh, empty workspace per iteration.
void time_import(benchmark::State& state, const char* kind, const json& records) {
  std::optional<Workspace> ws;
  for (auto _ : state) {
    state.PauseTiming();  // a fresh workspace, made and removed outside the timing
    ws.reset();
    ws.emplace();
    state.ResumeTiming();
    auto count = sales::import_csv_records(ws->db(), kind, records);
    if (!count) state.SkipWithError(count.error().text.c_str());
  }
}

// import_csv of 10,000 contacts (distinct e-mails and phones, a company for
// every tenth) into an empty workspace, in one transaction.
void BM_ImportContacts(benchmark::State& state) {
  json records = json::array();
  for (int i = 0; i < 10000; ++i)
    records.push_back({{"name", fmt::format("Person {}", i)}, {"owner", "Sam"},
                       {"email", fmt::format("person{}@example.com", i)}, {"phone", fmt::format("+1 (555) {:07}", i)},
                       {"company_name", fmt::format("Company {}", i / 10)}, {"address", ""}, {"job_title", ""},
                       {"preferred_contact", ""}, {"notes", ""}, {"tags", ""}});
  time_import(state, "contact", records);
}
BENCHMARK(BM_ImportContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

// import_csv of 10,000 leads, each creating its contact and naming one of
// 1,000 companies, into an empty workspace.
void BM_ImportLeads(benchmark::State& state) {
  json records = json::array();
  for (int i = 0; i < 10000; ++i)
    records.push_back({{"name", fmt::format("Person {}", i)}, {"owner", "Sam"}, {"status", "New"},
                       {"email", fmt::format("person{}@example.com", i)}, {"phone", fmt::format("+1 (555) {:07}", i)},
                       {"company_name", fmt::format("Company {}", i / 10)}, {"source", "Fair"}, {"notes", ""}});
  time_import(state, "lead", records);
}
BENCHMARK(BM_ImportLeads)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmar
