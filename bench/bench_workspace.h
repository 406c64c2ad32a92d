// A workspace database in a temporary folder, seeded the way an earlier life
// of the workspace left it, for the benchmarks.
#pragma once

#include <fmt/format.h>
#include <filesystem>

#include "db/workspace.h"
#include "platform/crypto.h"

namespace velmar::bench {

class Workspace {
 public:
  Workspace() : dir_(std::filesystem::temp_directory_path() / ("velmar-bench-" + uuid_v4())) {
    db_ = std::move(db::open_workspace(dir_, kId).value());
  }
  ~Workspace() {
    db_.close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  db::Db& db() { return db_; }
  // Closes the connection that made the workspace, as a command closes its
  // own: from then on only the connections of open() reach the file, one at
  // a time, as in the program.
  void close() { db_.close(); }
  // A second connection, opened the way every command opens the workspace.
  db::Db open() { return std::move(db::open_workspace(dir_, kId).value()); }
  std::filesystem::path file() const { return db::workspace_file(dir_, kId); }

  // Seeds customers and leads directly, as an earlier life of the workspace left them.
  void seed(int companies, int contacts, int leads) {
    db_.exec("BEGIN").value();
    for (int i = 1; i <= companies; ++i)
      db_.run("INSERT INTO companies(name,email,phone,owner,notes,tags) VALUES(?,?,?,'Sam','','')",
              {fmt::format("Company {}", i), fmt::format("info@company{}.example", i), fmt::format("+1 555 {:07}", i)})
          .value();
    for (int i = 1; i <= contacts; ++i)
      db_.run("INSERT INTO contacts(company,name,email,phone,owner,notes,tags) VALUES(?,?,?,?,'Sam','','')",
              {i % 4 == 0 ? db::Param(nullptr) : db::Param(i % companies + 1), fmt::format("Person {}", i),
               fmt::format("person{}@example.com", i), fmt::format("+44 20 {:04} {:04}", i / 10000, i % 10000)})
          .value();
    for (int i = 1; i <= leads; ++i)
      db_.run(
             "INSERT INTO leads(name,company_name,email,phone,source,status,owner,notes,company,contact) "
             "VALUES(?,?,?,?,'Web','New','Sam','',?,?)",
             {fmt::format("Person {}", i), fmt::format("Company {}", i % companies + 1),
              fmt::format("person{}@example.com", i), "", i % companies + 1, i})
          .value();
    db_.exec("COMMIT").value();
  }

 private:
  static constexpr std::string_view kId = "bench";
  std::filesystem::path dir_;
  db::Db db_;
};

}  // namespace velmar::bench
