// Version order decides whether a release counts as an update.
#include "platform/semver.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

// Parses both texts and compares the results. A text that does not parse fails the test through
// EXPECT_TRUE, and the function then returns 99 only so that the caller still gets a number.
int compare(const char* a, const char* b) {
  auto va = parse_semver(a), vb = parse_semver(b);
  EXPECT_TRUE(va && vb) << a << " / " << b;
  if (!va || !vb) return 99;
  return compare_semver(*va, *vb);
}

TEST(SemVer, Order) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Each pair in ascending order; the chain is the one of semver.org.
  const Case cases[] = {
      {"1.9.0", "1.10.0"},
      {"1.0.0", "1.0.1"},
      {"1.0.9", "1.1.0"},
      {"9.99.99", "10.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "1.1.0-rc.1"},
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-Z", "1.0.0-a"},  // ASCII order
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  // Each pair is compared both ways, so compare_semver must return the opposite sign when its
  // arguments are swapped, not just order one direction.
  for (const Case& c : cases) {
    EXPECT_LT(compare(c.lower, c.higher), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare(c.higher, c.lower), 0) << c.higher << " > " << c.lower;
  }
  EXPECT_EQ(compare("1.0.0", "1.0.0"), 0);
  // Build metadata after '+' takes no part in precedence, so versions that differ only there
  // compare as 0.
  EXPECT_EQ(compare("1.2.3+build.7", "1.2.3"), 0);
  EXPECT_EQ(compare("1.2.3-rc.1+a", "1.2.3-rc.1+b"), 0);
}

TEST(SemVer, RefusesWhatIsNotAStrictVersion) {
  // Among the rejects are leading zeros in numeric parts, empty identifiers, a trailing '-' or
  // '+', surrounding spaces, a 'v' prefix, non-ASCII bytes, and a major one past the uint64
  // maximum.
  for (const char* text :
       {"", "1", "1.0", "1.0.0.0", "v1.0.0", " 1.0.0", "1.0.0 ", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
        "1.0.0+", "1.0.0+a..b", "1.0.0-a_b", "1.-1.0", "a.b.c", "18446744073709551616.0.0", "1.0.0-\xC3\xA9"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
  }
  auto v = parse_semver("2.10.3-rc.0-x+sha.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->patch, 3u);
  // The prerelease is split on dots only, so "0-x" stays whole, and because it is not purely
  // numeric its leading zero is allowed. "+sha.5" appears in no field checked here.
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "0-x"}));
}

}  // namespace
}  // namespace velmar
