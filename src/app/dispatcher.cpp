#include "app/dispatcher.h"


#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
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

template <typename Value>
std::optional<Outcome> run_guarded(AppContext& app, std::string_view command,
                                   velmar::Result<Value> (*body)(AppContext&, const Args&), json& args);

// None: the body leaves the call unanswered because the program is ending.
std::optional<Outcome> run_body(AppContext& app, const Command& command, json& args) {
  if (command.text_body) return run_guarded(app, command.name, command.text_body, args);
  return run_guarded(app, command.name, command.body, args);
}

// A float as the rejection texts write it: the shortest digits that read
// back to the same value, as a plain decimal with at least one fraction
// digit ("1.5", "100.0", "0.0001") while the decimal exponent stays within
// -5 < e <= 16, else in exponent form without "+" or leading zeros ("1e21",
// "1.5e-7").
std::string float_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, end);  // "-1.234e+33"
  std::string out;
  if (text[0] == '-') {
    out = "-";
    text.erase(0, 1);
  }
  std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + (e > 1 ? text.substr(2, e - 2) : "");
  int length = static_cast<int>(digits.size());
  int kk = std::stoi(text.substr(e + 1)) + 1;  // 10^(kk-1) <= value < 10^kk
  int k = kk - length;
  if (k >= 0 && kk <= 16) out += digits + std::string(k, '0') + ".0";
  else if (kk > 0 && kk <= 16) out += digits.substr(0, kk) + "." + digits.substr(kk);
  else if (kk > -5 && kk <= 0) out += "0." + std::string(-kk, '0') + digits;
  else if (length == 1) out += digits + "e" + std::to_string(kk - 1);
  else out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  return out;
}

// A string between quotation marks, with quotation mark, reverse solidus,
// NUL, tab, line feed and carriage return escaped by a reverse solidus and
// other control characters as \u{hex}.
std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// A fault escaping a body breaks the workspace lock instead of leaving the
// page's call unanswered or ending the process.
template <typename Value>
std::optional<Outcome> run_guarded(AppContext& app, std::string_view command,
                                   velmar::Result<Value> (*body)(AppContext&, const Args&), json& args) {
  try {
    auto result = body(app, Args::handing_over(args, command));
    if (!result && result.error().kind == ErrorKind::no_reply) return std::nullopt;
    if (!result) return std::unexpected(std::move(result.error().text));
    return Outcome(std::in_place, std::in_place_type<Value>, std::move(*result));
  } catch (...) {
    app.lock.mark_broken();
    return std::unexpected(std::string(kWorkspaceUnavailable));
  }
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
  return take(value);
}

Result<json> Args::any(std::string_view key) const {
  const json* value = TRY(find(key));
  return take(value);
}

json Args::take(const json* value) const {
  // `value` lies inside *movable_ when that is set, which is not const.
  if (movable_) return std::move(*const_cast<json*>(value));
  return *value;
}

}  // namespace velmar
