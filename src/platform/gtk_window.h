// The program's window as a desktop facility: a GTK window holding the web
// view that shows the embedded interface at velmar://localhost under its
// content security policy, the message bridge to the page, and the title
// bar's operations. It knows nothing of commands: each message of the page
// reaches the owner as its JSON text with a handle to answer it, and the
// owner decides what runs.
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

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace velmar {

struct AssetTable;
class Browser;
class GtkFileDialogs;

// One call of the page awaiting its answer. answer_page_call() answers it
// exactly once, from any thread; WebKit sees the answer on the main thread.
struct PageCall;

// `envelope` is the JSON text the page unwraps ({"ok": ...} or {"err": ...}).
void answer_page_call(PageCall* call, std::string envelope);

// What a program adds to its window beyond the page, such as a test build's
// smoke test. Called on the main thread at fixed points of run().
class WindowExtension {
 public:
  virtual ~WindowExtension() = default;
  // Before the web view is made: scripts and message handlers of every page.
  virtual void add_to_content(WebKitUserContentManager* content) = 0;
  // The window holds the view and is about to load the start page.
  virtual void window_made(GtkWindow* window, WebKitWebView* view) = 0;
  // Once the window has closed: the status run() returns, 0 when all went well.
  virtual int exit_status() = 0;
};

struct WindowSettings {
  std::string title;                   // the window's title
  std::string product_name;            // the title of the page's message boxes
  std::filesystem::path web_data;      // the web view's own storage (local storage, cache)
  const AssetTable* assets = nullptr;  // what velmar://localhost serves
  std::string content_security_policy;
  Browser* browser = nullptr;            // where links leave the app; none: the desktop's own
  WindowExtension* extension = nullptr;  // none: the window as it is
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
  // the extension's exit status (0 without one), or the start-failure status
  // when the web view's storage cannot be made (`failure` then holds the
  // error's text).
  int run(std::string* failure);

  // Performs a title-bar operation (every WindowOp but version). Main thread.
  std::expected<json, std::string> perform(WindowOp op, const json& args);

 private:
  struct View;
  std::unique_ptr<View> view_;
};

}  // namespace velmar
