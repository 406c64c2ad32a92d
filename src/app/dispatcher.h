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

#include "base/error.h"
#include "base/json.h"
#include "config/config.h"
#include "account/app_state.h"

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

// Runs `name` with the argument object `args`. Returns false, answering
// nothing, for a name that is not a command; the caller then rejects the call
// with not_found_text(name).
bool invoke_handler(AppContext& app, std::string_view name, json args, Responder respond);

std::string not_found_text(std::string_view name);

// Reads one command's arguments with the framework's rejection texts.
class Args {
 public:
  Args(const json& args, std::string_view command) : args_(args), command_(command) {}
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;  // missing counts as null
  Result<bool> boolean(std::string_view key) const;
  Result<json> array(std::string_view key) const;
  Result<json> any(std::string_view key) const;  // any value, but present

 private:
  Result<const json*> find(std::string_view key) const;
  std::unexpected<Error> invalid(std::string_view key, const json& value, std::string_view expected) const;
  const json& args_;
  std::string command_;
};

// One command body: reads its arguments through Args and returns its value or
// its error text.
using CommandBody = Result<json> (*)(AppContext& app, const Args& args);

// Runs `body` as the command `command` and turns its result into the reply.
// An exception escaping the body marks the workspace lock broken and answers
// "Workspace is unavailable."; the process goes on. A body that leaves its
// call unanswered because the program is ending (ErrorKind::no_reply) yields
// an empty text here; invoke_handler then answers nothing.
Reply run_command_body(AppContext& app, std::string_view command, CommandBody body, const json& args);

}  // namespace velmar
