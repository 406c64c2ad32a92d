// The page's message boxes as GTK message dialogs of the window, under a real
// GTK main loop and web view (run under Xvfb): what the dialog shows, which
// window it belongs to, and the answer that reaches the page's script.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk_script_dialogs.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;

// Passed to use_gtk_script_dialogs, and expected as the title of every dialog.
constexpr const char* kTitle = "Velmar CRM";
// Two lines, so the text checks show the message reaches the dialog unsplit.
constexpr const char* kQuestion = "Restore this backup?\nThe workspace is replaced.";

template <class F>
bool pump_until(F done) {
  // Iterates the default context without blocking, with a 1 ms pause per turn, until done holds;
  // returns false once 20 s pass.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Only visible message dialogs count, so a dialog that is hidden but not yet destroyed reads as
// gone; with several, the last in GTK's list is returned.
GtkMessageDialog* shown_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_MESSAGE_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

std::string text_of(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  // g_object_get hands back a newly allocated copy, freed below; a null text becomes an empty
  // string.
  g_object_get(dialog, "text", &text, nullptr);
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

// The label of the dialog's button for `response`, or none without one.
std::optional<std::string> button(GtkMessageDialog* dialog, GtkResponseType response) {
  // No button has this response: nullopt. The label keeps its mnemonic underscore, hence the
  // expected "_OK".
  GtkWidget* widget = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  if (!widget) return std::nullopt;
  return std::string(gtk_button_get_label(GTK_BUTTON(widget)));
}

GtkEntry* entry_of(GtkMessageDialog* dialog) {
  // Only direct children of the message area are searched; alert and confirm dialogs have no
  // entry, so null comes back.
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)));
  GtkEntry* entry = nullptr;
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_ENTRY(c->data)) entry = GTK_ENTRY(c->data);
  g_list_free(children);
  return entry;
}

// The outcome of a script run in the page: its value as JSON ("undefined"
// for none), or the error that ended it.
struct ScriptResult {
  // Set only by the callback in run, after value is filled in; value means nothing until then.
  bool done = false;
  std::string value;
};

class GtkScriptDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The weak pointer nulls window_ when the window is destroyed, which TearDown and the closing
    // test rely on.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The dialogs are hooked up before the page loads, so every script run afterwards uses them.
    use_gtk_script_dialogs(view_, kTitle);
    gtk_widget_show_all(window_);
    bool loaded = false;
    // The handler only sets a bool on SetUp's stack, so it is disconnected before SetUp returns.
    gulong handler =
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                         }),
                         &loaded);
    webkit_web_view_load_html(view_, "<html><body>page</body></html>", "https://app.example/");
    // The page must finish loading before scripts can run in it.
    ASSERT_TRUE(pump_until([&] { return loaded; })) << "the page did not load";
    g_signal_handler_disconnect(view_, handler);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    // The outcome is ignored; this only drains the loop until dialogs left by a failed test are
    // gone.
    pump_until([] { return shown_message_dialog() == nullptr; });
  }

  // Starts `body` in the page with `text` as its argument; the result comes
  // back when the script ends, which a message box holds up.
  ScriptResult* run(const char* body, const char* text) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // WebKit passes each dictionary key to the function body as a parameter of that name, so
    // scripts read their message as `text`.
    g_variant_dict_insert(&args, "text", "s", text);
    // results_ owns every result, so the raw pointer stays valid for both the callback and the
    // test.
    auto* result = new ScriptResult;
    results_.emplace_back(result);
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<ScriptResult*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
          // When the call fails, value is null and error is set; the message is stored with an
          // "error: " prefix.
          if (!value) {
            out->value = std::string("error: ") + error->message;
            g_error_free(error);
          } else {
            // Undefined is stored as "undefined"; everything else as JSON, so strings come quoted
            // and escaped: a cancelled prompt gives "null", and typed Bo "B" gives "Bo \"B\"".
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            out->value = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          out->done = true;
        },
        result);
    return result;
  }

  GtkMessageDialog* wait_for_dialog() {
    GtkMessageDialog* dialog = nullptr;
    // EXPECT rather than ASSERT, because a helper cannot end the test; callers check for null
    // themselves.
    EXPECT_TRUE(pump_until([&] { return (dialog = shown_message_dialog()) != nullptr; })) << "no message dialog";
    return dialog;
  }

  std::string wait_for(ScriptResult* result) {
    // After a timeout the value is returned as it stands, usually empty, so the caller's
    // comparison fails too.
    EXPECT_TRUE(pump_until([&] { return result->done; })) << "the page is still waiting";
    return result->value;
  }

  // The dialog belongs to the window: titled with the program's name,
  // modal, above the window and gone with it.
  void expect_window_dialog(GtkMessageDialog* dialog, const char* text) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), kTitle);
    EXPECT_EQ(text_of(dialog), text);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
    EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(dialog)));
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<std::unique_ptr<ScriptResult>> results_;
};

TEST_F(GtkScriptDialogs, ConfirmAsksWithCancelAndOkAndThePageGetsTheAnswer) {
  struct Case {
    const char* how;
    void (*answer)(GtkMessageDialog*);
    const char* page_gets;
  };
  // Closing the dialog answers like Cancel: confirm gets false in both cases.
  const Case cases[] = {
      {"OK",
       [](GtkMessageDialog* d) {
         gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK)));
       },
       "true"},
      {"Cancel",
       [](GtkMessageDialog* d) {
         gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL)));
       },
       "false"},
      {"closed", [](GtkMessageDialog* d) { gtk_window_close(GTK_WINDOW(d)); }, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ScriptResult* result = run("return confirm(text);", kQuestion);
    GtkMessageDialog* dialog = wait_for_dialog();
    ASSERT_NE(dialog, nullptr);
    expect_window_dialog(dialog, kQuestion);
    EXPECT_EQ(button(dialog, GTK_RESPONSE_CANCEL), "_Cancel");
    EXPECT_EQ(button(dialog, GTK_RESPONSE_OK), "_OK");
    // The script must still be blocked while the dialog is open.
    EXPECT_FALSE(result->done) << "the page went on before the answer";
    c.answer(dialog);
    EXPECT_EQ(wait_for(result), c.page_gets);
    // Each round waits for its dialog to go, so the next wait_for_dialog cannot find the previous
    // one.
    EXPECT_TRUE(pump_until([] { return shown_message_dialog() == nullptr; }));
  }
}

TEST_F(GtkScriptDialogs, AlertHasOnlyOkAndPromptAnswersTheTypedText) {
  // alert returns nothing; the script's own return value shows it resumed after OK.
  ScriptResult* alerted = run("alert(text); return 'went on';", "The quotation could not be accepted.");
  GtkMessageDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  expect_window_dialog(dialog, "The quotation could not be accepted.");
  EXPECT_EQ(button(dialog, GTK_RESPONSE_OK), "_OK");
  EXPECT_EQ(button(dialog, GTK_RESPONSE_CANCEL), std::nullopt);
  EXPECT_EQ(entry_of(dialog), nullptr);
  EXPECT_FALSE(alerted->done);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)));
  EXPECT_EQ(wait_for(alerted), "\"went on\"");
  ASSERT_TRUE(pump_until([] { return shown_message_dialog() == nullptr; }));

  // prompt's default 'Ann' must show up prefilled in the entry.
  ScriptResult* typed = run("return prompt(text, 'Ann');", "Owner");
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  expect_window_dialog(dialog, "Owner");
  GtkEntry* entry = entry_of(dialog);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(entry), "Ann");
  // The quotes check that the typed text comes back escaped through JSON.
  gtk_entry_set_text(entry, "Bo \"B\"");
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)));
  EXPECT_EQ(wait_for(typed), R"("Bo \"B\"")");
  ASSERT_TRUE(pump_until([] { return shown_message_dialog() == nullptr; }));

  ScriptResult* cancelled = run("return prompt(text, 'Ann');", "Owner");
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  EXPECT_EQ(wait_for(cancelled), "null");
}

// The window goes while the page waits on a dialog: the dialog goes with it
// and the page is released.
TEST_F(GtkScriptDialogs, ClosingTheWindowTakesTheOpenDialogAlong) {
  ScriptResult* result = run("return confirm(text);", kQuestion);
  ASSERT_NE(wait_for_dialog(), nullptr);
  // The weak pointer clears window_; destroy-with-parent takes the dialog along, and its confirm
  // must still return.
  gtk_widget_destroy(window_);
  EXPECT_EQ(window_, nullptr);
  EXPECT_TRUE(pump_until([] { return shown_message_dialog() == nullptr; }));
  EXPECT_TRUE(pump_until([&] { return result->done; })) << "the page is still waiting";
}

}  // namespace
}  // namespace velmar
