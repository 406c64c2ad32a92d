/*
 * Decides which framework ("plugin:") commands the page may run, and which addresses the window
 * may show or pass to the browser. answer_framework_command maps the name to a WindowOp and
 * refuses unknown names before anything runs. It answers the version itself and hands every other
 * operation to the caller's performer. The URI tests are plain prefix checks on the text; they do
 * not parse the URI.
 */
#include "platform/window_commands.h"

#include <fmt/format.h>

namespace velmar {

std::optional<WindowOp> window_op(std::string_view name) {
  if (name == "plugin:window|minimize") return WindowOp::minimize;
  // Both names map to the same operation, so a performer never sees the internal name.
  if (name == "plugin:window|toggle_maximize" || name == "plugin:window|internal_toggle_maximize") {
    return WindowOp::toggle_maximize;
  }
  if (name == "plugin:window|close") return WindowOp::close;
  if (name == "plugin:window|start_dragging") return WindowOp::start_dragging;
  if (name == "plugin:window|set_theme") return WindowOp::set_theme;
  if (name == "plugin:app|version") return WindowOp::version;
  return std::nullopt;
}

Result<bool> requested_dark_theme(const json& args) {
  // Arguments that are not an object have no "value", so they fall through to the refusal.
  auto value = args.is_object() ? args.find("value") : args.end();
  // Only the exact strings "dark" and "light" are accepted; any other value, or a value that is
  // not a string, is refused.
  if (value != args.end() && *value == "dark") return true;
  if (value != args.end() && *value == "light") return false;
  return fail("Expected {\"value\": \"light\" or \"dark\"}.");
}

FrameworkReply answer_framework_command(std::string_view name, const json& args, std::string_view version,
                                        const WindowPerformer& perform) {
  auto op = window_op(name);
  if (!op) return std::unexpected(framework_refusal_text(name));
  // The version is answered here, so the performer never receives WindowOp::version.
  if (*op == WindowOp::version) return json(version);
  return perform(*op, args);
}

bool is_framework_command(std::string_view name) { return name.starts_with("plugin:"); }

std::string framework_refusal_text(std::string_view name) {
  return fmt::format("{} not allowed on window \"main\"", name);
}

std::string_view window_op_name(WindowOp op) {
  switch (op) {
    case WindowOp::minimize: return "minimize";
    case WindowOp::toggle_maximize: return "toggle_maximize";
    case WindowOp::close: return "close";
    case WindowOp::start_dragging: return "start_dragging";
    case WindowOp::version: return "version";
    case WindowOp::set_theme: return "set_theme";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_external_link(std::string_view uri) {
  auto lower_starts = [uri](std::string_view prefix) {
    if (uri.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = uri[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  // A URI that contains NUL, LF or CR anywhere is refused, even if its scheme matches.
  return (lower_starts("https://") || lower_starts("http://") || lower_starts("mailto:")) &&
         uri.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

}  // namespace velmar
