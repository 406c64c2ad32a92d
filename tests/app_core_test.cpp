// The workspace lock, the administrator check, argument reading, the command
// dispatcher and start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "account/app_state.h"
#include "account/session.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "app_harness.h"
#include "platform/paths.h"
#include "support.h"

namespace velmar {
namespace {

using testing::AppHarness;
using testing::TempDir;

// The lock takes over the AppState value it is built from; every check below looks only at whether
// acquiring succeeds and at broken().
TEST(WorkspaceLock, OnlyAFaultWhileHeldBreaksIt) {
  WorkspaceLock lock(AppState{"/nowhere", std::string(64, 'a'), db::Db()});

  // An error value is an ordinary end of a command.
  auto failing = [&]() -> Status {
    // TRY either unwraps the guard or returns its error from the lambda, so the failure below is
    // returned while the guard is still alive, yet a plain return still counts as an ordinary end.
    auto held = TRY(lock_workspace(lock));
    return fail("Some failure.");
  };
  EXPECT_EQ(failing().error().text, "Some failure.");
  // So is an exception that the holder handles itself.
  {
    // The guard lives to the end of this block and the exception is caught inside it, so nothing
    // unwinds past the guard.
    ASSERT_OK_AND_GET(held, lock_workspace(lock));
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {}
  }
  // A fault after the lock was released does not concern it.
  EXPECT_THROW(
      {
        { auto held = lock_workspace(lock); }
        throw std::runtime_error("later");
      },
      std::runtime_error);
  // The inner braces destroy the guard before the throw, so the exception unwinds nothing that
  // holds the lock and broken() stays false.
  EXPECT_FALSE(lock.broken());
  // A successful acquire shows that every earlier guard really released the lock; the temporary
  // result is dropped at the end of the statement, which releases it again before the next case.
  ASSERT_TRUE(lock_workspace(lock).has_value());

  // Here the guard is still alive when the exception leaves the block, so it is destroyed during
  // unwinding; this is the case that marks the lock broken.
  EXPECT_THROW(
      {
        auto held = lock_workspace(lock);
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.broken());
  // Broken for good; each refusal releases the lock again (the second attempt
  // would otherwise wait for ever).
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = lock_workspace(lock);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text, "Workspace is unavailable.");
  }
}

// Only the exact lowercase word passes; any change of case, a trailing space and the empty role
// are all refused.
TEST(WorkspaceLock, RequireAdministratorComparesTheRoleExactly) {
  struct Case {
    const char* role;
    bool allowed;
  } cases[] = {
      {"administrator", true}, {"Administrator", false},  {"ADMINISTRATOR", false},
      {"salesperson", false},  {"administrator ", false}, {"", false},
  };
  for (const auto& c : cases) {
    // Only workspace and role are set and the other fields keep their defaults, so across the rows
    // only the role varies.
    Account account{.workspace = "ws", .role = c.role};
    auto result = require_administrator(account);
    // Streaming the role names the failing row in the test output.
    EXPECT_EQ(result.has_value(), c.allowed) << c.role;
    if (!c.allowed) {
      EXPECT_EQ(result.error().text, "Administrator access is required.") << c.role;
    }
  }
}

// Reads one argument the way a command body does: `kind` names the reader.
Result<json> read_argument(const json& args, const char* command, const char* kind, const char* key) {
  // Each call builds a fresh reader over the arguments and the command name, and the command name
  // appears in every rejection text checked below.
  Args reader(args, command);
  std::string_view k = kind;
  // Text and boolean reads are wrapped back into json so all readers share one return type and can
  // be compared with parsed JSON; the array and any readers already yield json.
  if (k == "text") return json(TRY(reader.text(key)));
  if (k == "boolean") return json(TRY(reader.boolean(key)));
  if (k == "array") return TRY(reader.array(key));
  if (k == "any") return TRY(reader.any(key));
  // Any other kind, in the table only "optional_text", falls through to the optional reader; an
  // absent value becomes JSON null, so a missing key and an explicit null compare equal to "null".
  auto value = TRY(reader.optional_text(key));
  return value ? json(*value) : json(nullptr);
}

// The rows show that a top-level array is reported as a missing key, that an explicit null is a
// type error for text but null for optional_text, that key lookup is case-sensitive ("Input" does
// not satisfy "input"), and that integers keep their sign and the full unsigned 64-bit range in
// the message.
TEST(Args, DecodesOrRejectsWithTheFrameworkTexts) {
  struct Case {
    const char* args;
    const char* command;
    const char* kind;
    const char* key;
    const char* value;  // the decoded value as JSON, or nullptr
    const char* error;  // the rejection, or nullptr
  } cases[] = {
      {R"({"email":"a@b.c","other":1})", "login", "text", "email", R"("a@b.c")", nullptr},
      {R"({})", "login", "text", "email", nullptr,
       "invalid args `email` for command `login`: command login missing required key email"},
      {R"([])", "login", "text", "email", nullptr,
       "invalid args `email` for command `login`: command login missing required key email"},
      {R"({"email":null})", "login", "text", "email", nullptr,
       "invalid args `email` for command `login`: invalid type: null, expected a string"},
      {R"({"kind":5})", "export_csv", "text", "kind", nullptr,
       "invalid args `kind` for command `export_csv`: invalid type: integer `5`, expected a string"},
      {R"({"kind":-5})", "export_csv", "text", "kind", nullptr,
       "invalid args `kind` for command `export_csv`: invalid type: integer `-5`, expected a string"},
      {R"({"kind":18446744073709551615})", "export_csv", "text", "kind", nullptr,
       "invalid args `kind` for command `export_csv`: invalid type: integer `18446744073709551615`, expected a "
       "string"},
      {R"({"kind":1.5})", "export_csv", "text", "kind", nullptr,
       "invalid args `kind` for command `export_csv`: invalid type: floating point `1.5`, expected a string"},
      {R"({"action":true})", "change", "text", "action", nullptr,
       "invalid args `action` for command `change`: invalid type: boolean `true`, expected a string"},
      {R"({"action":["lead"]})", "change", "text", "action", nullptr,
       "invalid args `action` for command `change`: invalid type: sequence, expected a string"},
      {R"({"action":{"a":1}})", "change", "text", "action", nullptr,
       "invalid args `action` for command `change`: invalid type: map, expected a string"},
      {R"({"signup":false})", "login", "boolean", "signup", "false", nullptr},
      {R"({"signup":"true"})", "login", "boolean", "signup", nullptr,
       R"(invalid args `signup` for command `login`: invalid type: string "true", expected a boolean)"},
      {R"({"restore":0})", "backup_file", "boolean", "restore", nullptr,
       "invalid args `restore` for command `backup_file`: invalid type: integer `0`, expected a boolean"},
      {R"({})", "backup_file", "boolean", "restore", nullptr,
       "invalid args `restore` for command `backup_file`: command backup_file missing required key restore"},
      {R"({"records":[1,{"a":2}]})", "import_csv", "array", "records", R"([1,{"a":2}])", nullptr},
      {R"({"records":{"a":2}})", "import_csv", "array", "records", nullptr,
       "invalid args `records` for command `import_csv`: invalid type: map, expected a sequence"},
      {R"({"records":"1,2"})", "import_csv", "array", "records", nullptr,
       R"(invalid args `records` for command `import_csv`: invalid type: string "1,2", expected a sequence)"},
      {R"({"input":null})", "change", "any", "input", "null", nullptr},
      {R"({"input":{"name":"x"}})", "change", "any", "input", R"({"name":"x"})", nullptr},
      {R"({"Input":{}})", "change", "any", "input", nullptr,
       "invalid args `input` for command `change`: command change missing required key input"},
      {R"({})", "crm_update", "optional_text", "version", "null", nullptr},
      {R"({"version":null})", "crm_update", "optional_text", "version", "null", nullptr},
      {R"({"version":"1.2.0"})", "crm_update", "optional_text", "version", R"("1.2.0")", nullptr},
      {R"({"version":120})", "crm_update", "optional_text", "version", nullptr,
       "invalid args `version` for command `crm_update`: invalid type: integer `120`, expected a string"},
  };
  for (const auto& c : cases) {
    // The trace adds the reader kind and raw arguments to any failure, since several rows share a
    // command and key.
    SCOPED_TRACE(std::string(c.kind) + " " + c.args);
    auto result = read_argument(json::parse(c.args), c.command, c.kind, c.key);
    if (c.value) {
      // The text after << is built only when the assertion fails, so error() is read only when
      // there is no value; the same holds for dump() in the other branch.
      ASSERT_TRUE(result.has_value()) << result.error().text;
      // Both sides are parsed, so the formatting of the expected string does not matter.
      EXPECT_EQ(*result, json::parse(c.value));
    } else {
      ASSERT_FALSE(result.has_value()) << result->dump();
      EXPECT_EQ(result.error().text, c.error);
    }
  }
}

TEST(Args, DescribesTheValueOfTheWrongKind) {
  struct Case {
    const char* value;
    const char* description;
  } cases[] = {
      {"1.0", "floating point `1.0`"},
      {"-0.5", "floating point `-0.5`"},
      {"100.0", "floating point `100.0`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"1.25e21", "floating point `1.25e21`"},
      {"0.0001", "floating point `0.0001`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"0.1", "floating point `0.1`"},
      {"-0.0", "floating point `-0.0`"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("tab\there\nnew\r\u0000")", R"(string "tab\there\nnew\r\0")"},
      {R"("\u0001\u001f\u007f\u0085 \u00e9")", R"(string "\u{1}\u{1f}\u{7f}\u{85} )"
                                               "\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    // Every value sits under the boolean key, and no row holds a boolean, so each row takes the
    // wrong-type path.
    json args = {{"signup", json::parse(c.value)}};
    auto result = Args(args, "login").boolean("signup");
    ASSERT_FALSE(result.has_value()) << c.value;
    EXPECT_EQ(result.error().text, std::string("invalid args `signup` for command `login`: invalid type: ") +
                                       c.description + ", expected a boolean")
        << c.value;
  }
}

TEST(Dispatcher, UnknownNamesAreLeftToTheCaller) {
  AppHarness app;
  bool answered = false;
  // Each name is a near miss of a command used elsewhere in this file; lookup is exact, and a
  // false return comes with no call to the callback.
  for (const char* name : {"Session", "session ", "", "SNAPSHOT", "log_out"}) {
    EXPECT_FALSE(invoke_handler(app.app(), name, json::object(), [&](Reply) { answered = true; })) << name;
  }
  EXPECT_FALSE(answered);
  // The not-found text keeps the name exactly as given, case included.
  EXPECT_EQ(not_found_text("Session"), "Command Session not found");
}

TEST(Dispatcher, SyncCommandAnswersOnceBeforeReturning) {
  AppHarness app;
  int answers = 0;
  Reply reply;
  // The arguments are a JSON array rather than an object, and logout is still found and answered.
  ASSERT_TRUE(invoke_handler(app.app(), "logout", json::array({1}), [&](Reply r) {
    ++answers;
    reply = std::move(r);
  }));
  // The count is read after invoke_handler returns, so one answer here means the reply came
  // synchronously and only once.
  EXPECT_EQ(answers, 1);
  // A successful command with nothing to return answers JSON null.
  EXPECT_EQ(reply, Reply(json(nullptr)));
}

// A fault answers its call with "Workspace is unavailable."; only one that
// unwinds a body while it holds the lock breaks the lock, and then every later
// command fails.
TEST(Dispatcher, OnlyAFaultWhileHoldingTheLockBreaksIt) {
  AppHarness app;
  CommandBody returns_error = [](AppContext& ctx, const Args&) -> Result<json> {
    auto held = TRY(lock_workspace(ctx.lock));
    return fail("database is locked");
  };
  // A returned error passes through unchanged as the reply text, and the lock stays usable.
  EXPECT_EQ(run_command_body(app.app(), "change", returns_error, json::object()),
            Reply(std::unexpected(std::string("database is locked"))));
  EXPECT_FALSE(app.lock().broken());

  CommandBody faults_before_the_lock = [](AppContext&, const Args&) -> Result<json> {
    throw std::logic_error("unexpected");
  };
  CommandBody faults_after_the_lock = [](AppContext& ctx, const Args&) -> Result<json> {
    { auto held = TRY(lock_workspace(ctx.lock)); }
    throw std::logic_error("unexpected");
  };
  // A fault thrown while the lock is not held still becomes the generic reply, but the logout call
  // afterwards shows later commands keep running.
  for (CommandBody outside : {faults_before_the_lock, faults_after_the_lock}) {
    EXPECT_EQ(run_command_body(app.app(), "change", outside, json::object()),
              Reply(std::unexpected(std::string("Workspace is unavailable."))));
    EXPECT_FALSE(app.lock().broken());
    EXPECT_EQ(app.call("logout"), Reply(json(nullptr)));
  }

  // The guard is alive when the throw unwinds the body, so this run breaks the lock.
  CommandBody faults = [](AppContext& ctx, const Args&) -> Result<json> {
    auto held = TRY(lock_workspace(ctx.lock));
    throw std::logic_error("unexpected");
  };
  EXPECT_EQ(run_command_body(app.app(), "change", faults, json::object()),
            Reply(std::unexpected(std::string("Workspace is unavailable."))));
  // After that, every command gets the same refusal, whatever its name.
  for (const char* name : {"session", "logout", "snapshot"})
    EXPECT_EQ(app.call(name), Reply(std::unexpected(std::string("Workspace is unavailable.")))) << name;
}

TEST(Setup, FailsWithoutAMachineIdentity) {
  TempDir dir;
  // No machine identity is passed, so setup stops with an error; the data directory is given
  // explicitly.
  auto lock = app_setup(AppConfig{}, dir.path() / "data", std::nullopt);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().text, "Device identity unavailable.");
  // start_failure_text puts the program's prefix before the reason, the same line the Program
  // tests expect on stderr.
  EXPECT_EQ(start_failure_text(lock.error()), "Velmar CRM could not start: Device identity unavailable.");
}

// Sets or removes environment variables for the life of the object.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // Only the first change to a name records its earlier value, so repeated set calls still
    // restore what was there before the object existed.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // An unset variable is remembered as nullopt so the destructor removes it rather than
      // setting it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value removes the variable, which lets the table tell "unset" apart from the empty
    // string.
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Each name is stored once, so restoring in map order gives the same result as undoing the set
    // calls in reverse.
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Setup, DataDirectoryFromTheEnvironment) {
  // XDG_DATA_HOME is used only when it is absolute; a relative or empty value falls back to
  // HOME/.local/share, and HOME must then be set, non-empty and absolute or the lookup fails; each
  // success ends with the same application folder name.
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: fails
  } cases[] = {
      {"/x/data", "/home/ann", "/x/data/com.velmar.crm.sales"},
      {"relative/data", "/home/ann", "/home/ann/.local/share/com.velmar.crm.sales"},
      {"", "/home/ann", "/home/ann/.local/share/com.velmar.crm.sales"},
      {nullptr, "/home/ann", "/home/ann/.local/share/com.velmar.crm.sales"},
      {"relative/data", nullptr, nullptr},
      {nullptr, "", nullptr},
      {nullptr, "home/ann", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh ScopedEnv per row restores both variables at the end of each iteration, so rows do
    // not leak into each other or into later tests.
    ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = default_data_dir();
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    if (c.expected) {
      ASSERT_TRUE(dir.has_value()) << dir.error().text;
      EXPECT_EQ(*dir, c.expected);
    } else {
      // Only the failure is checked here, not its text.
      EXPECT_FALSE(dir.has_value());
    }
  }
}

TEST(Program, StartFailuresExitWith101AndSayWhy) {
  TempDir dir;
  // A plain file is written so that a data path below it cannot be created as a directory.
  std::ofstream(dir.path() / "plain-file") << "x";
  std::string blocked = "XDG_DATA_HOME=" + (dir.path() / "plain-file" / "data").string();
  for (const auto& env : std::vector<std::vector<std::string>>{
           {"XDG_DATA_HOME=relative/data"},  // and no HOME
           {blocked, "HOME=" + dir.path().string()},
       }) {
    auto run = testing::run_program({VELMAR_CRM_PROGRAM}, env);
    SCOPED_TRACE(env.front());
    // Status 101 is what the program returns for each of these start failures.
    EXPECT_EQ(run.status, 101);
    EXPECT_TRUE(run.err.starts_with("Velmar CRM could not start: ")) << run.err;
    // Exactly one newline: the reason is printed as a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(Program, FirstStartCreatesThePrivateDataDirectory) {
  // The test skips rather than fails here, since the directory checks need setup to get past the
  // identity check shown in FailsWithoutAMachineIdentity.
  if (!read_machine_id()) GTEST_SKIP() << "this machine has no machine id";
  TempDir dir;
  auto run = testing::run_program({VELMAR_CRM_PROGRAM}, {"XDG_DATA_HOME=" + dir.path().string()});
  // No display here: the window cannot open, but the setup step before it ran.
  EXPECT_EQ(run.status, 101);
  // The whole stderr is compared, trailing newline included, so no other message came before this
  // one.
  EXPECT_EQ(run.err, "Velmar CRM could not start: Cannot open the display.\n");
  auto data = dir.path() / "com.velmar.crm.sales";
  // Mode 0700 lets only the owner enter or list the directory, and 0600 limits the database file
  // to owner read and write.
  EXPECT_EQ(testing::file_mode(data), 0700u);
  EXPECT_EQ(testing::file_mode(data / "account.sqlite"), 0600u);
}

}  // namespace
}  // namespace velmar
