#include "app/dispatcher.h"

#include <fmt/format.h>
#include <array>
#include <optional>
#include <variant>

#include "app/commands.h"
#include "platform/thread_pool.h"

namespace velmar {
namespace {

using Body = Result<json> (*)(AppContext&, const Args&);

struct Command {
  std::string_view name;
  bool async;
  Body body;
  TextCommandBody text_body = nullptr;  // instead of `body`
};

// Every command of the program; any other name gets "Command X not found".
constexpr std::array kCommands = {
    Command{"crm_update", true, command_crm_update},
    Command{"logout", false, command_logout},
    Command{"session", false, command_session},
    Command{"snapshot", false, nullptr, command_snapshot},
    Command{"backup_file", true, command_backup_file},
    Command{"backup_status", false, command_backup_status},
    Command{"login", true, command_login},
    Command{"google_login", true, command_google_login},
    Command{"save_business_profile", true, command_save_business_profile},
    Command{"change", false, command_change},
    Command{"import_csv", false, command_import_csv},
    Command{"export_csv", true, command_export_csv},
};

// A command's answer: its value, or the value's text, or the rejecting text.
using Outcome = std::expected<std::variant<json, JsonText>, std::string>;

// A fault escaping a body answers the call instead of leaving it unanswered
// or ending the process. The lock is broken only when the fault unwound the
// body while it held the lock (the lock's guard marks it then): a fault
// outside the lock leaves every later command working.
template <typename Value>
std::optional<Outcome> run_guarded(AppContext& app, std::string_view command,
                                   velmar::Result<Value> (*body)(AppContext&, const Args&), json& args) {
  try {
    auto result = body(app, Args::handing_over(args, command));
    if (!result && result.error().kind == ErrorKind::no_reply) return std::nullopt;
    if (!result) return std::unexpected(std::move(result.error().text));
    return Outcome(std::in_place, std::in_place_type<Value>, std::move(*result));
  } catch (...) {
    return std::unexpected(std::string(kWorkspaceUnavailable));
  }
}

// None: the body leaves the call unanswered because the program is ending.
std::optional<Outcome> run_body(AppContext& app, const Command& command, json& args) {
  if (command.text_body) return run_guarded(app, command.name, command.text_body, args);
  return run_guarded(app, command.name, command.body, args);
}

Reply to_reply(Outcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto* text = std::get_if<JsonText>(&*outcome)) return json::parse(text->text);
  return std::move(std::get<json>(*outcome));
}

std::string envelope_of(Outcome outcome) {
  if (!outcome) return envelope_text(std::unexpected(std::move(outcome.error())));
  auto* value = std::get_if<JsonText>(&*outcome);
  if (!value) return envelope_text(Reply(std::in_place, std::move(std::get<json>(*outcome))));
  // Wrapped in place: the text's spare capacity usually holds the envelope.
  std::string text = std::move(value->text);
  text.insert(0, R"({"ok":)");
  text.push_back('}');
  return text;
}

// Runs the command `name`, handing its outcome to `deliver`.
template <typename Deliver>
bool dispatch(AppContext& app, std::string_view name, json args, Deliver deliver) {
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    if (command.async) {
      app.workers.post([&app, &command, args = std::move(args), deliver = std::move(deliver)]() mutable {
        if (auto outcome = run_body(app, command, args)) deliver(std::move(*outcome));
      });
    } else {
      if (auto outcome = run_body(app, command, args)) deliver(std::move(*outcome));
    }
    return true;
  }
  return false;
}

}  // namespace

Reply run_command_body(AppContext& app, std::string_view command, CommandBody body, json args) {
  auto outcome = run_guarded(app, command, body, args);
  if (!outcome) return std::unexpected(std::string());
  return to_reply(std::move(*outcome));
}

bool invoke_handler(AppContext& app, std::string_view name, json args, Responder respond) {
  return dispatch(app, name, std::move(args),
                  [respond = std::move(respond)](Outcome outcome) { respond(to_reply(std::move(outcome))); });
}

bool invoke_for_envelope(AppContext& app, std::string_view name, json args, EnvelopeResponder respond) {
  return dispatch(app, name, std::move(args),
                  [respond = std::move(respond)](Outcome outcome) { respond(envelope_of(std::move(outcome))); });
}

std::string envelope_text(const Reply& reply) {
  std::string out = reply ? R"({"ok":)" : R"({"err":)";
  out += reply ? dump_compact(*reply) : dump_compact(json(reply.error()));
  out.push_back('}');
  return out;
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Result<Request> parse_request(std::string_view text) {
  if (json_depth(text, kMaxRequestDepth) > kMaxRequestDepth)
    return fail(fmt::format("The request nests arrays and objects deeper than {} levels.", kMaxRequestDepth));
  json message = json::parse(text, nullptr, false);
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string())
    return fail(R"(Expected {"cmd": NAME, "args": {...}}.)");
  Request request{std::move(cmd->get_ref<std::string&>()), json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) request.args = std::move(*args);
  return request;
}

}  // namespace velmar
