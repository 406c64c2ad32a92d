// Quotations: line arithmetic, stored lines, numbering, revisions, acceptance.
#include "quotes/quotes.h"
#include "quotes/quote_math.h"
#include "sales_fixture.h"

namespace velmar::testing {
namespace {

// Quantity is in thousandths, and discount and tax in hundredths of a percent (10000 = 100%). In
// the first case, 999 x 1.5 = 1498.5 rounds up to 1499. 12.5% of 1499 is 187.375, so 187. 18% of
// the net 1312 is 236.16, so 236. The total is 1312 + 236 = 1548, which shows tax is taken on the
// net after the rounded discount.
TEST(QuoteMath, LinesRoundHalvesUpInIntegers) {
  struct Case {
    std::int64_t price, quantity, discount, tax;
    quotes::LineAmounts expected;
  } cases[] = {
      {999, 1500, 1250, 1800, {1499, 187, 236, 1548}},
      {150000, 2000, 0, 1500, {300000, 0, 45000, 345000}},
      {1, 500, 0, 0, {1, 0, 0, 1}},  // exactly half a minor unit goes up
      {1, 499, 0, 0, {0, 0, 0, 0}},
      {1, 1000, 5000, 5000, {1, 1, 0, 0}},    // 0.5 discount rounds up, leaving nothing to tax
      {3, 1000, 5000, 0, {3, 2, 0, 1}},       // 1.5 -> 2
      {1, 1000, 0, 5000, {1, 0, 1, 2}},       // 0.5 of tax goes up
      {3, 1000, 0, 5000, {3, 0, 2, 5}},       // 1.5 of tax -> 2
      {10, 1000, 5000, 3000, {10, 5, 2, 7}},  // 30% of the net 5 is 1.5 -> 2
      {999999999, 1000000000, 10000, 10000, {999999999000000, 999999999000000, 0, 0}},
      {999999999, 1000000000, 0, 10000, {999999999000000, 0, 999999999000000, 1999999998000000}},
      {999999999, 1000000000, 3333, 7777, {999999999000000, 333299999666700, 518492589481507, 1185192588814807}},
  };
  // All four amounts are compared as one vector, so a failure shows the whole line.
  for (const Case& c : cases) {
    quotes::LineAmounts got = quotes::compute_quote_line(c.price, c.quantity, c.discount, c.tax);
    EXPECT_EQ(std::vector<std::int64_t>({got.gross, got.discount, got.tax, got.total}),
              std::vector<std::int64_t>({c.expected.gross, c.expected.discount, c.expected.tax, c.expected.total}))
        << c.price << " x " << c.quantity << " d " << c.discount << " t " << c.tax;
  }
}

// Each test starts with today's date in the zone and one deal for Ann, made from a lead at Acme.
class Quotes : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    today_ = zone_date();
    deal_ = make_deal("Ann", "ann@x.io");
  }
  // Makes a lead, converts it to a EUR deal and returns the id that ok() gives for the conversion;
  // the lead's email later becomes the quote's address.
  std::int64_t make_deal(const std::string& name, const std::string& email) {
    std::int64_t lead =
        ok("lead", {{"name", name}, {"owner", "Sam"}, {"status", "New"}, {"email", email}, {"company_name", "Acme"}});
    return ok("convert",
              {{"lead", lead}, {"name", "Deal " + name}, {"value", 0}, {"currency", "EUR"}, {"probability", 10}});
  }
  // The default input has one line whose description carries surrounding spaces and an extra note
  // field; the stored copy drops both.
  json quote(json extra = json::object()) {
    json input = {{"deal", deal_},
                  {"valid", today_},
                  {"items", json::array({{{"description", " Setup "},
                                          {"quantity", 1500},
                                          {"price", 999},
                                          {"discount", 1250},
                                          {"tax", 1800},
                                          {"note", "dropped"}}})}};
    // json update replaces top-level keys, so extra overrides deal, valid or items as a whole.
    input.update(extra);
    return input;
  }
  // Price is in minor units, quantity in thousandths, and discount and tax in hundredths of a
  // percent.
  static json line(std::int64_t price, std::int64_t quantity, std::int64_t discount = 0, std::int64_t tax = 0) {
    return {{"description", "L"}, {"quantity", quantity}, {"price", price}, {"discount", discount}, {"tax", tax}};
  }
  std::string today_;
  std::int64_t deal_ = 0;
};

TEST_F(Quotes, StoresLinesTotalsAndCustomerCopy) {
  json items = quote()["items"];
  // A tab, a quote, a control byte and a UTF-8 é check how the description is escaped in the
  // stored JSON.
  items.push_back({{"description", "Tab\there \"q\" \x01 \xC3\xA9"},
                   {"quantity", 2000},
                   {"price", 150000},
                   {"discount", 0},
                   {"tax", 1500}});
  std::int64_t id = ok("quote", quote({{"items", items}}));
  // Subtotal 1499 + 300000 = 301499, discount 187, tax 236 + 45000 = 45236, total 1548 + 345000 =
  // 346548; number and revision start at 1 and accepted is null.
  EXPECT_EQ(rows("SELECT number,revision,deal,issued,valid,customer,company_name,address,currency,subtotal,discount,"
                 "tax,total,accepted FROM quotes"),
            json::array({json::array({1, 1, deal_, today_, today_, "Ann", "Acme", "ann@x.io", "EUR", 301499, 187, 45236,
                                      346548, nullptr})}));
  EXPECT_EQ(rows("SELECT items FROM quotes")[0][0].get<std::string>(),
            R"([{"description":"Setup","discount":1250,"price":999,"quantity":1500,"tax":1800,"total":1548},)"
            R"({"description":"Tab\there \"q\" \u0001 )"
            "\xC3\xA9"
            R"(","discount":0,"price":150000,)"
            R"("quantity":2000,"tax":1500,"total":345000}])");
  // The event names the quote with its number padded to five digits and a middle dot before the
  // revision.
  EXPECT_EQ(events().back(), json::array({"deal", deal_, "Issued Q-00001 \xC2\xB7 revision 1"}));
  // Later edits of the contact do not touch the issued copy; a new revision takes them.
  db_.run("UPDATE contacts SET email='new@x.io'").value();
  // The revision keeps number 1, takes revision 2 and copies the contact's current email as its
  // address.
  std::int64_t revised = ok("quote", quote({{"previous", id}}));
  EXPECT_EQ(rows("SELECT number,revision,address FROM quotes ORDER BY id"),
            json::parse(R"([[1,1,"ann@x.io"],[1,2,"new@x.io"]])"));
  // The revision is a new row with a later id.
  EXPECT_GT(revised, id);
}

TEST_F(Quotes, Refusals) {
  // hundred holds the most lines allowed, and hundred_one holds one line too many.
  json hundred = json::array(), hundred_one;
  for (int i = 0; i < 100; ++i) hundred.push_back(line(1, 1000));
  hundred_one = hundred;
  hundred_one.push_back(line(1, 1000));
  const std::string yesterday = zone_date(-1);
  const char* lines = "Add between 1 and 100 quote lines.";
  const char* exceeds = "Quotation exceeds the supported total.";
  // Refusal texts are compared exactly. A deal given as the string "1" is invalid, while 99
  // reaches the query and finds no row. Items given as one object or as null fail the line count.
  // Quantity 1.5 is refused even though it is positive. Prices run up to 999999999, and discount
  // and tax up to 10000. The exceeds case has a full discount, so its total is 0, yet it is still
  // refused: the limit is not checked on the total alone.
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {quote({{"deal", "1"}}), "Invalid deal."},
      {quote({{"deal", 99}}), "Query returned no rows"},
      {quote({{"valid", ""}}), "Enter a valid valid."},
      {quote({{"valid", "2024-02-30"}}), "input is out of range"},
      {quote({{"valid", yesterday}}), "Validity must include the issue date."},
      {quote({{"items", json::array()}}), lines},
      {quote({{"items", hundred_one}}), lines},
      {quote({{"items", line(1, 1000)}}), lines},
      {quote({{"items", nullptr}}), lines},
      {quote({{"items", json::array({"Setup"})}}), "Enter a valid description."},
      {quote({{"items", json::array({line(1, 0)})}}), "Invalid quantity."},
      {quote({{"items", json::array({[] {
                 json l = line(1, 1000);
                 l["quantity"] = 1.5;
                 return l;
               }()})}}),
       "Invalid quantity."},
      {quote({{"items", json::array({line(-1, 1000)})}}), "Invalid price."},
      {quote({{"items", json::array({line(1000000000, 1000)})}}), "Invalid price."},
      {quote({{"items", json::array({line(1, 1000, 10001)})}}), "Invalid discount."},
      {quote({{"items", json::array({line(1, 1000, 0, 10001)})}}), "Invalid tax."},
      // 9000000000000 is the limit: 9 lines of 1000000000000 pass, one more minor unit fails.
      {quote({{"items", json::array({line(999999999, 1000000000, 10000)})}}), exceeds},
      {quote({{"previous", 99}}), "Query returned no rows"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused("quote", c.input), c.expected) << c.input.dump().substr(0, 200);
  // Exactly 100 lines are accepted.
  EXPECT_NE(ok("quote", quote({{"items", hundred}})), -1);

  // Nine lines of 1000000000000 minor units each reach the limit exactly.
  json at_limit = json::array(), over_limit;
  for (int i = 0; i < 9; ++i) at_limit.push_back(line(100000000, 10000000));  // 1e8 x 1e4 units = 1e12
  over_limit = at_limit;
  // line(1, 1000) adds one minor unit, which puts the quote one past the limit.
  over_limit.push_back(line(1, 1000));
  EXPECT_EQ(refused("quote", quote({{"items", over_limit}})), exceeds);
  std::int64_t id = ok("quote", quote({{"items", at_limit}}));
  // With no discount or tax, subtotal and total both equal the limit.
  EXPECT_EQ(rows("SELECT subtotal,total FROM quotes WHERE id=" + std::to_string(id)),
            json::parse("[[9000000000000,9000000000000]]"));
  // The total counts tax: a subtotal under the limit whose tax lifts it over fails.
  json taxed = json::array({line(100000000, 10000000, 0, 10000)});
  // Five lines of 1e12 keep the subtotal under the limit, but 100% tax doubles the total to 1e13.
  for (int i = 0; i < 4; ++i) taxed.push_back(line(100000000, 10000000, 0, 10000));
  EXPECT_EQ(refused("quote", quote({{"items", taxed}})), exceeds);
}

TEST_F(Quotes, NumberingAndRevisions) {
  std::int64_t other_deal = make_deal("Bo", "bo@x.io");
  // q1 takes number 1, q2 takes number 2 on the other deal, and q2r2 becomes revision 2 of number
  // 2.
  std::int64_t q1 = ok("quote", quote());
  std::int64_t q2 = ok("quote", quote({{"deal", other_deal}}));
  std::int64_t q2r2 = ok("quote", quote({{"deal", other_deal}, {"previous", q2}}));
  // q2 is no longer the latest revision of its number, so revising it is refused.
  EXPECT_EQ(refused("quote", quote({{"deal", other_deal}, {"previous", q2}})),
            "Open the latest revision to revise this quote.");
  // previous must belong to the given deal, and q2r2 belongs to the other deal, so the lookup
  // finds no row.
  EXPECT_EQ(refused("quote", quote({{"previous", q2r2}})), "Query returned no rows");  // another deal's quote
  ok("quote", quote({{"deal", other_deal}, {"previous", q2r2}}));
  // It takes the next number, 3, as the rows below show.
  ok("quote", quote({{"previous", "1"}}));  // not an integer: a new quotation
  EXPECT_EQ(rows("SELECT id,number,revision FROM quotes ORDER BY id"),
            json::array({json::array({q1, 1, 1}), json::array({q2, 2, 1}), json::array({q2r2, 2, 2}),
                         json::array({q2r2 + 1, 2, 3}), json::array({q2r2 + 2, 3, 1})}));
  // The number is changed directly in the table; the revision copies it, and the label shows a
  // number wider than five digits without padding.
  db_.run("UPDATE quotes SET number=123456 WHERE number=3").value();
  ok("quote", quote({{"previous", q2r2 + 2}}));
  EXPECT_EQ(events().back(), json::array({"deal", deal_, "Issued Q-123456 \xC2\xB7 revision 2"}));
}

TEST_F(Quotes, Acceptance) {
  // r2 revises r1, which leaves r1 as an older revision.
  std::int64_t r1 = ok("quote", quote());
  std::int64_t r2 = ok("quote", quote({{"previous", r1}}));
  const char* refused_text = "Only a current, valid issued revision can be accepted.";
  EXPECT_EQ(refused("accept", {{"id", r1}}), refused_text);  // an old revision
  EXPECT_EQ(refused("accept", {{"id", 99}}), "Query returned no rows");
  // 0 gets its own message, unlike the unknown id 99.
  EXPECT_EQ(refused("accept", {{"id", 0}}), "Invalid id.");
  EXPECT_EQ(ok("accept", {{"id", r2}}), r2);
  // Only r2 is marked accepted; r1 stays null.
  EXPECT_EQ(rows("SELECT accepted IS NOT NULL FROM quotes ORDER BY id"), json::parse("[[0],[1]]"));
  EXPECT_EQ(events().back(), json::array({"deal", deal_, "Accepted Q-00001 \xC2\xB7 revision 2"}));
  EXPECT_EQ(refused("accept", {{"id", r2}}), refused_text);  // already accepted
  // An accepted revision may still be revised; the new one is then current.
  std::int64_t r3 = ok("quote", quote({{"previous", r2}}));
  // The validity date is moved into the past directly, because creating a quote with such a date
  // is refused.
  db_.run("UPDATE quotes SET valid='" + zone_date(-1) + "' WHERE id=" + std::to_string(r3)).value();
  EXPECT_EQ(refused("accept", {{"id", r3}}), refused_text);  // expired
}

}  // namespace
}  // namespace velmar::testing
