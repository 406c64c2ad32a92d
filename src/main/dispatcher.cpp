/*
 * Looks up a page's command by name in a fixed table and runs its body, either on the caller's
 * thread or on the worker pool for commands marked async, then hands the Reply to the responder.
 * run_command_body wraps every body: it turns a returned error into the reply text and any
 * exception into a broken workspace lock. Args reads typed values out of the JSON arguments. Its
 * error texts name the key, the command and, through describe, the value actually given.
 */
#include "main/dispatcher.h"

#include <array>
#include <fmt/format.h>

#include "main/commands.h"
#include "platform/thread_pool.h"

namespace velmar {
namespace {

using Body = Result<json> (*)(AppContext&, const Args&);

// One table entry: the name the page sends, whether the body runs on app.workers, and the body
// itself.
struct Command {
  std::string_view name;
  bool async;
  Body body;
};

// Commands whose bodies are not built yet are absent: the page then gets
// "Command X not found".
constexpr std::array kCommands = {
    Command{"logout", false, command_logout},
    Command{"session", false, command_session},
    Command{"snapshot", false, command_snapshot},
    Command{"backup_file", true, command_backup_file},
    Command{"backup_status", false, command_backup_status},
};

Reply run_body(AppContext& app, const Command& command, const json& args) {
  return run_command_body(app, command.name, command.body, args);
}

// Names a JSON value for type errors. For example, 5 gives integer `5`, true gives boolean `true`,
// and a string gives "string" followed by its compact JSON with quotes. Objects and every
// remaining type fall through to map.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return fmt::format("string {}", dump_compact(value));
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// A fault escaping a body breaks the workspace lock instead of leaving the
// page's call unanswered or ending the process.
Reply run_command_body(AppContext& app, std::string_view command, CommandBody body, const json& args) {
  try {
    // Args is built inside the try, so a throw while building it is handled the same way as a
    // throw from the body.
    Args reader(args, command);
    auto result = body(app, reader);
    if (!result) return std::unexpected(std::move(result.error().text));
    return std::move(*result);
  } catch (...) {
    app.lock.mark_broken();
    return std::unexpected(std::string(kWorkspaceUnavailable));
  }
}

// Returns false only when no entry has this name, which leaves the not-found reply to the caller;
// the first matching entry wins.
bool invoke_handler(AppContext& app, std::string_view name, json args, Responder respond) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    if (command.async) {
      // app and command are captured by reference: command is an element of the static table, and
      // app must outlive the posted task. args and respond are moved into the task.
      app.workers.post([&app, &command, args = std::move(args), respond = std::move(respond)] {
        respond(run_body(app, command, args));
      });
    } else {
      respond(run_body(app, command, args));
    }
    return true;
  }
  return false;
}

// Arguments that are not a JSON object are treated as lacking every key. For a missing key action
// in command change, the text reads: invalid args `action` for command `change`: command change
// missing required key action.
Result<const json*> Args::find(std::string_view key) const {
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) return &*it;
  }
  return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                          command_, command_, key));
}

std::unexpected<Error> Args::invalid(std::string_view key, const json& value, std::string_view expected) const {
  return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, command_,
                          describe(value), expected));
}

Result<std::string> Args::text(std::string_view key) const {
  const json* value = TRY(find(key));
  if (!value->is_string()) return invalid(key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto value = find(key);
  // A missing key and a null value both give an empty optional; only a present value that is not a
  // string is an error.
  if (!value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return invalid(key, **value, "a string");
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  const json* value = TRY(find(key));
  if (!value->is_boolean()) return invalid(key, *value, "a boolean");
  return value->get<bool>();
}

Result<json> Args::array(std::string_view key) const {
  const json* value = TRY(find(key));
  if (!value->is_array()) return invalid(key, *value, "a sequence");
  return *value;
}

// Accepts a value of any type, including null, and returns a copy of it.
Result<json> Args::any(std::string_view key) const {
  const json* value = TRY(find(key));
  return *value;
}

}  // namespace velmar
