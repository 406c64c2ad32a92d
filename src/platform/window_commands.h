// The framework commands that the page may call besides the program's own:
// the window operations of its title bar, the theme that the window's own
// pop-ups follow, and the application's version.
// Every other "plugin:" name is refused before anything runs.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace velmar {

enum class WindowOp { minimize, toggle_maximize, close, start_dragging, version, set_theme };

// The operation that `name` asks for, or none. "plugin:window|internal_toggle_maximize"
// (a double press on the drag region) is the same as toggle_maximize.
std::optional<WindowOp> window_op(std::string_view name);

// Whether "plugin:window|set_theme" asks for the dark theme: its arguments are
// {"value": "dark"} or {"value": "light"}. Anything else is refused with the
// text to answer.
Result<bool> requested_dark_theme(const json& args);

// A framework command's answer: a value, or the text that rejects the call.
using FrameworkReply = std::expected<json, std::string>;
using WindowPerformer = std::function<FrameworkReply(WindowOp op, const json& args)>;

// Answers the framework command `name` as every front end does: a name that is
// not permitted is refused, the version is `version`, and every other window
// operation goes to `perform` (the window does it; the test host records it).
FrameworkReply answer_framework_command(std::string_view name, const json& args, std::string_view version,
                                        const WindowPerformer& perform);

// True for names in the framework's own namespace ("plugin:...").
bool is_framework_command(std::string_view name);

// The rejection text of a framework command that is not permitted.
std::string framework_refusal_text(std::string_view name);

std::string_view window_op_name(WindowOp op);

// The app's own origin in the window.
inline constexpr std::string_view kAppOrigin = "velmar://localhost";

// True when `uri` lies on the app's origin (the only place the web view may go).
bool is_app_uri(std::string_view uri);

// True for the links that may be handed to the system browser: http, https
// and mailto addresses.
bool is_external_link(std::string_view uri);

}  // namespace velmar
