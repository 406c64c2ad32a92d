// Activities: creation, completion with a follow-up, rescheduling.
#include "sales_fixture.h"

namespace velmar::testing {
namespace {

// Each test starts from one lead, and call() builds a valid open activity on it, so a case can
// change one member and leave the rest valid.
class Activities : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    // ok() returns the new lead's id. Later inputs link to it through lead_, and expected rows
    // compare against it.
    lead_ = ok("lead", {{"name", "Ann"}, {"owner", "Sam"}, {"status", "New"}});
  }
  // The name has blanks around it so the tests can check that it is stored trimmed.
  json call(json extra = json::object()) {
    json input = {{"entity", "lead"},    {"record", lead_}, {"kind", "Call"}, {"name", " Follow up with Ann "},
                  {"due", "2024-05-02"}, {"owner", "Sam"}};
    // update() overwrites the members that extra names and adds new ones, such as outcome. For
    // example, {{"record", 0}} changes only the record.
    input.update(extra);
    return input;
  }
  std::int64_t lead_ = 0;
};

// Completing or rescheduling an activity that is missing, already complete or a note gives this
// text.
constexpr const char* kUnavailable = "Activity is already complete or unavailable.";

// Entity must be spelled exactly: "Lead" and "deals" are refused. The last two cases pass the
// input checks and fail on database constraints, so the raw constraint text comes back.
TEST_F(Activities, CreateRefusals) {
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {call({{"entity", ""}}), "Enter a valid entity."},
      {call({{"entity", "Lead"}}), "Choose a linked record."},
      {call({{"entity", "deals"}}), "Choose a linked record."},
      {call({{"record", 0}}), "Invalid record."},
      {call({{"kind", nullptr}}), "Enter a valid kind."},
      {call({{"name", ""}}), "Enter a valid name."},
      {call({{"due", ""}}), "Enter a valid due."},
      {call({{"due", "2024-1-5"}}), "Enter a valid date."},
      {call({{"owner", " "}}), "Enter a valid owner."},
      {call({{"kind", "Email"}}), "CHECK constraint failed: kind IN ('Call','Meeting','Task','Note')"},
      {call({{"entity", "deal"}, {"record", 999}}), "FOREIGN KEY constraint failed"},
  };
  // On failure, the dumped input shows which case broke.
  for (const Case& c : cases) EXPECT_EQ(refused("activity", c.input), c.expected) << c.input.dump();
}

TEST_F(Activities, CompleteWithFollowUpThenNothingMore) {
  std::int64_t id = ok("activity", call());
  // complete returns the id it completed. The follow-up it creates takes the next id.
  EXPECT_EQ(ok("complete", {{"id", id},
                            {"outcome", " Reached them "},
                            {"next_due", "2024-06-01"},
                            {"next_kind", "Meeting"},
                            {"next_name", "Demo"}}),
            id);
  // The follow-up takes its lead and owner from the completed activity. It starts open, with an
  // empty outcome, and the completed one keeps its trimmed outcome.
  EXPECT_EQ(rows("SELECT id,lead,kind,name,due,owner,completed IS NOT NULL,outcome FROM activities ORDER BY id"),
            json::array({json::array({id, lead_, "Call", "Follow up with Ann", "2024-05-02", "Sam", 1, "Reached them"}),
                         json::array({id + 1, lead_, "Meeting", "Demo", "2024-06-01", "Sam", 0, ""})}));
  json log = events();
  // This assert keeps log.end() - 3 in range before the slice below.
  ASSERT_GE(log.size(), 3u);
  // The last three entries are the creation, the completion with its outcome, and the follow-up's
  // creation, in that order.
  EXPECT_EQ(json(std::vector<json>(log.end() - 3, log.end())),
            json::array({json::array({"lead", lead_, "Call \xC2\xB7 Follow up with Ann \xC2\xB7 2024-05-02"}),
                         json::array({"lead", lead_, "Follow up with Ann completed \xC2\xB7 Reached them"}),
                         json::array({"lead", lead_, "Meeting \xC2\xB7 Demo \xC2\xB7 2024-06-01"})}));
  // Once complete, the activity refuses both another completion and a reschedule.
  EXPECT_EQ(refused("complete", {{"id", id}, {"outcome", "Again"}}), kUnavailable);
  EXPECT_EQ(refused("reschedule", {{"id", id}, {"due", "2024-07-01"}}), kUnavailable);
}

TEST_F(Activities, CompletionRefusalsKeepTheActivityOpen) {
  std::int64_t id = ok("activity", call());
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {{{"id", 3.0}, {"outcome", "x"}}, "Invalid id."},
      {{{"id", id}, {"outcome", ""}}, "Enter a valid outcome."},
      {{{"id", 99}, {"outcome", "x"}}, kUnavailable},
      {{{"id", id}, {"outcome", "x"}, {"next_due", "2024-06-01"}, {"next_kind", "Call"}}, "Enter a valid next_name."},
      {{{"id", id}, {"outcome", "x"}, {"next_due", "2024-06-01"}, {"next_name", "Demo"}}, "Enter a valid next_kind."},
      {{{"id", id}, {"outcome", "x"}, {"next_due", "06/01/2024"}, {"next_name", "D"}, {"next_kind", "Call"}},
       "input contains invalid characters"},
      {{{"id", id}, {"outcome", "x"}, {"next_due", "2024-06-01"}, {"next_name", "D"}, {"next_kind", "Visit"}},
       "CHECK constraint failed: kind IN ('Call','Meeting','Task','Note')"},
  };
  // The id 3.0 is refused even though its value is a whole number.
  for (const Case& c : cases) EXPECT_EQ(refused("complete", c.input), c.expected) << c.input.dump();
  // Without next_due, next_name and next_kind are not read.
  ok("complete", {{"id", id}, {"outcome", "Done"}, {"next_due", " "}, {"next_kind", 5}});
  // One row left shows that neither the refusals nor the plain completion made a follow-up.
  EXPECT_EQ(rows("SELECT count(*) FROM activities"), json::parse("[[1]]"));
}

TEST_F(Activities, NotesAreBornCompleteAndRescheduleLogs) {
  std::int64_t note =
      ok("activity", call({{"kind", "Note"}, {"outcome", "Said hi"}, {"entity", "contact"}, {"record", 1}}));
  // The note links to the contact, not the lead, and is stored completed with its outcome.
  EXPECT_EQ(rows("SELECT contact,lead,completed IS NOT NULL,outcome FROM activities"),
            json::parse(R"([[1,null,1,"Said hi"]])"));
  // Because the note is born complete, it behaves like the completed call above.
  EXPECT_EQ(refused("complete", {{"id", note}, {"outcome", "x"}}), kUnavailable);
  EXPECT_EQ(refused("reschedule", {{"id", note}, {"due", "2024-07-01"}}), kUnavailable);

  std::int64_t id = ok("activity", call());
  // Reschedule checks the due date's format and its presence, as creation does.
  EXPECT_EQ(refused("reschedule", {{"id", id}, {"due", "2024-1-5"}}), "Enter a valid date.");
  EXPECT_EQ(refused("reschedule", {{"id", id}}), "Enter a valid due.");
  // A past date is accepted, and the call returns the activity's own id.
  EXPECT_EQ(ok("reschedule", {{"id", id}, {"due", "2001-01-01"}}), id);
  EXPECT_EQ(rows("SELECT due FROM activities WHERE id=" + std::to_string(id)), json::parse(R"([["2001-01-01"]])"));
  // The reschedule is logged on the lead with the activity name and the new date.
  EXPECT_EQ(events().back(), json::array({"lead", lead_, "Follow up with Ann rescheduled \xC2\xB7 2001-01-01"}));
}

}  // namespace
}  // namespace velmar::testing
