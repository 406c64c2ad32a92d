// Message dialogs for the page's alert, confirm and prompt. Main thread only.
#include "platform/gtk_script_dialogs.h"

#include <gtk/gtk.h>

namespace velmar {
namespace {

// One open message box. The page waits on `script` until it is closed,
// which happens exactly once: when the GTK dialog goes away, whatever took
// it away (an answer, or the window being destroyed with it).
struct OpenDialog {
  WebKitScriptDialog* script;
  GtkEntry* entry = nullptr;  // prompts only
  bool confirmed = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  open->confirmed = response == GTK_RESPONSE_OK;
  if (open->confirmed && open->entry) {
    webkit_script_dialog_prompt_set_text(open->script, gtk_entry_get_text(open->entry));
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* dialog, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  g_signal_handlers_disconnect_by_data(dialog, open);
  switch (webkit_script_dialog_get_dialog_type(open->script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->script, open->confirmed);
      break;
    default: break;  // an unanswered prompt gives the page no text
  }
  webkit_script_dialog_close(open->script);
  webkit_script_dialog_unref(open->script);
  delete open;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer title) {
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), static_cast<const char*>(title));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* open = new OpenDialog{webkit_script_dialog_ref(script)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_text(open->entry, webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(open->entry, TRUE);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_container_add(GTK_CONTAINER(area), GTK_WIDGET(open->entry));
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(dialog);
  return TRUE;  // handled: WebKit shows no dialog of its own
}

}  // namespace

void use_gtk_script_dialogs(WebKitWebView* view, const char* title) {
  g_signal_connect_data(
      view, "script-dialog", G_CALLBACK(on_script_dialog), g_strdup(title),
      [](gpointer text, GClosure*) { g_free(text); }, GConnectFlags{});
}

}  // namespace velmar
