// The command dispatcher: recognises the program's commands by name, reads
// their arguments as the page sends them, and runs each body on the calling
// thread (synchronous commands) or on the worker pool (asynchronous ones).
// Every recognised request is answered exactly once, unless its body ends
// the program (an installed update), which leaves the call unanswered.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "account/app_state.h"
#include "base/error.h"
#include "base/json.h"
#include "config/config.h"

namespace velmar {

class ThreadPool;
struct Platform;

// What a command body needs of the program around it.
struct AppContext {
  WorkspaceLock& lock;
  const AppConfig& config;
  ThreadPool& workers;  // the asynchronous commands run here
  Platform& platform;
};

// A value resolves the page's call; a text rejects it.
using Reply = std::expected<json, std::string>;
using Responder = std::function<void(Reply)>;

// A reply value already written as compact JSON text.
struct JsonText {
  std::string text;
};

// Runs `name` with the argument object `args`. Returns false, answering
// nothing, for a name that is not a command; the caller then rejects the call
// with not_found_text(name).
bool invoke_handler(AppContext& app, std::string_view name, json args, Responder respond);

// The reply as the page unwraps it, {"ok": value} or {"err": text}, in
// compact JSON text.
std::string envelope_text(const Reply& reply);

// As invoke_handler, answering with the envelope's text. A value that a
// command writes as text (the snapshot) is wrapped as it stands, never read
// back into a tree.
using EnvelopeResponder = std::function<void(std::string envelope)>;
bool invoke_for_envelope(AppContext& app, std::string_view name, json args, EnvelopeResponder respond);

std::string not_found_text(std::string_view name);

// One call of the page: {"cmd": NAME, "args": {...}}; missing or null args
// read as an empty object.
struct Request {
  std::string name;
  json args;
};

// Arrays and objects nested deeper than this are refused before any tree is
// built: copying or destroying a tree recurses once per level.
inline constexpr std::size_t kMaxRequestDepth = kMaxJsonDepth;

// Reads a call's text, refusing text nested deeper than kMaxRequestDepth and
// anything that is not such an object with the text the page shows. The
// arguments are moved out of the parsed message, never copied.
Result<Request> parse_request(std::string_view text);

// Reads one command's arguments with the framework's rejection texts.
class Args {
 public:
  // Reads from `args`; array() and any() return copies.
  Args(const json& args, std::string_view command) : args_(args), command_(command) {}
  // Reads from `args`, whose array() and any() values are moved out: each
  // such key is read once.
  static Args handing_over(json& args, std::string_view command) {
    Args reader(args, command);
    reader.movable_ = &args;
    return reader;
  }
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;  // missing counts as null
  Result<bool> boolean(std::string_view key) const;
  Result<json> array(std::string_view key) const;
  Result<json> any(std::string_view key) const;  // any value, but present

 private:
  Result<const json*> find(std::string_view key) const;
  json take(const json* value) const;
  std::unexpected<Error> invalid(std::string_view key, const json& value, std::string_view expected) const;
  const json& args_;
  json* movable_ = nullptr;
  std::string command_;
};

// One command body: reads its arguments through Args and returns its value or
// its error text.
using CommandBody = Result<json> (*)(AppContext& app, const Args& args);
// One whose value is written as text.
using TextCommandBody = Result<JsonText> (*)(AppContext& app, const Args& args);

// Runs `body` as the command `command` and turns its result into the reply.
// An exception escaping the body marks the workspace lock broken and answers
// "Workspace is unavailable."; the process goes on. A body that leaves its
// call unanswered because the program is ending (ErrorKind::no_reply) yields
// an empty text here; invoke_handler then answers nothing.
Reply run_command_body(AppContext& app, std::string_view command, CommandBody body, json args);

}  // namespace velmar
