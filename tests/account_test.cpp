// The account store, the installation id, the saved Account, the `session`
// and `logout` commands and the completion of a sign-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>

#include "account/session.h"
#include "account/store.h"
#include "app_harness.h"
#include "db/workspace.h"
#include "support.h"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::file_mode;
using testing::TempDir;

// Also true for an empty string, where find_first_not_of finds nothing.
bool is_lower_hex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Two opens of the same folder give the same id, while another machine name or another folder,
// which gets a new stored device id, changes it.
TEST(AccountStore, InstallationIdIsStableAcrossStarts) {
  TempDir dir;
  // Neither folder exists yet, so the open must create the whole path.
  fs::path data = dir.path() / "missing" / "parents";
  std::string first;
  {
    // Scoped so the first store is closed before the second open reads the same file.
    ASSERT_OK_AND_GET(state, open_account_store(data, "machine-1"));
    first = state.installation_id;
    EXPECT_EQ(state.data_dir, data);
  }
  // 64 lowercase hex digits, i.e. 32 bytes of digest.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(is_lower_hex(first)) << first;

  ASSERT_OK_AND_GET(again, open_account_store(data, "machine-1"));
  EXPECT_EQ(again.installation_id, first);
  // Only the device row is stored; the installation id is derived again on each open.
  EXPECT_EQ(*again.store.query_int64("SELECT count(*) FROM settings"), 1);
  std::string device = *again.store.query_text("SELECT v FROM settings WHERE k='device'");
  ASSERT_EQ(device.size(), 36u);
  // In the 8-4-4-4-12 UUID layout, index 14 is the version digit, 4 for a random UUID.
  EXPECT_EQ(device[14], '4') << device;
  EXPECT_EQ(device.find_first_not_of("0123456789abcdef-"), std::string::npos) << device;

  // Both the machine and the stored random id enter the digest.
  ASSERT_OK_AND_GET(other_machine, open_account_store(data, "machine-2"));
  EXPECT_NE(other_machine.installation_id, first);
  // A new folder gets a new random device id, so the same machine yields a different id.
  ASSERT_OK_AND_GET(other_install, open_account_store(dir.path() / "other", "machine-1"));
  EXPECT_NE(other_install.installation_id, first);
}

// An existing device row is kept as written, and its value, with the machine name, decides the id.
TEST(AccountStore, KeepsAndUsesAHandWrittenDeviceRow) {
  TempDir dir;
  std::vector<std::string> ids;
  for (const char* name : {"one", "two"}) {
    fs::path data = dir.path() / name;
    fs::create_directories(data);
    {
      ASSERT_OK_AND_GET(db, db::Db::open((data / "account.sqlite").string(), db::kReadWriteCreate));
      ASSERT_TRUE(
          db.exec("CREATE TABLE settings(k TEXT PRIMARY KEY,v TEXT NOT NULL);"
                  "INSERT INTO settings VALUES('device','written-by-hand');"));
    }
    ASSERT_OK_AND_GET(state, open_account_store(data, "machine-1"));
    EXPECT_EQ(*state.store.query_text("SELECT group_concat(k||'='||v) FROM settings"), "device=written-by-hand");
    // Both folders hold the same hand-written value, so equal ids show that the folder path does
    // not enter the digest.
    ids.push_back(state.installation_id);
  }
  // The same stored id on the same machine gives the same installation id.
  EXPECT_EQ(ids[0], ids[1]);
  // A fresh folder gets a random device row, so its id differs.
  ASSERT_OK_AND_GET(fresh, open_account_store(dir.path() / "three", "machine-1"));
  EXPECT_NE(fresh.installation_id, ids[0]);
}

TEST(AccountStore, UnreadableMachineIdentityStopsTheOpen) {
  TempDir dir;
  // No machine identity: the open must fail with a fixed message.
  auto state = open_account_store(dir.path() / "data", std::nullopt);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().text, "Device identity unavailable.");
  // After the failed open, no descriptor of this process refers to the store file.
  EXPECT_EQ(testing::open_descriptors(dir.path() / "data" / "account.sqlite"), 0);
}

TEST(AccountStore, PutSettingReplacesOrReportsTheDatabaseError) {
  TempDir dir;
  ASSERT_OK_AND_GET(state, open_account_store(dir.path(), "machine-1"));
  // put_setting reports one changed row both for a new key and for a replaced value.
  EXPECT_EQ(*put_setting(state.store, "backup:ws", "100"), 1);
  EXPECT_EQ(*put_setting(state.store, "backup:ws", "200"), 1);
  // Keys compare case-sensitively, so this adds a row instead of replacing one.
  EXPECT_EQ(*put_setting(state.store, "backup:WS", "300"), 1);
  // Ordered by binary comparison, uppercase 'W' sorts before lowercase 'w'.
  EXPECT_EQ(*state.store.query_text(
                "SELECT group_concat(k||'='||v, ' ') FROM (SELECT * FROM settings WHERE k<>'device' ORDER BY k)"),
            "backup:WS=300 backup:ws=200");

  ASSERT_OK_AND_GET(read_only, db::Db::open((dir.path() / "account.sqlite").string(), db::kReadOnly));
  auto refused = put_setting(read_only, "backup:ws", "400");
  ASSERT_FALSE(refused.has_value());
  // The database's own message is passed through as the error text.
  EXPECT_EQ(refused.error().text, "attempt to write a readonly database");
  EXPECT_EQ(*state.store.query_text("SELECT v FROM settings WHERE k='backup:ws'"), "200");
}

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(FileModes, FoldersArePrivateAndDatabaseFilesOwnerOnly) {
  // With a zero mask, new folders and files would get 0777 and 0666 unless the code sets their
  // modes itself.
  ScopedUmask open_umask(0);
  TempDir dir;
  fs::path data = dir.path() / "data";
  ASSERT_OK_AND_GET(state, open_account_store(data, "machine-1"));
  ASSERT_OK_AND_GET(workspace, db::open_workspace(data, "ws-1"));
  fs::path file = db::workspace_file(data, "ws-1");
  EXPECT_EQ(file_mode(data), 0700u);
  EXPECT_EQ(file_mode(data / "account.sqlite"), 0600u);
  EXPECT_EQ(file_mode(data / "workspaces"), 0700u);
  EXPECT_EQ(file_mode(file.parent_path()), 0700u);
  EXPECT_EQ(file_mode(file), 0600u);
}

// Existing folders and files with looser modes are narrowed to 0700 and 0600 when the store and
// the workspace are opened.
TEST(FileModes, LooserExistingOnesAreTightened) {
  TempDir dir;
  fs::path data = dir.path() / "data";
  fs::path file = db::workspace_file(data, "ws-1");
  fs::create_directories(file.parent_path());
  std::ofstream(data / "account.sqlite").close();
  std::ofstream(file).close();
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, mode_t>>{{data, 0755},
                                                                           {data / "account.sqlite", 0644},
                                                                           {data / "workspaces", 0777},
                                                                           {file.parent_path(), 0750},
                                                                           {file, 0666}})
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);

  ASSERT_OK_AND_GET(state, open_account_store(data, "machine-1"));
  ASSERT_OK_AND_GET(workspace, db::open_workspace(data, "ws-1"));
  EXPECT_EQ(file_mode(data), 0700u);
  EXPECT_EQ(file_mode(data / "account.sqlite"), 0600u);
  EXPECT_EQ(file_mode(data / "workspaces"), 0700u);
  EXPECT_EQ(file_mode(file.parent_path()), 0700u);
  EXPECT_EQ(file_mode(file), 0600u);
}

// A signed-in account with no picture, the base of most cases below.
Account ann() {
  return Account{.workspace = "ws-1",
                 .user = "u-1",
                 .profile_token = "SECRET-TOKEN",
                 .name = "Ann",
                 .email = "ann@example.com",
                 .picture = std::nullopt,
                 .role = "administrator"};
}

// write_account emits no whitespace, keeps the struct's member order and omits picture when it has
// none.
TEST(AccountText, WrittenCompactInDeclaredOrder) {
  Account account = ann();
  // Quote, backslash, newline and the control byte 0x01 must be escaped; the slash and the
  // non-ASCII bytes go through unchanged.
  account.name = "Ann \"A\" \\ \xC3\xA9\n\x01/";
  EXPECT_EQ(write_account(account),
            R"({"workspace":"ws-1","user":"u-1","profile_token":"SECRET-TOKEN","name":"Ann \"A\" \\ )"
            "\xC3\xA9"
            R"(\n\u0001/","email":"ann@example.com","role":"administrator"})");
  EXPECT_EQ(*read_account(write_account(account)), account);

  // With a picture set, the member appears between email and role.
  account.picture = "https://lh3.googleusercontent.com/a/x";
  EXPECT_EQ(write_account(account),
            R"({"workspace":"ws-1","user":"u-1","profile_token":"SECRET-TOKEN","name":"Ann \"A\" \\ )"
            "\xC3\xA9"
            R"(\n\u0001/","email":"ann@example.com","picture":"https://lh3.googleusercontent.com/a/x",)"
            R"("role":"administrator"})");
  EXPECT_EQ(*read_account(write_account(account)), account);
}

// read_account accepts members in any order, a null picture, unknown members and trailing
// whitespace. It refuses missing, repeated or mistyped known members, text after the object, a
// non-object top level, broken text, out-of-range numbers and empty input.
TEST(AccountText, ReadingRules) {
  const std::string head = R"({"workspace":"ws","user":"u","profile_token":"SECRET-TOKEN","name":"Ann","email":"e@x")";
  struct Case {
    std::string text;
    bool readable;
    std::optional<std::string> picture;  // when readable
    // When set, the error must quote that member in backticks, e.g. `role`.
    const char* names = nullptr;         // the member an error must name
  } cases[] = {
      {head + R"(,"role":"salesperson"})", true, std::nullopt},
      {R"({"role":"salesperson","email":"e@x","name":"Ann","profile_token":"SECRET-TOKEN","user":"u",)"
       R"("workspace":"ws"})",
       true, std::nullopt},
      {head + R"(,"picture":null,"role":"salesperson"})", true, std::nullopt},
      {head + R"(,"picture":"https://p","role":"salesperson"})", true, "https://p"},
      // Other members are ignored whatever they hold, even repeated.
      {head + R"(,"role":"salesperson","extra":{"role":1,"role":2},"extra":[true]})", true, std::nullopt},
      {head + ",\"role\":\"salesperson\"} \r\n\t", true, std::nullopt},

      {head + "}", false, {}, "role"},
      {head + R"(,"role":"salesperson","name":"Bob"})", false, {}, "name"},
      {head + R"(,"picture":"a","picture":"b","role":"salesperson"})", false, {}, "picture"},
      {head + R"(,"role":7})", false, {}, "role"},
      {head + R"(,"role":null})", false, {}, "role"},
      {head + R"(,"picture":7,"role":"salesperson"})", false, {}, "picture"},
      {R"({"workspace":["ws"],"user":"u","profile_token":"SECRET-TOKEN","name":"Ann","email":"e@x",)"
       R"("role":"salesperson"})",
       false,
       {},
       "workspace"},
      {head + R"(,"role":"salesperson"} x)", false, {}},
      {head + R"(,"role":"salesperson"}{})", false, {}},
      {"[" + head + R"(,"role":"salesperson"}])", false, {}},
      {R"({"profile_token":"SECRET-TOKEN" "x"})", false, {}},
      {R"({"profile_token":"SECRET-TOKEN)", false, {}},
      {head + R"(,"role":"salesperson","extra":1e400})", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto account = read_account(c.text);
    if (c.readable) {
      ASSERT_TRUE(account.has_value()) << account.error().text;
      EXPECT_EQ(account->workspace, "ws");
      EXPECT_EQ(account->profile_token, "SECRET-TOKEN");
      EXPECT_EQ(account->role, "salesperson");
      EXPECT_EQ(account->picture, c.picture);
      continue;
    }
    ASSERT_FALSE(account.has_value());
    EXPECT_FALSE(account.error().text.empty());
    // No error may echo the profile token, even when the token sits in the broken text.
    EXPECT_EQ(account.error().text.find("SECRET"), std::string::npos) << account.error().text;
    if (c.names) {
      EXPECT_NE(account.error().text.find(fmt::format("`{}`", c.names)), std::string::npos) << account.error().text;
    }
  }
}

AppConfig service_config(bool updater = false) {
  AppConfig config;
  config.version = "1.0.0";
  config.crm_service_origin = "https://crm.example";
  if (updater) config.updater = UpdaterConfig{"https://updates.example/{{target}}", "key"};
  return config;
}

// Renders a reply as its JSON text, or as "error: " and the message, so both compare as strings.
std::string text_of(const Reply& reply) { return reply ? reply->dump() : "error: " + reply.error(); }

// With no sign-in, session gives a null account and the installation id as device. portal follows
// whether a service origin is set, updater whether an updater is configured, and google is true in
// every case.
TEST(SessionCommand, FreshInstallation) {
  struct Case {
    AppConfig config;
    const char* tail;
  } cases[] = {
      {service_config(), R"(","google":true,"portal":true,"updater":false})"},
      {service_config(true), R"(","google":true,"portal":true,"updater":true})"},
      {AppConfig{}, R"(","google":true,"portal":false,"updater":false})"},
  };
  for (const auto& c : cases) {
    AppHarness app(c.config);
    std::string device = app.hold()->installation_id;
    // Members appear in alphabetical order in the dumped reply.
    EXPECT_EQ(text_of(app.call("session")), R"({"account":null,"device":")" + device + c.tail);
  }
}

// A saved sign-in shows only email, name, picture, role and workspace, never user or profile
// token. A business profile is included only when its key names the signed-in workspace exactly,
// so keys for another workspace or another letter case are ignored.
TEST(SessionCommand, SignedInAccountAndBusinessProfile) {
  Account with_picture = ann();
  with_picture.picture = "https://lh3.googleusercontent.com/a/x";
  const std::string profile = R"({"name":"Biz","phone":"+94 1","address":"","logo":""})";
  struct Case {
    Account account;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string account_text;
    std::string profile_text;  // the businessProfile member, or empty
  } cases[] = {
      {ann(),
       {},
       R"({"email":"ann@example.com","name":"Ann","picture":null,"role":"administrator","workspace":"ws-1"})",
       ""},
      {with_picture,
       {{"business-profile:ws-1", profile}},
       R"({"email":"ann@example.com","name":"Ann","picture":"https://lh3.googleusercontent.com/a/x",)"
       R"("role":"administrator","workspace":"ws-1"})",
       R"("businessProfile":{"address":"","logo":"","name":"Biz","phone":"+94 1"},)"},
      {ann(),
       {{"business-profile:ws-2", profile}, {"business-profile:WS-1", profile}},
       R"({"email":"ann@example.com","name":"Ann","picture":null,"role":"administrator","workspace":"ws-1"})",
       ""},
  };
  for (const auto& c : cases) {
    AppHarness app(service_config());
    std::string device;
    {
      auto state = app.hold();
      device = state->installation_id;
      // complete_sign_in stores the account first; the settings rows are added after it.
      ASSERT_TRUE(complete_sign_in(*state, c.account));
      for (const auto& [key, value] : c.settings) ASSERT_TRUE(put_setting(state->store, key, value));
    }
    EXPECT_EQ(text_of(app.call("session")), R"({"account":)" + c.account_text + "," + c.profile_text + R"("device":")" +
                                                device + R"(","google":true,"portal":true,"updater":false})");
  }
}

// A saved session missing its role makes session answer as signed out, with a warning. Commands
// that need the session fail and the row is kept until logout removes it; after that the warning
// is gone.
TEST(SessionCommand, UnreadableSavedSignInIsReportedAsAWarning) {
  AppHarness app(service_config());
  std::string device, key;
  const std::string stored =
      R"({"workspace":"ws-1","user":"u-1","profile_token":"SECRET-TOKEN","name":"Ann","email":"e@x"})";
  {
    auto state = app.hold();
    device = state->installation_id;
    // The session row's key is "session:" followed by the installation id, as checked below.
    key = session_key(*state);
    ASSERT_TRUE(put_setting(state->store, key, stored));
  }
  EXPECT_EQ(key, "session:" + device);
  EXPECT_EQ(text_of(app.call("session")), R"({"account":null,"device":")" + device +
                                              R"(","google":true,"portal":true,"updater":false,)"
                                              R"("warning":"Saved CRM authorization needs a fresh online sign-in."})");
  // Commands that need the session fail with the reader's message.
  EXPECT_EQ(text_of(app.call("snapshot")), "error: missing field `role`");
  EXPECT_EQ(*app.hold()->store.query_text("SELECT v FROM settings WHERE k=?", {key}), stored);

  // Logout answers null and removes the unreadable row.
  EXPECT_EQ(text_of(app.call("logout")), "null");
  EXPECT_EQ(text_of(app.call("session")),
            R"({"account":null,"device":")" + device + R"(","google":true,"portal":true,"updater":false})");
}

// A stored business profile that does not parse fails the whole session call. Nesting up to 128
// levels is accepted and 129 refused, and a bare JSON string is returned as it is.
TEST(SessionCommand, AStoredProfileThatCannotBeReadFailsTheCall) {
  AppHarness app(service_config());
  {
    auto state = app.hold();
    ASSERT_TRUE(complete_sign_in(*state, ann()));
  }
  // nested(2) gives "[[]]": n opening brackets, then n closing ones.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    std::string profile;
    bool readable;
  } cases[] = {
      {"not json", false}, {R"({"name":"Biz"} x)", false}, {R"({"logo":1e400})", false},
      {nested(128), true}, {nested(129), false},           {R"("just text")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.substr(0, 20));
    ASSERT_TRUE(put_setting(app.hold()->store, "business-profile:ws-1", c.profile));
    Reply reply = app.call("session");
    EXPECT_EQ(reply.has_value(), c.readable) << text_of(reply);
    if (c.readable) {
      EXPECT_EQ(reply->at("businessProfile"), json::parse(c.profile));
    }
  }
  // The failed calls leave the harness's lock usable.
  EXPECT_FALSE(app.lock().broken());
}

// Logout removes only the session row and can run twice. The workspace's profile and backup rows
// remain, so signing in again to the same workspace finds its profile.
TEST(Logout, SignsOutTwiceAndKeepsEveryOtherRow) {
  AppHarness app(service_config());
  {
    auto state = app.hold();
    ASSERT_TRUE(complete_sign_in(*state, ann()));
    ASSERT_TRUE(put_setting(state->store, "business-profile:ws-1", R"({"name":"Biz"})"));
    ASSERT_TRUE(put_setting(state->store, "backup:ws-1", "1700000000"));
  }
  EXPECT_EQ(text_of(app.call("logout")), "null");
  EXPECT_EQ(text_of(app.call("logout")), "null");
  // In key order, the rows left show the session row as the only one gone.
  EXPECT_EQ(*app.hold()->store.query_text("SELECT group_concat(k, ' ') FROM (SELECT k FROM settings ORDER BY k)"),
            "backup:ws-1 business-profile:ws-1 device");
  EXPECT_EQ(text_of(app.call("snapshot")), "error: Sign in to your CRM workspace.");
  EXPECT_EQ(app.call("session")->at("account"), nullptr);

  // The same workspace signing in again finds its profile.
  {
    auto state = app.hold();
    ASSERT_TRUE(complete_sign_in(*state, ann()));
  }
  EXPECT_EQ(app.call("session")->at("businessProfile"), json({{"name", "Biz"}}));
}

// While another connection holds the write lock, logout fails with the database's message and the
// session stays; once the lock is released, logout succeeds.
TEST(Logout, ALockedStoreKeepsTheSession) {
  // Shortens the wait on a locked database so the failing call returns quickly.
  testing::ShortBusyTimeout short_timeout(50);
  AppHarness app;
  fs::path store_file;
  {
    auto state = app.hold();
    ASSERT_TRUE(complete_sign_in(*state, ann()));
    store_file = state->data_dir / "account.sqlite";
  }
  {
    ASSERT_OK_AND_GET(other, db::Db::open(store_file.string(), db::kReadWriteCreate));
    // This separate connection holds the write lock until it closes at the end of the block.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    EXPECT_EQ(text_of(app.call("logout")), "error: database is locked");
  }
  EXPECT_EQ(app.call("session")->at("account").at("name"), "Ann");
  EXPECT_EQ(text_of(app.call("logout")), "null");
}

// A second sign-in replaces the saved account instead of adding a session row, and it creates the
// new workspace's file.
TEST(CompleteSignIn, ReplacesTheSavedAccount) {
  AppHarness app;
  Account bob = ann();
  bob.workspace = "ws-2";
  bob.name = "Bob";
  auto state = app.hold();
  ASSERT_TRUE(complete_sign_in(*state, ann()));
  ASSERT_TRUE(complete_sign_in(*state, bob));
  // The concatenation over all session rows equals one account's text, so exactly one row remains,
  // holding the second account.
  EXPECT_EQ(*state->store.query_text("SELECT group_concat(v) FROM settings WHERE k LIKE 'session:%'"),
            write_account(bob));
  EXPECT_TRUE(fs::exists(db::workspace_file(state->data_dir, "ws-2")));
}

// When opening the new workspace fails, or the store is locked, complete_sign_in leaves no open
// transaction and keeps the previous session row as it was.
TEST(CompleteSignIn, AFailureLeavesTheOldSessionRowUntouched) {
  testing::ShortBusyTimeout short_timeout(50);
  Account bob = ann();
  bob.workspace = "ws-2";
  bob.name = "Bob";
  struct Case {
    const char* name;
    void (*break_it)(const fs::path& data_dir);
    const char* error;  // exact text, or nullptr for a file-system error
  } cases[] = {
      {"workspaces is a plain file",
       [](const fs::path& data) {
         fs::remove_all(data / "workspaces");
         // A plain file at the workspaces path blocks the new workspace; the test checks only that
         // an error is returned.
         std::ofstream(data / "workspaces") << "not a folder";
       },
       nullptr},
      {"the workspace file belongs to another workspace",
       [](const fs::path& data) {
         fs::path file = db::workspace_file(data, "ws-2");
         fs::create_directories(file.parent_path());
         // The first workspace's file, copied under the second's name, is refused as another
         // workspace's.
         fs::copy_file(db::workspace_file(data, "ws-1"), file);
       },
       "This file is not a compatible backup of this CRM workspace."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness app(service_config());
    auto state = app.hold();
    ASSERT_TRUE(complete_sign_in(*state, ann()));
    std::string key = session_key(*state);
    std::string before = *state->store.query_text("SELECT v FROM settings WHERE k=?", {key});
    c.break_it(state->data_dir);

    auto failed = complete_sign_in(*state, bob);
    ASSERT_FALSE(failed.has_value());
    if (c.error) {
      EXPECT_EQ(failed.error().text, c.error);
    }
    EXPECT_FALSE(state->store.in_transaction());
    EXPECT_EQ(*state->store.query_text("SELECT v FROM settings WHERE k=?", {key}), before);
  }

  // The store locked by another copy of the program: BEGIN IMMEDIATE gives up.
  AppHarness app;
  auto state = app.hold();
  ASSERT_OK_AND_GET(other, db::Db::open((state->data_dir / "account.sqlite").string(), db::kReadWriteCreate));
  // The held write lock makes complete_sign_in's own BEGIN IMMEDIATE give up after the busy
  // timeout.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  auto locked = complete_sign_in(*state, bob);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().text, "database is locked");
  // The lock stops the sign-in before the new workspace file is created.
  EXPECT_FALSE(fs::exists(db::workspace_file(state->data_dir, "ws-2")));
  ASSERT_TRUE(other.exec("COMMIT"));
  // After the lock is released there is still no session row, so the failed call wrote nothing.
  EXPECT_EQ(*state->store.query_int64("SELECT count(*) FROM settings WHERE k LIKE 'session:%'"), 0);
}

// Signing out must not leave the bearer token readable in the file's free
// space.
TEST(SavedSession, SigningOutLeavesNoTokenInTheFile) {
  TempDir dir;
  fs::path data = dir.path() / "data";
  ASSERT_OK_AND_GET(state, open_account_store(data, "machine-1"));
  Account account = ann();
  // A distinctive token, so a byte search of the file can find it.
  account.profile_token = "TOKEN-7f3a9c52be1d";
  ASSERT_TRUE(complete_sign_in(state, account));
  // Before signing out, the token's bytes are in the database file.
  ASSERT_NE(testing::read_file(data / "account.sqlite").find(account.profile_token), std::string::npos);

  ASSERT_TRUE(clear_session(state));
  EXPECT_FALSE(fs::exists(data / "account.sqlite-journal"));
  // After clear_session, the token's bytes appear nowhere in the file, free space included.
  EXPECT_EQ(testing::read_file(data / "account.sqlite").find(account.profile_token), std::string::npos);
}

}  // namespace
}  // namespace velmar
