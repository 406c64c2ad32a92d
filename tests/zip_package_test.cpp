// Taking the installer out of a zipped update package.
#include "platform/zip_package.h"

#include <gtest/gtest.h>

#include "zip_fixture.h"

namespace velmar {
namespace {

using testing::make_zip;
using testing::ZipItem;

// Over 5000 bytes long. Its size minus one is the limit in the "too large" case.
const std::string kInstaller = "#!/bin/sh\necho installing\n" + std::string(5000, 'x');

TEST(ZipPackage, TakesOutTheOneInstaller) {
  // 1 << 20 is a limit of 1,048,576 bytes, far above any installer here.
  auto bytes = extract_installer(make_zip({{"velmar-crm-1.2.0-setup.run", kInstaller}}), 1 << 20);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
  EXPECT_EQ(*bytes, kInstaller);
  // An entry without Unix attributes counts as a regular file.
  auto plain = extract_installer(make_zip({{"setup", "abc", 0}}), 1 << 20);
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(*plain, "abc");
}

TEST(ZipPackage, RefusesEverythingElse) {
  std::string good = make_zip({{"setup.run", kInstaller}});
  std::string damaged = good;
  // The packed data starts after the 30-byte local header and the name.
  damaged[30 + 9 + 5] ^= 0x20;
  struct Case {
    const char* name;
    std::string package;
    const char* error_prefix;
  };
  const Case cases[] = {
      {"no entry", make_zip({}), "The update package must hold exactly one installer."},
      {"two entries", make_zip({{"a.run", "a"}, {"b.run", "b"}}),
       "The update package must hold exactly one installer."},
      {"a folder entry", make_zip({{"dir/", ""}}), "The installer in the update package has an unsafe name."},
      {"a path", make_zip({{"bin/setup.run", kInstaller}}), "The installer in the update package has an unsafe name."},
      {"a parent escape", make_zip({{"../setup.run", kInstaller}}),
       "The installer in the update package has an unsafe name."},
      {"dots alone", make_zip({{"..", kInstaller}}), "The installer in the update package has an unsafe name."},
      {"a backslash path", make_zip({{"x\\setup.exe", kInstaller}}),
       "The installer in the update package has an unsafe name."},
      {"an absolute path", make_zip({{"/tmp/setup", kInstaller}}),
       "The installer in the update package has an unsafe name."},
      {"a symbolic link", make_zip({{"setup", "/bin/sh", 0120777}}),
       "The installer in the update package is not a regular file."},
      {"too large", good, "The installer in the update package is too large."},
      {"damaged data", damaged, "The update package could not be read"},
      {"not a ZIP", kInstaller, "The update package is not a valid ZIP archive: "},
      {"empty", "", "The update package must hold exactly one installer."},
      {"cut short", good.substr(0, good.size() - 10), "The update package is not a valid ZIP archive: "},
  };
  for (const Case& c : cases) {
    // Only the good package gets a limit one byte below the installer's size, so "too large" fails
    // by a single byte.
    auto result = extract_installer(c.package, c.package == good ? kInstaller.size() - 1 : 1 << 20);
    ASSERT_FALSE(result.has_value()) << c.name;
    // rfind(prefix, 0) == 0 checks for a prefix only, since some messages carry detail after it.
    EXPECT_EQ(result.error().text.rfind(c.error_prefix, 0), 0u) << c.name << ": " << result.error().text;
  }
}

}  // namespace
}  // namespace velmar
