// Saves and imports: a `change` save of a lead and of a contact on a
// workspace holding 20,000 contacts, 20,000 leads and 5,000 companies (the
// duplicate checks read the key columns of every customer in one pass); a
// lead save at 100,000 contacts against the same save on an empty workspace
// plus SQLite's own scan of the key columns, and an import of 10,000 contacts
// against a bare insert of the same rows, side by side; and the reading of
// that import's request as the hosts read it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "actions/actions.h"
#include "app/dispatcher.h"
#include "bench_workspace.h"
#include "db/handle.h"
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
    json input = {{"name", fmt::format("New {}", n)},
                  {"owner", "Sam"},
                  {"status", "New"},
                  {"email", fmt::format("new{}@example.org", n)},
                  {"phone", fmt::format("+61 {:08}", n)},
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
    json input = {{"name", fmt::format("New {}", n)},
                  {"owner", "Sam"},
                  {"email", fmt::format("new{}@example.org", n)},
                  {"phone", fmt::format("+61 {:08}", n)},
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

json contact_records(int count) {
  json records = json::array();
  for (int i = 0; i < count; ++i)
    records.push_back({{"name", fmt::format("Person {}", i)},
                       {"owner", "Sam"},
                       {"email", fmt::format("person{}@example.com", i)},
                       {"phone", fmt::format("+1 (555) {:07}", i)},
                       {"company_name", fmt::format("Company {}", i / 10)},
                       {"address", ""},
                       {"job_title", ""},
                       {"preferred_contact", ""},
                       {"notes", ""},
                       {"tags", ""}});
  return records;
}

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
void BM_ImportContacts(benchmark::State& state) { time_import(state, "contact", contact_records(10000)); }
BENCHMARK(BM_ImportContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

// import_csv of 10,000 leads, each creating its contact and naming one of
// 1,000 companies, into an empty workspace.
void BM_ImportLeads(benchmark::State& state) {
  json records = json::array();
  for (int i = 0; i < 10000; ++i)
    records.push_back({{"name", fmt::format("Person {}", i)},
                       {"owner", "Sam"},
                       {"status", "New"},
                       {"email", fmt::format("person{}@example.com", i)},
                       {"phone", fmt::format("+1 (555) {:07}", i)},
                       {"company_name", fmt::format("Company {}", i / 10)},
                       {"source", "Fair"},
                       {"notes", ""}});
  time_import(state, "lead", records);
}
BENCHMARK(BM_ImportLeads)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- side by side: a figure and its floor timed in turn, in the same run ----

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Timings of a measured run and of its floor, taken in pairs; reports the
// minimum and the median of each and of their ratio pair by pair.
class Pairs {
 public:
  void add(double measured, double floor) {
    measured_.push_back(measured);
    floor_.push_back(floor);
    ratio_.push_back(measured / floor);
  }
  void report(benchmark::State& state) {
    state.counters["ms_min"] = min(measured_) * 1e3;
    state.counters["ms_med"] = median(measured_) * 1e3;
    state.counters["floor_ms_min"] = min(floor_) * 1e3;
    state.counters["floor_ms_med"] = median(floor_) * 1e3;
    state.counters["ratio_min"] = min(ratio_);
    state.counters["ratio_med"] = median(ratio_);
  }

 private:
  static double min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::vector<double> measured_, floor_, ratio_;
};

// One `change` save of a new lead as the command runs it: the workspace
// opened, the action applied, the connection closed.
double time_lead_command(Workspace& ws, int n) {
  json input = {{"name", fmt::format("New {}", n)},
                {"owner", "Sam"},
                {"status", "New"},
                {"email", fmt::format("new{}@example.org", n)},
                {"phone", fmt::format("+61 (4) {:08}", n)},
                {"company_name", fmt::format("New Co {}", n)}};
  auto start = std::chrono::steady_clock::now();
  {
    db::Db db = ws.open();
    auto id = sales::apply_sales_action(db, "lead", input);
    if (!id) throw std::runtime_error(id.error().text);
  }
  return seconds_since(start);
}

// SQLite's own scan of the key columns that a new lead's duplicate rules
// read, on a fresh connection to the file: contacts' e-mail and phone and
// companies' name, compared with the lead's values under NOCASE (the phone
// digits, which SQLite cannot compare by itself, are left out).
double time_key_scan(const Workspace& ws, int n) {
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(ws.file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the workspace");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT (SELECT count(*) FROM contacts WHERE email=?1 COLLATE NOCASE OR "
                         "phone=?2 COLLATE NOCASE),(SELECT count(*) FROM companies WHERE name=?3 COLLATE NOCASE)",
                         -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  std::string email = fmt::format("new{}@example.org", n), phone = fmt::format("+61 (4) {:08}", n),
              company = fmt::format("New Co {}", n);
  sqlite3_bind_text(stmt, 1, email.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, phone.c_str(), -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 3, company.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return seconds_since(start);
}

// A new lead (new contact, new company) saved on a workspace of 100,000
// contacts, 25,000 companies and 100,000 leads, against the same save on an
// empty workspace plus SQLite's own scan of the key columns of the large
// one, the three in turn. The first save of the run, the program's first
// after its start, is reported on its own against the floor of its turn.
void BM_LeadSaveAt100kContactsVsEmptyPlusScan(benchmark::State& state) {
  Workspace empty, full;
  full.seed(25000, 100000, 100000);
  empty.close();
  full.close();
  Pairs pairs;
  std::vector<double> empty_ms, scan_ms;
  int n = 0;
  for (auto _ : state) {
    ++n;
    double at_scale = 0, save = 0, scan = 0;
    // The order turns round, so that none of the three always follows another.
    for (int step = 0; step < 3; ++step) {
      switch ((step + n) % 3) {
        case 0: at_scale = time_lead_command(full, n); break;
        case 1: save = time_lead_command(empty, n); break;
        default: scan = time_key_scan(full, n);
      }
    }
    state.SetIterationTime(at_scale);
    if (n == 1) {
      state.counters["first_ms"] = at_scale * 1e3;
      state.counters["first_ratio"] = at_scale / (save + scan);
      continue;
    }
    pairs.add(at_scale, save + scan);
    empty_ms.push_back(save * 1e3);
    scan_ms.push_back(scan * 1e3);
  }
  pairs.report(state);
  std::sort(empty_ms.begin(), empty_ms.end());
  std::sort(scan_ms.begin(), scan_ms.end());
  state.counters["empty_ms_med"] = empty_ms[empty_ms.size() / 2];
  state.counters["scan_ms_med"] = scan_ms[scan_ms.size() / 2];
}
BENCHMARK(BM_LeadSaveAt100kContactsVsEmptyPlusScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);

// The floor of an import: the rows that importing `records` leaves in the
// file (companies, contacts with their company, one change-log row per
// contact), written in one transaction with statements prepared once and no
// checks at all.
void bare_insert(db::Db& db, const json& records) {
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db::handle(db), sql, -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(db.errmsg());
    return stmt;
  };
  auto text = [](sqlite3_stmt* stmt, int i, const json& record, const char* key) {
    const std::string& v = record.at(key).get_ref<const std::string&>();
    sqlite3_bind_text64(stmt, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
  };
  auto done = [&](sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(db.errmsg());
    sqlite3_reset(stmt);
  };
  db.exec("BEGIN IMMEDIATE").value();
  sqlite3_stmt* company = prepare("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,'','',?,'','')");
  sqlite3_stmt* contact = prepare(
      "INSERT INTO contacts(company,name,email,phone,owner,notes,tags,address,job_title,preferred_contact) "
      "VALUES(?,?,?,?,?,?,?,?,?,?)");
  sqlite3_stmt* event =
      prepare("INSERT INTO events(entity,record,message) VALUES('contact',?,'Customer details saved')");
  std::map<std::string, std::int64_t> companies;
  for (const json& r : records) {
    const std::string& name = r.at("company_name").get_ref<const std::string&>();
    auto [it, added] = companies.try_emplace(name, 0);
    if (added) {
      text(company, 1, r, "company_name");
      text(company, 2, r, "owner");
      done(company);
      it->second = db.last_insert_rowid();
    }
    sqlite3_bind_int64(contact, 1, it->second);
    int i = 2;
    for (const char* key :
         {"name", "email", "phone", "owner", "notes", "tags", "address", "job_title", "preferred_contact"})
      text(contact, i++, r, key);
    done(contact);
    sqlite3_bind_int64(event, 1, db.last_insert_rowid());
    done(event);
  }
  for (sqlite3_stmt* stmt : {company, contact, event}) sqlite3_finalize(stmt);
  db.exec("COMMIT").value();
}

// import_csv of 10,000 contacts into an empty workspace against the bare
// insert of the same rows into another empty workspace, in turn.
void BM_ImportContactsVsBareInsert(benchmark::State& state) {
  json records = contact_records(10000);
  Pairs pairs;
  for (auto _ : state) {
    Workspace a, b;
    auto start = std::chrono::steady_clock::now();
    auto count = sales::import_csv_records(a.db(), "contact", records);
    double imported = seconds_since(start);
    if (!count) state.SkipWithError(count.error().text.c_str());
    start = std::chrono::steady_clock::now();
    bare_insert(b.db(), records);
    double floor = seconds_since(start);
    state.SetIterationTime(imported);
    pairs.add(imported, floor);
  }
  pairs.report(state);
}
BENCHMARK(BM_ImportContactsVsBareInsert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// Reading the import request of 10,000 contacts as the hosts read a page's
// call (the depth check, the parse, the arguments moved out), its tree then
// freed; the command itself does not run.
void BM_ReadImportRequest(benchmark::State& state) {
  json records = contact_records(10000);
  for (json& r : records) r["company_name"] = "";
  std::string text = dump_compact(json{{"cmd", "import_csv"}, {"args", {{"kind", "contact"}, {"records", records}}}});
  for (auto _ : state) {
    auto request = parse_request(text);
    if (!request) state.SkipWithError(request.error().text.c_str());
  }
  state.counters["request_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadImportRequest)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace velmar
