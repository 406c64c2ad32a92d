// Support tickets: customers, priorities, the status lifecycle and history.
#include "sales_fixture.h"

namespace velmar::testing {
namespace {

// Sets up two companies, a contact belonging to the first, and a contact with no company, for the
// customer checks.
class Tickets : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    c4_ = ok("company", {{"name", "Four"}, {"owner", "Sam"}});
    c5_ = ok("company", {{"name", "Five"}, {"owner", "Sam"}});
    of4_ = ok("contact", {{"name", "Tom"}, {"owner", "Sam"}, {"company", c4_}});
    solo_ = ok("contact", {{"name", "Solo"}, {"owner", "Sam"}});
  }
  // Builds a valid ticket except for its customer. Subject is padded to check trimming, and extra
  // adds the customer or replaces defaults.
  json ticket(json extra) {
    json input = {{"subject", " Printer "}, {"description", "Jams"}, {"owner", "Sam"}, {"priority", "High"}};
    input.update(extra);
    return input;
  }
  std::int64_t c4_ = 0, c5_ = 0, of4_ = 0, solo_ = 0;
};

// Each case is refused without writes, then valid customer combinations are saved and read back.
TEST_F(Tickets, CustomersAndRefusals) {
  struct Case {
    json input;
    std::string expected;
  } cases[] = {
      {ticket({{"subject", ""}, {"contact", 3}}), "Enter a valid subject."},
      {ticket({{"description", nullptr}, {"contact", 3}}), "Enter a valid description."},
      {ticket({{"owner", " "}, {"contact", 3}}), "Enter a valid owner."},
      {ticket({{"priority", ""}, {"contact", 3}}), "Enter a valid priority."},
      {ticket({{"priority", "urgent"}, {"contact", 3}}), "Choose a valid ticket priority."},
      {ticket({{"contact", 99}}), "Selected contact no longer exists."},
      {ticket({{"contact", of4_}, {"company", c5_}}),
       "This contact is not linked to the selected company. Update the contact's company first."},
      {ticket({{"contact", solo_}, {"company", c4_}}),
       "This contact is not linked to the selected company. Update the contact's company first."},
      {ticket({{"contact", nullptr}, {"company", nullptr}}), "Choose a contact or company for this ticket."},
      {ticket({{"contact", "3"}, {"company", "4"}}), "Choose a contact or company for this ticket."},
      {ticket({{"company", 99}}), "Selected company no longer exists."},
  };
  // String ids "3" and "4" count as no customer at all. Solo, who has no company, cannot be paired
  // with c4_.
  for (const Case& c : cases) EXPECT_EQ(refused("ticket", c.input), c.expected) << c.input.dump();

  std::size_t events_before = events().size();
  // A contact alone brings in that contact's company, so of4_ yields c4_.
  ok("ticket", ticket({{"contact", of4_}}));
  // A contact without a company leaves the ticket's company null.
  ok("ticket", ticket({{"contact", solo_}}));
  ok("ticket", ticket({{"contact", of4_}, {"company", c4_}}));
  // A company alone is enough, and Urgent is a valid priority.
  ok("ticket", ticket({{"company", c5_}, {"priority", "Urgent"}}));
  // New tickets start Open with resolved null, and created equals updated.
  EXPECT_EQ(rows("SELECT contact,company,subject,description,priority,status,owner,resolved,created=updated "
                 "FROM tickets ORDER BY id"),
            json::array({json::array({of4_, c4_, "Printer", "Jams", "High", "Open", "Sam", nullptr, 1}),
                         json::array({solo_, nullptr, "Printer", "Jams", "High", "Open", "Sam", nullptr, 1}),
                         json::array({of4_, c4_, "Printer", "Jams", "High", "Open", "Sam", nullptr, 1}),
                         json::array({nullptr, c5_, "Printer", "Jams", "Urgent", "Open", "Sam", nullptr, 1})}));
  // Every new ticket writes exactly one history row, "Ticket opened" with status Open.
  EXPECT_EQ(rows("SELECT DISTINCT message,status FROM ticket_updates"), json::parse(R"([["Ticket opened","Open"]])"));
  EXPECT_EQ(rows("SELECT count(*) FROM ticket_updates"), json::parse("[[4]]"));
  EXPECT_EQ(events().size(), events_before);  // tickets keep no change-log rows
}

TEST_F(Tickets, ResolvedTicketsMustBeReopened) {
  std::int64_t id = ok("ticket", ticket({{"contact", of4_}}));
  // Builds a ticket_update input for this ticket. The message defaults to "Note".
  auto update = [&](const char* status, const char* message = "Note") {
    return json{{"id", id}, {"message", message}, {"status", status}};
  };
  // Statuses are matched case-sensitively, so "in progress" is refused.
  EXPECT_EQ(refused("ticket_update", update("in progress")), "Choose a valid ticket status.");
  EXPECT_EQ(refused("ticket_update", update("Open", " ")), "Enter a valid message.");
  EXPECT_EQ(refused("ticket_update", update("")), "Enter a valid status.");
  EXPECT_EQ(refused("ticket_update", {{"id", 99}, {"message", "x"}, {"status", "Open"}}), "Ticket no longer exists.");
  // A string id is refused as invalid before any lookup.
  EXPECT_EQ(refused("ticket_update", {{"id", "1"}, {"message", "x"}, {"status", "Open"}}), "Invalid id.");

  // An update returns the ticket's id. The padded message is stored trimmed, as the history at 605
  // shows.
  EXPECT_EQ(ok("ticket_update", update("In progress", " Looking ")), id);
  EXPECT_EQ(ok("ticket_update", update("Resolved", "Fixed")), id);
  // Resolving sets resolved, and updated is never earlier than created.
  EXPECT_EQ(rows("SELECT status,resolved IS NOT NULL,updated>=created FROM tickets"),
            json::parse(R"([["Resolved",1,1]])"));
  // While a ticket is Resolved, every status except Open is refused.
  for (const char* status : {"In progress", "Waiting on customer", "Resolved"})
    EXPECT_EQ(refused("ticket_update", update(status)), "Reopen this ticket before adding another update.");
  // Reopening clears resolved back to null.
  ok("ticket_update", update("Open", "Back again"));
  EXPECT_EQ(rows("SELECT status,resolved FROM tickets"), json::parse(R"([["Open",null]])"));
  // The history records each accepted update, in order, with the status it set.
  EXPECT_EQ(rows("SELECT message,status FROM ticket_updates ORDER BY id"),
            json::parse(R"([["Ticket opened","Open"],["Looking","In progress"],["Fixed","Resolved"],
                            ["Back again","Open"]])"));
}

}  // namespace
}  // namespace velmar::testing
