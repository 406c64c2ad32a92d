// The program's window as a desktop facility: a GTK window holding the web
// view that shows the embedded interface at velmar://localhost under its
// content security policy, the message bridge to the page, and the title
// bar's operations. It knows nothing of commands: each message of the page
// reaches the owner as its JSON text with a handle to answer it, and the
// owner decides what runs. Compiled into each window program, so that only
// the test build (VELMAR_WINDOW_TEST_HOOKS) carries the smoke-test hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/window_commands.h"

namespace velmar {

struct AssetTable;
class Browser;
class GtkFileDialogs;

// One call of the page awaiting its answer. answer_page_call() answers it
// exactly once, from any thread; WebKit sees the answer on the main thread.
struct PageCall;

// `envelope` is the JSON text the page unwraps ({"ok": ...} or {"err": ...}).
void answer_page_call(PageCall* call, std::string envelope);

struct WindowSettings {
  std::string title;                   // the window's title
  std::string product_name;            // the title of the page's message boxes
  std::filesystem::path web_data;      // the web view's own storage (local storage, cache)
  const AssetTable* assets = nullptr;  // what velmar://localhost serves
  std::string content_security_policy;
  Browser* browser = nullptr;  // where links leave the app; none: the desktop's own
};

class GtkAppWindow {
 public:
  // `from_app_origin` is false when the page shown is not the app's own (its
  // message must not be trusted); the handler answers `call` either way.
  using MessageHandler = std::function<void(std::string_view text, bool from_app_origin, PageCall* call)>;

  // `dialogs` get the window as their parent; the owner closes them when
  // run() returns.
  GtkAppWindow(WindowSettings settings, GtkFileDialogs& dialogs, MessageHandler on_message);
  ~GtkAppWindow();
  GtkAppWindow(const GtkAppWindow&) = delete;

  // Shows the window "main" and runs the event loop until it closes. Returns
  // 0, or the start-failure status when the web view's storage cannot be made
  // (`failure` then holds the error's text).
  int run(std::string* failure);

  // Performs a title-bar operation (every WindowOp but version). Main thread.
  std::expected<json, std::string> perform(WindowOp op, const json& args);

#ifdef VELMAR_WINDOW_TEST_HOOKS
  // The window's test build only (the program never carries it): once the
  // page has loaded, runs `script` in it, prints what it returned with the
  // window's geometry and `extra` (JSON members filled in at that time),
  // saves a screenshot and closes the window. Before run().
  void start_smoke_test(std::string script, std::string screenshot, std::function<json()> extra);
  // The window's test build only: `script` runs in every page at its start,
  // before the page's own scripts; the text the page posts to the message
  // handler "velmarBench" is printed as "bench: TEXT", followed by the peak
  // resident memory of the web view's processes, and the window closes;
  // "checkpoint NAME" prints only the memory so far, "resize WIDTH HEIGHT"
  // resizes the window, "screenshot FILE" saves the view as a PNG file.
  void start_bench(std::string script);
#endif

 private:
  struct View;
  std::unique_ptr<View> view_;
};

}  // namespace velmar
