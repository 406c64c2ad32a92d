// What the window lets the page do: its framework commands and where it may go.
#include <gtest/gtest.h>

#include "platform/window_commands.h"

namespace velmar {
namespace {

// Command names must match exactly: a trailing space or a missing "plugin:" prefix is refused, so
// nothing is trimmed or completed. Two names, toggle_maximize and internal_toggle_maximize, give
// the same operation, while set_title and maximize stay refused.
TEST(WindowCommands, PermitsOnlyTheTitleBarOperationsTheThemeAndTheVersion) {
  struct Case {
    const char* name;
    std::optional<WindowOp> op;
  };
  const Case cases[] = {
      {"plugin:window|minimize", WindowOp::minimize},
      {"plugin:window|toggle_maximize", WindowOp::toggle_maximize},
      {"plugin:window|internal_toggle_maximize", WindowOp::toggle_maximize},
      {"plugin:window|close", WindowOp::close},
      {"plugin:window|start_dragging", WindowOp::start_dragging},
      {"plugin:app|version", WindowOp::version},
      {"plugin:window|set_theme", WindowOp::set_theme},
      {"plugin:window|set_title", std::nullopt},
      {"plugin:window|maximize", std::nullopt},
      {"plugin:updater|check", std::nullopt},
      {"plugin:process|restart", std::nullopt},
      {"plugin:window|minimize ", std::nullopt},
      {"window|minimize", std::nullopt},
  };
  // Each case prints its name on failure, so the failing command can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(window_op(c.name), c.op) << c.name;
  // A name can be a framework command and still map to no operation, so the two checks answer
  // different questions.
  EXPECT_TRUE(is_framework_command("plugin:updater|check"));
  EXPECT_FALSE(is_framework_command("session"));
}

TEST(WindowCommands, TheThemeIsLightOrDarkAndNothingElse) {
  EXPECT_EQ(requested_dark_theme(json{{"value", "dark"}}), true);
  EXPECT_EQ(requested_dark_theme(json{{"value", "light"}}), false);
  // Only the exact lowercase strings under the key "value" count. Wrong case, null, a boolean,
  // another key, a bare string and an empty object all fail with the same message.
  for (const json& args : {json::object(), json{{"value", "Dark"}}, json{{"value", nullptr}}, json{{"value", true}},
                           json{{"theme", "dark"}}, json("dark")}) {
    auto dark = requested_dark_theme(args);
    ASSERT_FALSE(dark.has_value()) << args;
    EXPECT_EQ(dark.error().text, "Expected {\"value\": \"light\" or \"dark\"}.");
  }
}

TEST(WindowCommands, TheViewStaysOnTheAppOrigin) {
  // The app origin allows nothing after the host except a path, a query or a fragment.
  for (const char* uri :
       {"velmar://localhost", "velmar://localhost/", "velmar://localhost/index.html?x=1", "velmar://localhost#top"}) {
    EXPECT_TRUE(is_app_uri(uri)) << uri;
  }
  // Lookalike hosts, userinfo, a port, another host or scheme, and the empty string all fail, so
  // the check compares the whole authority and not a prefix.
  for (const char* uri :
       {"velmar://localhost.evil.example/", "velmar://localhost@evil.example/", "velmar://localhost:8080/",
        "velmar://other/", "https://localhost/", "about:blank", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
}

TEST(WindowCommands, OnlyWebAndMailLinksGoToTheSystemBrowser) {
  // The scheme is compared without regard to case, as "HTTP" passes.
  for (const char* uri : {"https://example.com/a?b=c", "HTTP://example.com", "mailto:ann@example.com"}) {
    EXPECT_TRUE(is_external_link(uri)) << uri;
  }
  // A leading dash and an embedded newline are refused even around an otherwise valid https link.
  for (const char* uri : {"file:///etc/passwd", "javascript:alert(1)", "velmar://localhost/", "data:text/html,x",
                          "-https://example.com", "smb://host/share", "https://example.com/\nX"}) {
    EXPECT_FALSE(is_external_link(uri)) << uri;
  }
}

}  // namespace
}  // namespace velmar
