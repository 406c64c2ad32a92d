/*
 * Checks two helpers: the scripted dialogs, which hand out queued answers in order and record each
 * dialog shown, and run_blocking, which runs a task on a thread pool and gives back either its
 * value or a fixed failure text.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/blocking.h"
#include "testing/scripted_dialogs.h"

namespace velmar {
namespace {

TEST(ScriptedDialogs, AnswersInOrderThenCancels) {
  ScriptedDialogs dialogs;
  dialogs.queue_answers({std::filesystem::path("/tmp/a.csv"), std::nullopt});
  FileFilter csv{"CSV spreadsheet", "csv"};
  EXPECT_EQ(dialogs.save_file(csv, "x.csv", OverwritePrompt::ask), std::filesystem::path("/tmp/a.csv"));
  EXPECT_EQ(dialogs.open_file(csv), std::nullopt);
  // Both queued answers are used up, so this call gets no path. It is still recorded, which is why
  // shown() holds three entries.
  EXPECT_EQ(dialogs.open_file(csv), std::nullopt);  // nothing queued: cancelled
  json shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["kind"], "save");
  EXPECT_EQ(shown[0]["defaultName"], "x.csv");
  EXPECT_EQ(shown[1]["kind"], "open");
}

TEST(RunBlocking, ValueOrFailureOfTheTask) {
  ThreadPool pool(1);
  EXPECT_EQ(*run_blocking(pool, [] { return 7; }), 7);
  auto failed = run_blocking(pool, []() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, kBlockingTaskFailed);
}

}  // namespace
}  // namespace velmar
