// The input readers of the sales actions and the change-log texts.
#include <gtest/gtest.h>

#include "sales/change_log.h"
#include "sales/readers.h"

namespace velmar::sales {
namespace {

// Folds a success into "=" plus the value and a failure into its error text, so each case compares
// against one string.
std::string outcome(const Result<std::string>& r) { return r ? "=" + *r : r.error().text; }
std::string outcome(const Result<std::int64_t>& r) { return r ? "=" + std::to_string(*r) : r.error().text; }

// Each case stores its value under "name", so the error message names that key.
TEST(SalesReaders, RequireTextTrimsAndCountsBytes) {
  struct Case {
    json value;
    std::string expected;
  } cases[] = {
      {"  Acme  ", "=Acme"},
      {"\xE3\x80\x80\xC2\xA0 Acme\t\n\xE2\x80\xA8", "=Acme"},  // ideographic space, NBSP, line separator
      {"\xE2\x80\x8B"
       "Acme",
       "=\xE2\x80\x8B"
       "Acme"},  // zero-width space is not white space
      {std::string(2000, 'a'), "=" + std::string(2000, 'a')},
      {" " + std::string(2000, 'a') + " ", "=" + std::string(2000, 'a')},
      {std::string(2001, 'a'), "Enter a valid name."},
      {[] {
         std::string s;
         // 700 three-byte sequences make 2100 bytes. The 2000 bound counts bytes, not characters,
         // so this is refused.
         for (int i = 0; i < 700; ++i) s += "\xE2\x82\xAC";
         return s;
       }(),
       "Enter a valid name."},
      {"   ", "Enter a valid name."},
      {"", "Enter a valid name."},
      {5, "Enter a valid name."},
      {nullptr, "Enter a valid name."},
      {json::array({"Acme"}), "Enter a valid name."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(require_text(json{{"name", c.value}}, "name")), c.expected) << c.value.dump();
  // Input that is not an object gives the same message as a bad value.
  EXPECT_EQ(outcome(require_text(json::array({"x"}), "name")), "Enter a valid name.");
  // A missing key still produces a message built from the key's name.
  EXPECT_EQ(outcome(require_text(json::object(), "owner")), "Enter a valid owner.");
  // optional_text turns a non-string into "". The next case shows it trims but has no 2000-byte
  // bound.
  EXPECT_EQ(optional_text(json{{"notes", 5}}, "notes"), "");
  EXPECT_EQ(optional_text(json{{"notes", " " + std::string(3000, 'n') + " "}}, "notes"), std::string(3000, 'n'));
  EXPECT_EQ(optional_text("not an object", "notes"), "");
}

TEST(SalesReaders, RequireIntegerAcceptsOnlyJsonIntegersInBounds) {
  struct Case {
    json value;
    std::string expected;
  } cases[] = {
      {3, "=3"},
      {json::parse("9223372036854775807"), "=9223372036854775807"},
      {json::parse("9223372036854775808"), "Invalid id."},
      {json::parse("18446744073709551615"), "Invalid id."},
      {0, "Invalid id."},
      {-1, "Invalid id."},
      {json::parse("3.0"), "Invalid id."},
      {json::parse("3e0"), "Invalid id."},
      {"3", "Invalid id."},
      {true, "Invalid id."},
      {nullptr, "Invalid id."},
  };
  // With bounds 1 to INT64_MAX, 2^63 and 2^64-1 are refused. So are 3.0 and 3e0, which parse as
  // floats, and strings, booleans and null.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(require_integer(json{{"id", c.value}}, "id", 1, INT64_MAX)), c.expected) << c.value.dump();
  // A missing key fails the same way as a bad value.
  EXPECT_EQ(outcome(require_integer(json::object(), "id", 1, 5)), "Invalid id.");
  // Both bounds are inclusive, and the error message is built from the key name.
  EXPECT_EQ(outcome(require_integer(json{{"p", 100}}, "p", 0, 100)), "=100");
  EXPECT_EQ(outcome(require_integer(json{{"p", 101}}, "p", 0, 100)), "Invalid p.");
  // INT64_MIN is accepted when it is the lower bound, so nothing negates it on the way.
  EXPECT_EQ(outcome(require_integer(json{{"v", json::parse("-9223372036854775808")}}, "v", INT64_MIN, 0)),
            "=-9223372036854775808");
}

// A date must parse and also format back to the same text.
TEST(SalesReaders, RequireDateFormatsBackIdentically) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"2024-02-29", "=2024-02-29"},
      {"0001-01-01", "=0001-01-01"},
      {"2024-12-31", "=2024-12-31"},
      {"2023-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-00-10", "input is out of range"},
      {"2024-04-31", "input is out of range"},
      {"2024-01-00", "input is out of range"},
      {"2024/01/05", "input contains invalid characters"},
      {"06/01/2024", "input contains invalid characters"},
      {"2024-01", "premature end of input"},
      {"2024-01-", "premature end of input"},
      {"2024-01-05x", "trailing input"},
      {"2024-01-050", "trailing input"},
      {"2024-1-5", "Enter a valid date."},
      {"+2024-01-05", "Enter a valid date."},
      {"24-01-05", "Enter a valid date."},
      // The parser skips white space before each number (not after a sign);
      // such a text parses but is not canonical.
      {"2024- 01-05", "Enter a valid date."},
      {"2024-01-\xC2\xA0"
       "5",
       "Enter a valid date."},
      {"- 2024-01-05", "input contains invalid characters"},
      {"2024-01-05 ", "trailing input"},
      // A year beyond 32 bits is refused where it is read, before the rest;
      // one beyond the calendar only once the whole text has been read.
      {"+9999999999-01-05x", "input is out of range"},
      {"+300000-01-05x", "trailing input"},
      {"+300000-01-05", "input is out of range"},
  };
  // Texts that fail to parse return the parser's own message. Texts that parse but do not format
  // back the same, such as "2024-1-5" becoming "2024-01-05", get "Enter a valid date.".
  for (const Case& c : cases) EXPECT_EQ(outcome(require_date(c.text)), c.expected) << c.text;
}

// A currency is trimmed and must be exactly three upper-case letters.
TEST(SalesReaders, RequireCurrency) {
  struct Case {
    json value;
    std::string expected;
  } cases[] = {
      {"USD", "=USD"},
      {" EUR ", "=EUR"},
      {"usd", "Enter a three-letter currency code."},
      {"US", "Enter a three-letter currency code."},
      {"USDX", "Enter a three-letter currency code."},
      {"U5D", "Enter a three-letter currency code."},
      {"", "Enter a valid currency."},
      {nullptr, "Enter a valid currency."},
  };
  // Empty and null inputs get a separate message from a badly formed code.
  for (const Case& c : cases) EXPECT_EQ(outcome(require_currency(json{{"currency", c.value}})), c.expected);
}

TEST(ChangeLog, MessagesUseMiddleDotAndArrow) {
  EXPECT_EQ(lead_saved_message("Contacted"), "Lead saved \xC2\xB7 Contacted");
  // An empty reason still leaves the space before it, giving a trailing space.
  EXPECT_EQ(stage_change_message("Qualified", "Proposal", ""), "Qualified \xE2\x86\x92 Proposal ");
  EXPECT_EQ(stage_change_message("Qualified", "Lost", "Budget"), "Qualified \xE2\x86\x92 Lost Budget");
  // The quote number is zero-padded to five digits, and longer numbers such as 123456 appear in
  // full.
  EXPECT_EQ(quote_issued_message(7, 2), "Issued Q-00007 \xC2\xB7 revision 2");
  EXPECT_EQ(quote_accepted_message(123456, 1), "Accepted Q-123456 \xC2\xB7 revision 1");
}

}  // namespace
}  // namespace velmar::sales
