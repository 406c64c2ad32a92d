/*
 * Shows native file choosers on the GTK main thread for callers on other threads. ask builds a
 * heap DialogRequest under the mutex, queues show on the main thread and blocks on the request's
 * promise. show either answers cancelled at once or opens the dialog and records it in shown_, and
 * on_response answers it. close_all sets closing_, destroys the dialogs still on screen and drains
 * the main context, so that queued requests answer none. Whoever answers a request's promise also
 * deletes the request.
 */
#include "platform/gtk_dialogs.h"

#include <cstdio>
#include <future>

#include "platform/gtk_main_thread.h"

namespace velmar {
namespace {

// closing and shown point at the owning GtkFileDialogs' fields; dialog is set once show creates
// it.
struct DialogRequest {
  bool* closing;
  std::set<void*>* shown;
  GtkNativeDialog* dialog = nullptr;
  GtkWindow* parent;
  GtkFileChooserAction action;
  FileFilter filter;
  std::string default_name;
  OverwritePrompt prompt;
  std::promise<std::optional<std::filesystem::path>> answer;
};

// Cancel, or an accepted dialog without a local file name, answers none. The request leaves shown_
// before it is deleted, so close_all never answers it again.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  request->shown->erase(request);
  request->answer.set_value(std::move(chosen));
  delete request;
  g_object_unref(dialog);
}

gboolean show(gpointer data) {
  auto* request = static_cast<DialogRequest*>(data);
  if (*request->closing) {
    request->answer.set_value(std::nullopt);
    delete request;
    return G_SOURCE_REMOVE;
  }
  bool saving = request->action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(saving ? "Save" : "Open", request->parent, request->action,
                                                             saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request->filter.name.c_str());
  // Matches the extension in any letter case.
  std::string pattern = "*.";
  // For "csv" this builds "*.[cC][sS][vV]"; characters without case, such as digits, stay as they
  // are.
  for (char c : request->filter.extension) {
    char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
    pattern += lower == upper ? std::string(1, c) : std::string("[") + lower + upper + "]";
  }
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, request->prompt == OverwritePrompt::ask);
    gtk_file_chooser_set_current_name(chooser, request->default_name.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  request->dialog = GTK_NATIVE_DIALOG(dialog);
  request->shown->insert(request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::filesystem::path> GtkFileDialogs::ask(GtkFileChooserAction action, const FileFilter& filter,
                                                         const std::string& default_name, OverwritePrompt prompt) {
  if (g_main_context_is_owner(g_main_context_default())) {
    // Waiting here would block the loop that shows the dialog.
    std::fprintf(stderr, "Velmar CRM: a file dialog was requested on the main thread\n");
    return std::nullopt;
  }
  std::future<std::optional<std::filesystem::path>> answer;
  {
    std::lock_guard held(mutex_);
    if (closing_) return std::nullopt;
    // Checking closing_ and queueing under one lock means every request is either refused here or
    // queued before close_all set the flag.
    auto* request = new DialogRequest{&closing_, &shown_, nullptr, parent_, action, filter, default_name, prompt, {}};
    answer = request->answer.get_future();
    queue_on_main_thread(show, request);
  }
  // Blocks until show, on_response or close_all sets the promise.
  return answer.get();
}

void GtkFileDialogs::close_all() {
  {
    std::lock_guard held(mutex_);
    closing_ = true;
  }
  // The response handler is disconnected before the destroy, so on_response cannot answer or
  // delete the request a second time; the unref drops the reference that on_response would
  // otherwise have dropped.
  for (void* pending : std::set<void*>(shown_)) {
    auto* request = static_cast<DialogRequest*>(pending);
    g_signal_handlers_disconnect_by_data(request->dialog, request);
    gtk_native_dialog_destroy(request->dialog);
    g_object_unref(request->dialog);
    request->answer.set_value(std::nullopt);
    delete request;
  }
  shown_.clear();
  // Requests queued before the flag was set answer "cancelled" as they run.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

std::optional<std::filesystem::path> GtkFileDialogs::open_file(const FileFilter& filter) {
  return ask(GTK_FILE_CHOOSER_ACTION_OPEN, filter, "", OverwritePrompt::none);
}

std::optional<std::filesystem::path> GtkFileDialogs::save_file(const FileFilter& filter,
                                                               const std::string& default_name,
                                                               OverwritePrompt prompt) {
  return ask(GTK_FILE_CHOOSER_ACTION_SAVE, filter, default_name, prompt);
}

}  // namespace velmar
