// The system browser opener: the address travels as one argument, never
// through a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/browser.h"
#include "support.h"

namespace velmar {
namespace {

using testing::TempDir;

// PATH as `dirs` for the life of the object (`+` stands for the old value).
class ScopedPath {
 public:
  // old_ holds PATH as it was, or an empty string when PATH is unset, so the destructor can put it
  // back.
  explicit ScopedPath(const std::string& dirs) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::string value = dirs;
    // Only the first `+` is replaced: with PATH "/usr/bin", the dirs "/tmp/d:+" become
    // "/tmp/d:/usr/bin".
    if (auto plus = value.find('+'); plus != std::string::npos) value.replace(plus, 1, old_);
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(SystemBrowser, PassesTheUrlAsOneArgument) {
  TempDir dir;
  // The test expects the opener to run an executable named xdg-open found on PATH; this script
  // records its argument count and first argument.
  std::filesystem::path script = dir.path() / "xdg-open";
  {
    std::ofstream out(script);
    // The script writes args.tmp and then renames it, so the polling loop below never reads a
    // half-written file.
    out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args.tmp\"\n"
           "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n";
  }
  chmod(script.c_str(), 0755);
  ScopedPath path(dir.path().string() + ":+");

  // The address carries `$(...)`, `;` and backticks. If a shell saw it, touch would create the
  // pwned file; passed as one argument, the script sees exactly one argument, equal to url.
  std::string url = "https://example.test/a?x=1&y=$(touch " + (dir.path() / "pwned").string() + ") z;`id`";
  ASSERT_TRUE(system_browser().open_url(url));
  std::filesystem::path args = dir.path() / "args";
  // open_url may return before the opener has run, so this waits up to 200 × 10 ms = 2 s for the
  // file.
  for (int i = 0; i < 200 && !std::filesystem::exists(args); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_file(args), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

TEST(SystemBrowser, MissingOpenerIsReported) {
  TempDir dir;
  // PATH holds only the empty temp folder, so no opener is found; errno 2 is ENOENT.
  ScopedPath path(dir.path().string());
  auto opened = system_browser().open_url("https://example.test/");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text.ends_with("(os error 2)")) << opened.error().text;
}

}  // namespace
}  // namespace velmar
