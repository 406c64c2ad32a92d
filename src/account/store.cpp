/*
 * Opens the account store and derives the installation id. open_account_store prepares the private
 * directory and file, opens SQLite with secure_delete, and creates the settings table. It then
 * stores a random device id once and hashes it with the machine id through device_identity.
 * put_setting writes single settings into the same table afterwards.
 */
#include "account/store.h"

#include "platform/crypto.h"
#include "platform/files.h"

namespace velmar {

Result<std::string> device_identity(const std::optional<std::string>& machine_id, std::string_view random_id) {
  // Without a machine id this fails, rather than hashing the random id alone.
  if (!machine_id) return fail(kDeviceIdentityUnavailable);
  std::string text = "velmar-crm/";
  text += *machine_id;
  text += '|';
  text += random_id;
  return sha256_hex(text);
}

Result<AppState> open_account_store(const std::filesystem::path& data_dir,
                                    const std::optional<std::string>& machine_id) {
  TRY(ensure_private_dir(data_dir));
  std::filesystem::path file = data_dir / "account.sqlite";
  TRY(ensure_private_file(file));
  db::Db store = TRY(db::Db::open(file.string(), db::kReadWriteCreate));
  // The saved sign-in holds a bearer token: what a sign-out or a later
  // sign-in deletes is overwritten, not left in the file's free space.
  TRY(store.exec("PRAGMA secure_delete=ON;"));
  TRY(store.exec("CREATE TABLE IF NOT EXISTS settings(k TEXT PRIMARY KEY,v TEXT NOT NULL);"));
  // INSERT OR IGNORE keeps the first UUID across every later start, so the installation id stays
  // the same; the next line reads back whichever id is stored.
  TRY(store.run("INSERT OR IGNORE INTO settings VALUES('device',?)", {uuid_v4()}));
  std::string random_id = TRY(store.query_text("SELECT v FROM settings WHERE k='device'"));
  std::string installation_id = TRY(device_identity(machine_id, random_id));
  return AppState{data_dir, std::move(installation_id), std::move(store)};
}

Result<std::int64_t> put_setting(db::Db& store, std::string_view key, std::string_view value) {
  // One statement with no explicit transaction; the result is the number of rows changed.
  return store.run("INSERT OR REPLACE INTO settings(k,v) VALUES(?,?)", {key, value});
}

}  // namespace velmar
