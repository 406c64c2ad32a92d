// The window's file dialogs under a real GTK main loop (run under Xvfb): the
// dialog asked for from a worker thread appears on the main thread with its
// filter and default name, and the user's answer reaches the worker.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/gtk_dialogs.h"

namespace velmar {
namespace {

using namespace std::chrono_literals;
using Answer = std::optional<std::filesystem::path>;

const FileFilter kCsv{"CSV spreadsheet", "csv"};

// Runs the main loop until `done` holds or ten seconds pass.
template <class F>
bool pump_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

GtkFileChooserDialog* shown_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
  g_list_free(windows);
  return found;
}

// Waits for the dialog that `ask` shows; fails the test if none appears.
GtkFileChooserDialog* wait_for_dialog() {
  GtkFileChooserDialog* dialog = nullptr;
  EXPECT_TRUE(pump_until([&] { return (dialog = shown_dialog()) != nullptr; })) << "no file dialog appeared";
  return dialog;
}

Answer wait_for(std::future<Answer>& answer) {
  EXPECT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; })) << "no answer";
  return answer.get();
}

// The chooser loads folders in the background: runs the loop until the file
// it would answer is `path`.
bool chooser_reaches(GtkFileChooser* chooser, const std::filesystem::path& path) {
  return pump_until([&] {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    bool there = file && path == file;
    g_free(file);
    return there;
  });
}

GtkWidget* chooser_in(GtkWidget* widget) {
  if (GTK_IS_FILE_CHOOSER_WIDGET(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = chooser_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// GTK's chooser queues a callback a moment after its name field changes (as
// the save dialog shows its default name, or the test types one) and leaves
// it queued when the dialog is destroyed; if a folder query still under way
// keeps the chooser alive until then, the callback works on the destroyed
// chooser and GTK reports criticals. Runs the loop until nothing is queued
// for the chooser, so that answering or closing destroys an idle dialog.
bool settled(GtkFileChooserDialog* dialog) {
  GtkWidget* chooser = chooser_in(GTK_WIDGET(dialog));
  return chooser != nullptr &&
         pump_until([&] { return g_main_context_find_source_by_user_data(nullptr, chooser) == nullptr; });
}

bool filter_accepts(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
  info.display_name = name;
  info.filename = name;
  return gtk_file_filter_filter(filter, &info);
}

class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-dialogs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    dialogs_.close_all();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  GtkFileDialogs dialogs_;
};

TEST_F(GtkDialogs, SaveDialogOffersTheNameAndFilterAndAnswersTheChosenPath) {
  auto answer =
      std::async(std::launch::async, [&] { return dialogs_.save_file(kCsv, "leads.csv", OverwritePrompt::ask); });
  GtkFileChooserDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "leads.csv");
  g_free(name);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "CSV spreadsheet");
  for (const char* file : {"a.csv", "B.CSV", "c.Csv"}) EXPECT_TRUE(filter_accepts(filter, file)) << file;
  for (const char* file : {"a.txt", "a.csv.txt", "csv"}) EXPECT_FALSE(filter_accepts(filter, file)) << file;

  std::filesystem::path chosen = dir_ / "export.csv";
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, dir_.c_str()));
  gtk_file_chooser_set_current_name(chooser, "export.csv");
  ASSERT_TRUE(chooser_reaches(chooser, chosen));
  ASSERT_TRUE(settled(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(wait_for(answer), chosen);
  EXPECT_TRUE(pump_until([] { return shown_dialog() == nullptr; }));
}

TEST_F(GtkDialogs, OpenDialogAnswersTheSelectedFileAndCancelAnswersNone) {
  std::filesystem::path file = dir_ / "people.csv";
  std::ofstream(file) << "name\n";

  auto opened = std::async(std::launch::async, [&] { return dialogs_.open_file(kCsv); });
  GtkFileChooserDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, file.c_str()));
  ASSERT_TRUE(chooser_reaches(chooser, file));
  ASSERT_TRUE(settled(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(wait_for(opened), file);

  EXPECT_TRUE(pump_until([] { return shown_dialog() == nullptr; }));

  // A save that never replaces a file does not offer to.
  auto cancelled =
      std::async(std::launch::async, [&] { return dialogs_.save_file(kCsv, "backup.csv", OverwritePrompt::none); });
  dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog)));
  ASSERT_TRUE(settled(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(wait_for(cancelled), std::nullopt);
}

// The window closes while a dialog is open: the waiting command is answered
// "cancelled", the dialog goes, and later requests are answered at once.
TEST_F(GtkDialogs, ClosingTheWindowAnswersEveryDialogAsCancelled) {
  auto waiting =
      std::async(std::launch::async, [&] { return dialogs_.save_file(kCsv, "leads.csv", OverwritePrompt::ask); });
  GtkFileChooserDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(settled(dialog));
  dialogs_.close_all();
  EXPECT_EQ(wait_for(waiting), std::nullopt);
  EXPECT_TRUE(pump_until([] { return shown_dialog() == nullptr; }));

  auto later = std::async(std::launch::async, [&] { return dialogs_.open_file(kCsv); });
  EXPECT_EQ(wait_for(later), std::nullopt);
}

TEST_F(GtkDialogs, AskingOnTheMainThreadAnswersNoneWithoutBlocking) {
  EXPECT_TRUE(pump_until([&] {
    // The main thread owns the context only while it iterates it.
    return g_main_context_acquire(g_main_context_default());
  }));
  EXPECT_EQ(dialogs_.save_file(kCsv, "leads.csv", OverwritePrompt::ask), std::nullopt);
  g_main_context_release(g_main_context_default());
  EXPECT_EQ(shown_dialog(), nullptr);
}

}  // namespace
}  // namespace velmar

int main(int argc, char** argv) {
  ::setenv("GTK_USE_PORTAL", "0", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);           // no session bus here
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);  // no GPU under Xvfb
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
