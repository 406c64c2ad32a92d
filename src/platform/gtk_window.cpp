// The GTK window and its web view. Everything here runs on the main thread,
// except answer_page_call(), whose answers come back to the main thread
// through queue_on_main_thread before they touch WebKit, and the cutting of
// a read's answer into chunks, which runs on GLib's worker threads.
#include "platform/gtk_window.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/assets.h"
#include "platform/browser.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/gtk_dialogs.h"
#include "platform/gtk_main_thread.h"
#include "platform/gtk_script_dialogs.h"
#include "platform/gtk_theme.h"
#include "platform/memory.h"
#include "platform/reply_chunks.h"

namespace velmar {

namespace {
constexpr const char* kBridgeName = "velmar";
constexpr const char* kStartPage = "velmar://localhost/index.html";
// The path at which the page reads the snapshot's reply (bridge.ts). The
// answer lists the reply's chunks (reply_chunks.h); a request header names
// the chunks the page holds, as the base64 of their tags. The request's body
// is never read: WebKit cannot hand every kind of body a page can send over
// to the window, and asking it for a Blob's ends the process.
constexpr std::string_view kCommandPath = "/bridge/snapshot";
constexpr const char* kHeldChunks = "Velmar-Held-Chunks";
}  // namespace

// A call of the page: a script message with its reply object, or a request
// of the app scheme that reads a command's reply (kCommandPath). Owns a
// reference to WebKit's object; answered exactly once, on the main thread.
struct PageCall {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  WebKitURISchemeRequest* request = nullptr;
  // A script message's envelope, or a scheme request's answer body.
  std::string envelope;
  // For a scheme request: the tags of the chunks the page holds.
  std::string held_chunks;

  PageCall(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  explicit PageCall(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PageCall() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (context) g_object_unref(context);
    if (request) g_object_unref(request);
  }
};

namespace {

gboolean deliver(gpointer data);

// A scheme request's answer: every chunk of the reply, with the bytes only of
// those the page did not name as held. The command still reads and answers
// the whole state; only the carrying of what the page holds is saved. Runs
// on a worker thread, so that the window's main loop spends on a read no
// more than the command itself.
void prepare_answer(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* call = static_cast<PageCall*>(data);
  std::string answer = chunked_answer(call->envelope, call->held_chunks);
  std::size_t size = call->envelope.size();
  std::string().swap(call->envelope);
  std::string().swap(call->held_chunks);
  release_reply_memory(size);
  call->envelope = std::move(answer);
  queue_on_main_thread(deliver, call);
  g_task_return_boolean(task, TRUE);
}

// The answer as the body of the scheme request's response. Its bytes reach
// the page in pieces, without holding the page's thread.
void respond(PageCall* call) {
  auto* text = new std::string(std::move(call->envelope));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(),
      [](gpointer p) {
        auto* text = static_cast<std::string*>(p);
        std::size_t size = text->size();
        delete text;
        release_reply_memory(size);
      },
      text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  constexpr const char* kType = "application/octet-stream";
  webkit_uri_scheme_response_set_content_type(response, kType);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", kType);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(call->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean deliver(gpointer data) {
  auto* call = static_cast<PageCall*>(data);
  if (call->request) {
    respond(call);
    delete call;
    return G_SOURCE_REMOVE;
  }
  // The page receives the envelope as its text and reads it itself: a reply
  // equal to the previous one is then recognised without being parsed.
  JSCValue* value = jsc_value_new_string(call->context, call->envelope.c_str());
  webkit_script_message_reply_return_value(call->reply, value);
  g_object_unref(value);
  std::size_t size = call->envelope.size();
  delete call;
  release_reply_memory(size);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The envelope stays a plain text in a value; WebKit's own error replies
// would reach the page as Error objects with their message rewritten. At once
// when already on the main thread, else queued; a scheme request's answer is
// made on a worker thread first.
void answer_page_call(PageCall* call, std::string envelope) {
  call->envelope = std::move(envelope);
  if (call->request) {
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, call, nullptr);
    g_task_run_in_thread(task, prepare_answer);
    g_object_unref(task);
  } else if (g_main_context_is_owner(g_main_context_default())) {
    deliver(call);
  } else {
    queue_on_main_thread(deliver, call);
  }
}

struct GtkAppWindow::View {
  View(WindowSettings s, GtkFileDialogs& d, MessageHandler h)
      : settings(std::move(s)), dialogs(d), on_message(std::move(h)) {}
  ~View() {
    if (last_press) gdk_event_free(last_press);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

  void serve(WebKitURISchemeRequest* request);
  void read_command(WebKitURISchemeRequest* request);
  void open_in_browser(const char* uri);
  void set_icon();

  WindowSettings settings;
  GtkFileDialogs& dialogs;
  MessageHandler on_message;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* last_press = nullptr;  // the press that a drag request continues
};

void GtkAppWindow::View::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<View*>(self)->serve(request);
}

void GtkAppWindow::View::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kCommandPath) return read_command(request);
  const Asset* asset = is_app_uri(uri) && settings.assets
                           ? find_asset(*settings.assets, webkit_uri_scheme_request_get_path(request))
                           : nullptr;
  auto body = asset ? unpack_asset(*asset) : fail("Not found.");
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* text = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type(content_type(asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", settings.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The snapshot's reply read through the app scheme. It goes to the same
// handler as the script message `snapshot`, with the same checks: only while
// the page shown is ours, and only the page's own fetch of it (a POST with
// the bridge's header, which no navigation or image load carries).
void GtkAppWindow::View::read_command(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* marked = headers ? soup_message_headers_get_one(headers, "Velmar-Bridge") : nullptr;
  if (!is_app_uri(uri) || webkit_uri_scheme_request_get_web_view(request) != view || !method ||
      std::string_view(method) != "POST" || !marked || std::string_view(marked) != "1") {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not allowed.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* shown = webkit_web_view_get_uri(view);
  bool ours = shown && is_app_uri(shown);
  auto* call = new PageCall(request);
  // A list of held chunks longer than any allowed, or not base64, names none.
  const char* named = soup_message_headers_get_one(headers, kHeldChunks);
  constexpr std::size_t kLongest = (kMaxHeldChunks * kChunkTagBytes + 2) / 3 * 4;
  if (named && std::strlen(named) <= kLongest) call->held_chunks = base64_decode(named).value_or("");
  on_message(R"({"cmd":"snapshot","args":{}})", ours, call);
}

gboolean GtkAppWindow::View::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* view = static_cast<View*>(self);
  auto* call = new PageCall(reply, jsc_value_get_context(value));
  // The view never leaves the app origin, but a message is only trusted
  // while the page shown is ours.
  const char* shown = webkit_web_view_get_uri(view->view);
  bool ours = shown && is_app_uri(shown);
  char* text = ours ? jsc_value_to_json(value, 0) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  view->on_message(message, ours, call);
  return TRUE;
}

std::expected<json, std::string> GtkAppWindow::perform(WindowOp op, const json& args) {
  GtkWindow* window = GTK_WINDOW(view_->window);
  switch (op) {
    case WindowOp::minimize: gtk_window_iconify(window); break;
    case WindowOp::toggle_maximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case WindowOp::close: gtk_window_close(window); break;
    case WindowOp::start_dragging: {
      GdkEvent* press = view_->last_press;
      if (!press) return std::unexpected(std::string("No mouse button is pressed."));
      gtk_window_begin_move_drag(window, static_cast<gint>(press->button.button),
                                 static_cast<gint>(press->button.x_root), static_cast<gint>(press->button.y_root),
                                 press->button.time);
      break;
    }
    case WindowOp::set_theme: {
      auto dark = requested_dark_theme(args);
      if (!dark) return std::unexpected(std::move(dark.error().text));
      follow_page_theme(*dark);
      break;
    }
    case WindowOp::version: break;  // the application's, answered by the owner
  }
  return json(nullptr);
}

gboolean GtkAppWindow::View::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* view = static_cast<View*>(self);
  if (view->last_press) gdk_event_free(view->last_press);
  view->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // the page still gets the press
}

gboolean GtkAppWindow::View::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri && webkit_navigation_action_is_user_gesture(action) && is_external_link(uri)) {
    static_cast<View*>(self)->open_in_browser(uri);
  }
  return TRUE;
}

// Links leave the app for the system browser.
void GtkAppWindow::View::open_in_browser(const char* uri) {
  Browser& browser = settings.browser ? *settings.browser : system_browser();
  if (auto opened = browser.open_url(uri); !opened) {
    std::fprintf(stderr, "%s: cannot open the system browser: %s\n", settings.product_name.c_str(),
                 opened.error().text.c_str());
  }
}

// The window icon is the embedded page icon.
void GtkAppWindow::View::set_icon() {
  const Asset* asset = settings.assets ? find_asset(*settings.assets, "/crm-icon.png") : nullptr;
  if (!asset || asset->path != "/crm-icon.png") return;
  auto png = unpack_asset(*asset);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

GtkAppWindow::GtkAppWindow(WindowSettings settings, GtkFileDialogs& dialogs, MessageHandler on_message)
    : view_(std::make_unique<View>(std::move(settings), dialogs, std::move(on_message))) {}

GtkAppWindow::~GtkAppWindow() = default;

int GtkAppWindow::run(std::string* failure) {
  View& v = *view_;
  // Local storage (theme, tour flag) lives in a folder of its own, so that it
  // survives restarts.
  if (auto made = ensure_private_dir(v.settings.web_data); !made) {
    if (failure) *failure = made.error().text;
    return 1;
  }
  std::string data_path = (v.settings.web_data / "data").string();
  std::string cache_path = (v.settings.web_data / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_path.c_str(), "base-cache-directory", cache_path.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmar");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmar");
  webkit_web_context_register_uri_scheme(context, "velmar", View::on_scheme_request, &v, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::velmar", G_CALLBACK(View::on_script_message), &v);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);

  WindowExtension* extension = v.settings.extension;
  if (extension) extension->add_to_content(content);

  v.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* web_settings = webkit_web_view_get_settings(v.view);
#ifdef VELMAR_DEVELOPER_EXTRAS
  webkit_settings_set_enable_developer_extras(web_settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  g_signal_connect(v.view, "decide-policy", G_CALLBACK(View::on_decide_policy), &v);
  g_signal_connect(v.view, "button-press-event", G_CALLBACK(View::on_button_press), &v);
  use_gtk_script_dialogs(v.view, v.settings.product_name.c_str());
  // A crashed web process leaves an empty window: start the page again.
  g_signal_connect(v.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
                     if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     std::fprintf(stderr, "%s: the page stopped; reloading it\n",
                                  static_cast<View*>(self)->settings.product_name.c_str());
                     webkit_web_view_load_uri(view, kStartPage);
                   }),
                   &v);

  v.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(v.window, "main");
  gtk_window_set_title(GTK_WINDOW(v.window), v.settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(v.window), 1280, 850);
  GdkGeometry geometry{};
  geometry.min_width = 820;
  geometry.min_height = 580;
  gtk_window_set_geometry_hints(GTK_WINDOW(v.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(v.window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(v.window), FALSE);
  v.set_icon();
  gtk_container_add(GTK_CONTAINER(v.window), GTK_WIDGET(v.view));
  v.dialogs.set_parent(GTK_WINDOW(v.window));
  g_signal_connect(v.window, "destroy", G_CALLBACK(View::on_destroy), nullptr);

  if (extension) extension->window_made(GTK_WINDOW(v.window), v.view);
  webkit_web_view_load_uri(v.view, kStartPage);
  gtk_widget_show_all(v.window);
  gtk_widget_grab_focus(GTK_WIDGET(v.view));
  gtk_main();
  return extension ? extension->exit_status() : 0;
}

}  // namespace velmar
