// The GTK window and its web view. Everything here runs on the main thread,
// except the bodies of asynchronous commands, whose replies come back to the
// main thread through queue_on_main_thread before they touch WebKit.
#include "app/gtk_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "config/assets.h"
#include "config/config.h"
#include "account/app_state.h"
#include "app/app.h"
#include "app/dispatcher.h"
#include "app/setup.h"
#include "platform/files.h"
#include "platform/browser.h"
#include "platform/gtk_dialogs.h"
#include "platform/gtk_main_thread.h"
#include "platform/gtk_script_dialogs.h"
#include "platform/gtk_theme.h"
#include "platform/update_process.h"
#include "platform/window_commands.h"

namespace velmar {
namespace {

constexpr const char* kTitle = "Velmar CRM & Sales Management";
constexpr const char* kProductName = "Velmar CRM";
// This is the name the page posts to, as window.webkit.messageHandlers.velmar. The signal detail
// connected in run() must carry the same name.
constexpr const char* kBridgeName = "velmar";

// One page call awaiting its answer. Owns a reference to WebKit's reply
// object; answered exactly once, on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string envelope;
  bool first_session = false;  // test builds: the start-up measurement ends here

  // Takes its own references to the reply and the JavaScript context, and the destructor drops
  // them. They outlive the message handler's return while an asynchronous command is still
  // running.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

#ifdef VELMAR_WINDOW_TEST_HOOKS
// Wall-clock time (Unix milliseconds) at which the first `session` reply was
// handed to the page, or -1 before it; the start-up benchmark subtracts the
// time it launched the program.
std::int64_t g_first_session_at_ms = -1;

// Uses the real-time clock because the benchmark compares against wall-clock time. For example, 5
// s and 2,500,000 ns give 5000 + 2 = 5002 ms.
std::int64_t unix_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
#endif

// Runs on the main thread, either called directly or as a source queued by queue_on_main_thread.
// It deletes the PendingReply, so each one must reach it exactly once. G_SOURCE_REMOVE keeps a
// queued source from running a second time.
gboolean deliver(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
#ifdef VELMAR_WINDOW_TEST_HOOKS
  // Only the first session reply is timed; later ones find the value already set.
  if (pending->first_session && g_first_session_at_ms < 0) g_first_session_at_ms = unix_ms();
#endif
  // The page receives the envelope as its text and reads it itself: a reply
  // equal to the previous one is then recognised without being parsed.
  JSCValue* value = jsc_value_new_string(pending->context, pending->envelope.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  // The size is read before the delete frees the envelope that holds it.
  std::size_t size = pending->envelope.size();
  delete pending;
  release_reply_memory(size);
  return G_SOURCE_REMOVE;
}

// Answers with the envelope that the page unwraps: {"ok": value} or {"err":
// text}. The error stays a plain text; WebKit's own error replies would reach
// the page as Error objects with their message rewritten. On the main
// thread: at once when already there, else queued.
void answer_envelope(PendingReply* pending, std::string envelope) {
  pending->envelope = std::move(envelope);
  // The thread owns the default context when a synchronous command answers inside the message
  // handler. A worker thread finishing an asynchronous command does not own it, so its answer is
  // queued.
  if (g_main_context_is_owner(g_main_context_default())) {
    deliver(pending);
  } else {
    queue_on_main_thread(deliver, pending);
  }
}

// Turns a Reply into the {"ok"} or {"err"} envelope before answering.
void answer(PendingReply* pending, const Reply& reply) { answer_envelope(pending, envelope_text(reply)); }

class Window {
 public:
  // Members are built in declaration order. dialogs_ and closing_ exist before app_ receives them,
  // and policy_ comes after app_ because it reads app_.config().
  Window(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock, std::filesystem::path data_dir,
         UpdateFacility& updates)
      : data_dir_(std::move(data_dir)),
        app_(config, std::move(lock), FrontEnd{dialogs_, updates, &closing_}),
        policy_(content_security_policy(app_.config(), embedded_assets().script_hashes)) {}

  // last_press_ is a copy made by gdk_event_copy and must be freed here.
  ~Window() {
    if (last_press_) gdk_event_free(last_press_);
  }

  int run();

 private:
  // The static handlers only cast the GLib user data back to the Window that registered them.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  // Destroying the window ends gtk_main; run() then marks closing and returns.
  static void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

  void serve(WebKitURISchemeRequest* request);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  Reply window_operation(WindowOp op, const json& args);
  void open_in_browser(const char* uri);
  void set_icon();
#ifdef VELMAR_WINDOW_TEST_HOOKS
  void start_smoke_test(const char* screenshot);
#endif

  std::filesystem::path data_dir_;
  // Lent to the App, so declared before it.
  GtkFileDialogs dialogs_;
  // Its address goes to the App through FrontEnd; it is set once gtk_main has returned.
  std::atomic<bool> closing_{false};
  App app_;
  // The Content-Security-Policy text sent with every embedded asset.
  std::string policy_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEvent* last_press_ = nullptr;  // the press that a drag request continues
  // run() returns this value; the smoke test sets it to 1 on failure.
  int exit_status_ = 0;
#ifdef VELMAR_WINDOW_TEST_HOOKS
  std::string smoke_screenshot_;
  std::string smoke_report_;
#endif
};

void Window::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Window*>(self)->serve(request);
}

void Window::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only app URIs are looked up among the embedded assets. Any other URI, an unknown path or an
  // asset that fails to unpack ends in a not-found error.
  const Asset* asset = is_app_uri(uri) ? find_asset(embedded_assets(), webkit_uri_scheme_request_get_path(request))
                                       : nullptr;
  auto body = asset ? unpack_asset(*asset) : fail("Not found.");
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap, and GBytes deletes it through the free function once its last
  // holder lets go. The bytes therefore outlive this call while WebKit streams them.
  auto* text = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Kept in a std::string so that both calls below get the same null-terminated text.
  std::string type(content_type(asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every served asset carries the policy, so no page in the view runs without it.
  soup_message_headers_append(headers, "Content-Security-Policy", policy_.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and the request now hold what they need; these calls drop only this function's
  // own references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Window*>(self)->handle_message(value, reply);
  // TRUE tells WebKit this handler takes charge of the reply, which is answered later through the
  // PendingReply.
  return TRUE;
}

void Window::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Created first, so every path below, refusals included, answers through it; the answer then
  // frees it.
  auto* pending = new PendingReply(reply, jsc_value_get_context(value));
  // The view never leaves the app origin, but a message is only trusted
  // while the page shown is ours.
  const char* shown = webkit_web_view_get_uri(view_);
  if (!shown || !is_app_uri(shown)) return answer(pending, std::unexpected(std::string("Origin not allowed.")));

  // jsc_value_to_json may return null; the empty text that results fails parse_request with its
  // format message.
  char* text = jsc_value_to_json(value, 0);
  auto request = parse_request(text ? std::string_view(text) : std::string_view());
  g_free(text);
  if (!request) return answer(pending, std::unexpected(std::move(request.error().text)));
  const std::string& name = request->name;

  // Framework names are handled on the main thread and never reach the dispatcher. A framework
  // name that is not a window operation is answered with its refusal text.
  if (is_framework_command(name)) {
    auto op = window_op(name);
    return answer(pending, op ? window_operation(*op, request->args) : std::unexpected(framework_refusal_text(name)));
  }
#ifdef VELMAR_WINDOW_TEST_HOOKS
  pending->first_session = name == "session";
#endif
  // The PendingReply is captured by pointer. The envelope callback may run on a worker thread, and
  // answer_envelope then queues delivery to the main thread.
  bool known = invoke_for_envelope(app_.context(), name, std::move(request->args),
                                   [pending](std::string envelope) { answer_envelope(pending, std::move(envelope)); });
  // The dispatcher calls nothing back for an unknown name, so the answer is given here. Each
  // message still gets exactly one answer.
  if (!known) answer(pending, std::unexpected(not_found_text(name)));
}

// Called only from handle_message on the main thread. Each operation answers null, except version
// and the two refusals.
Reply Window::window_operation(WindowOp op, const json& args) {
  GtkWindow* window = GTK_WINDOW(window_);
  switch (op) {
    case WindowOp::minimize:
      gtk_window_iconify(window);
      break;
    case WindowOp::toggle_maximize:
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      break;
    case WindowOp::close:
      gtk_window_close(window);
      break;
    case WindowOp::start_dragging:
      // A move-drag needs the button, root coordinates and time of the press it continues. These
      // come from the last press recorded by on_button_press.
      if (!last_press_) return std::unexpected(std::string("No mouse button is pressed."));
      gtk_window_begin_move_drag(window, static_cast<gint>(last_press_->button.button),
                                 static_cast<gint>(last_press_->button.x_root),
                                 static_cast<gint>(last_press_->button.y_root), last_press_->button.time);
      break;
    case WindowOp::set_theme: {
      auto dark = requested_dark_theme(args);
      // A theme argument that cannot be read rejects the call with requested_dark_theme's text.
      if (!dark) return std::unexpected(dark.error());
      follow_page_theme(*dark);
      break;
    }
    case WindowOp::version:
      return json(app_.config().version);
  }
  return json(nullptr);
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (window->last_press_) gdk_event_free(window->last_press_);
  // The copy is kept because the signal's event is only lent for this call. The previous copy is
  // freed first, so at most one copy is held.
  window->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // the page still gets the press
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  // Other decision types, such as responses, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only navigations that stay on the app proceed. New-window requests are always ignored, even
  // for app URIs.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // An ignored link opens in the system browser only when a user gesture started it and
  // is_external_link accepts it. Script-driven navigations are simply dropped.
  if (uri && webkit_navigation_action_is_user_gesture(action) && is_external_link(uri)) {
    static_cast<Window*>(self)->open_in_browser(uri);
  }
  return TRUE;
}

// Links leave the app for the system browser.
void Window::open_in_browser(const char* uri) {
  // A browser set on the platform takes precedence over system_browser().
  Browser& browser = app_.platform().browser ? *app_.platform().browser : system_browser();
  if (auto opened = browser.open_url(uri); !opened) {
    std::fprintf(stderr, "Velmar CRM: cannot open the system browser: %s\n", opened.error().text.c_str());
  }
}

// The window icon is the embedded page icon.
void Window::set_icon() {
  const Asset* asset = find_asset(embedded_assets(), "/crm-icon.png");
  // The path is compared as well, so a different asset that find_asset answers with is not taken
  // as the icon.
  if (!asset || asset->path != "/crm-icon.png") return;
  auto png = unpack_asset(*asset);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The pixbuf exists only after both write and close succeed. On failure the loader is still
  // closed before its reference is dropped.
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The window takes its own reference to the pixbuf, which therefore outlives the loader's
    // unref below.
    gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

int Window::run() {
  // Local storage (theme, tour flag) lives in a folder of its own under the
  // data directory, so that it survives restarts.
  std::filesystem::path web_data = data_dir_ / "webview";
  // Without its own private folder the page cannot keep local storage, so start-up stops with the
  // start failure status.
  if (auto made = ensure_private_dir(web_data); !made) {
    std::fprintf(stderr, "%s\n", start_failure_text(made.error()).c_str());
    return kStartFailureExit;
  }
  std::string data_path = (web_data / "data").string();
  std::string cache_path = (web_data / "cache").string();
  // Data and cache live in separate folders under the webview folder.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_path.c_str(), "base-cache-directory", cache_path.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmar");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmar");
  webkit_web_context_register_uri_scheme(context, "velmar", on_scheme_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail must match the handler name registered on the next line, or no message
  // reaches on_message.
  g_signal_connect(content, "script-message-with-reply-received::velmar", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  // The view holds its own references to the context and content manager, so this function drops
  // its own.
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef VELMAR_DEVELOPER_EXTRAS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // Scripts cannot open windows on their own; new-window requests are also ignored in
  // on_decide_policy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  use_gtk_script_dialogs(view_, kProductName);
  // A crashed web process leaves an empty window: start the page again.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     // A termination requested through the API is deliberate and is not followed
                     // by a reload.
                     if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     std::fprintf(stderr, "Velmar CRM: the page stopped; reloading it\n");
                     webkit_web_view_load_uri(view, "velmar://localhost/index.html");
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_title(GTK_WINDOW(window_), kTitle);
  // The window opens at 1280 by 850 and cannot shrink below 820 by 580.
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 850);
  GdkGeometry geometry{};
  geometry.min_width = 820;
  geometry.min_height = 580;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  // Without decorations, the page's own controls minimise, maximise, close and drag the window
  // through window_operation.
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  set_icon();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // File dialogs open as children of this window.
  dialogs_.set_parent(GTK_WINDOW(window_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), nullptr);

#ifdef VELMAR_WINDOW_TEST_HOOKS
  if (const char* screenshot = std::getenv("VELMAR_WINDOW_SMOKE_TEST")) start_smoke_test(screenshot);
#endif
  // Loading starts before the window is shown. Any smoke test is already listening for the load to
  // finish.
  webkit_web_view_load_uri(view_, "velmar://localhost/index.html");
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
  // Once the loop has ended, closing is marked and every open dialog is closed. This happens
  // before run_window destroys the Window and its App.
  closing_ = true;
  dialogs_.close_all();
  return exit_status_;
}

#ifdef VELMAR_WINDOW_TEST_HOOKS
// The test build velmar-crm-smoke only (never the program itself): once the page has loaded, wait
// for the interface to render, call `session` through the page's bridge,
// switch to the dark theme on the first start, print what came back with the
// window's geometry and theme, save a screenshot and close the window.
constexpr const char* kSmokeScript = R"js(
  const start = Date.now();
  while (!document.querySelector('#root *')) {
    if (Date.now() - start > 20000) throw new Error('the interface did not render');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // Replies arrive as the envelope's text.
  const reply = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'session', args: {}}));
  const refused = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'plugin:updater|check', args: {}}));
  const runs = Number(localStorage.getItem('velmar.smoke.runs') || 0);
  // The first start switches to the dark theme; later ones start in it. The
  // version call, sent after the theme's, returns once the window has it.
  const startTheme = document.documentElement.getAttribute('data-theme');
  if (runs === 0) {
    [...document.querySelectorAll('.theme-switch button')].find((b) => b.textContent.includes('Dark')).click();
    await window.webkit.messageHandlers.velmar.postMessage({cmd: 'plugin:app|version', args: {}});
  }
  const nest = (depth) => {
    let value = [];
    for (let i = 1; i < depth; i++) value = [value];
    return value;
  };
  const nested = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'session', args: {a: nest(600)}}));
  const after = JSON.parse(await window.webkit.messageHandlers.velmar.postMessage({cmd: 'session', args: {}}));
  window.location.assign('https://example.invalid/elsewhere');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const stayed = window.location.href;
  localStorage.setItem('velmar.smoke.runs', String(runs + 1));
  return JSON.stringify({reply, refused, nested, alive: 'ok' in after, runs, startTheme, stayed, title: document.title,
                         text: document.body.innerText.slice(0, 400)});
)js";

void Window::start_smoke_test(const char* screenshot) {
  smoke_screenshot_ = screenshot;
  // A watchdog ends the process with status 3 if the test has not finished within 60 seconds.
  // _Exit skips destructors and the event loop.
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    std::fprintf(stderr, "window smoke test: timed out\n");
    std::_Exit(3);
  }, nullptr);
  auto on_loaded = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // Only a finished load starts the script; the other load events are ignored.
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto on_result = +[](GObject* source, GAsyncResult* result, gpointer self) {
      auto* window = static_cast<Window*>(self);
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
      // A script that throws, including the render timeout, fails the test with status 1 and
      // closes the window.
      if (!value) {
        std::fprintf(stderr, "window smoke test: %s\n", error->message);
        g_error_free(error);
        window->exit_status_ = 1;
        gtk_window_close(GTK_WINDOW(window->window_));
        return;
      }
      char* text = jsc_value_to_string(value);
      window->smoke_report_ = text;
      g_free(text);
      g_object_unref(value);
      auto on_snapshot = +[](GObject* source, GAsyncResult* result, gpointer self) {
        auto* window = static_cast<Window*>(self);
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // A missing snapshot or a failed PNG write marks the test failed, but the report is still
        // printed.
        if (!surface || cairo_surface_write_to_png(surface, window->smoke_screenshot_.c_str()) != CAIRO_STATUS_SUCCESS) {
          std::fprintf(stderr, "window smoke test: no screenshot\n");
          window->exit_status_ = 1;
        }
        if (surface) cairo_surface_destroy(surface);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window->window_), &width, &height);
        gboolean prefers_dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
        json geometry = {{"width", width},
                         {"height", height},
                         {"decorated", static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window->window_)))},
                         {"title", gtk_window_get_title(GTK_WINDOW(window->window_))},
                         {"first_session_at_ms", g_first_session_at_ms},
                         {"prefers_dark", prefers_dark != FALSE}};
        std::printf("window: %s\npage: %s\n", dump_compact(geometry).c_str(), window->smoke_report_.c_str());
        std::fflush(stdout);
        gtk_window_close(GTK_WINDOW(window->window_));
      };
      webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                   nullptr, on_snapshot, self);
    };
    webkit_web_view_call_async_javascript_function(view, kSmokeScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_result, self);
  };
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_loaded), this);
}
#endif

}  // namespace

int run_window(const AppConfig& config, std::unique_ptr<WorkspaceLock> lock) {
  // Without a display no window can open, so the failure status is returned before any state is
  // read.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", start_failure_text(Error{"Cannot open the display."}).c_str());
    return kStartFailureExit;
  }
  std::filesystem::path data_dir;
  {
    // The lock is held only to read the data directory. It is released at the end of the block,
    // before the lock itself is handed to the Window.
    auto state = lock->lock();
    if (!state) {
      std::fprintf(stderr, "%s\n", start_failure_text(state.error()).c_str());
      return kStartFailureExit;
    }
    data_dir = (*state)->data_dir;
  }
  // The update facility ends the program through the event loop, from any
  // thread; a restart replaces the process once the window and its workers
  // are gone.
  std::filesystem::path executable = own_executable().value_or("/proc/self/exe");
  // The callback may be called from any thread, so it only queues gtk_main_quit on the main
  // thread.
  SystemUpdateProcess process(executable, [] {
    queue_on_main_thread([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  UpdateFacility updates{process};
  int status;
  {
    // The block destroys the Window, its App and its workers before any restart replaces the
    // process.
    Window window(config, std::move(lock), std::move(data_dir), updates);
    status = window.run();
  }
  if (process.restart_requested()) {
    // exec_self returns only when replacing the process failed, so its error is printed and start
    // failure is returned.
    auto restarted = process.exec_self();
    std::fprintf(stderr, "%s\n", restarted.error().text.c_str());
    return kStartFailureExit;
  }
  return status;
}

}  // namespace velmar
