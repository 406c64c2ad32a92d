// Sales records through crm-test-host, as the interface sends them.
#include <gtest/gtest.h>

#include "host_client.h"
#include "support.h"

namespace velmar {
namespace {

using testing::HostProcess;
using testing::TempDir;

// Signs in as Sam with the salesperson role. An ASSERT_EQ inside a void helper returns only from
// the helper, so a failure here does not stop the calling test.
void sign_in(HostProcess& host) {
  json account = {{"workspace", "ws-host"},     {"user", "u-1"},        {"profile_token", "t"}, {"name", "Sam"},
                  {"email", "sam@example.com"}, {"role", "salesperson"}};
  ASSERT_EQ(host.post("/test/account", account), json({{"ok", nullptr}}));
}

TEST(HostSales, LeadWithNewCustomersThenConversion) {
  TempDir dir;
  HostProcess host(dir.path());
  // Before sign-in, the change command answers the sign-in text even when given an empty input.
  EXPECT_EQ(host.invoke("change", {{"action", "lead"}, {"input", json::object()}}),
            json({{"err", "Sign in to your CRM workspace."}}));
  sign_in(host);
  EXPECT_EQ(host.invoke("change", {{"action", "lead"}}),
            json({{"err", "invalid args `input` for command `change`: command change missing required key input"}}));
  // Action names match exactly, so the trailing space makes "quote " unknown.
  EXPECT_EQ(host.invoke("change", {{"action", "quote "}, {"input", nullptr}}), json({{"err", "Unknown sales action"}}));

  json lead = testing::new_lead_input("Ann Lee");
  json saved = host.invoke("change", {{"action", "lead"}, {"input", lead}});
  // The answer is the saved lead's id. In this fresh workspace the new company and contact also
  // get id 1, as the checks below expect.
  ASSERT_EQ(saved, json({{"ok", 1}}));

  json snap = host.invoke("snapshot")["ok"];
  ASSERT_EQ(snap["leads"].size(), 1u);
  EXPECT_EQ(snap["leads"][0]["company_name"], "Acme");
  EXPECT_EQ(snap["leads"][0]["company"], 1);
  EXPECT_EQ(snap["leads"][0]["contact"], 1);
  EXPECT_EQ(snap["companies"][0]["name"], "Acme");
  EXPECT_EQ(snap["contacts"][0]["email"], "ann@acme.io");
  EXPECT_EQ(snap["contacts"][0]["company"], 1);
  json messages = json::array();
  for (const json& e : snap["events"]) messages.push_back({e["entity"], e["record"], e["message"]});
  EXPECT_EQ(messages, json::parse(R"([["lead",1,"Lead saved \u00b7 New"],
                                       ["contact",1,"Customer details saved"],
                                       ["company",1,"Customer details saved"]])"));

  // lead names the record to convert. Company and contact are left null, and the checks below
  // expect the deal to take the lead's existing contact.
  json convert = {{"lead", 1},
                  {"id", 1},
                  {"individual", false},
                  {"company", nullptr},
                  {"contact", nullptr},
                  {"name", "Acme rollout"},
                  {"value", 500000},
                  {"currency", "USD"},
                  {"probability", 30},
                  {"expected", ""},
                  {"next_action", "Send proposal"}};
  // After conversion the deal starts at Qualified and the lead's status becomes Qualified too,
  // with its company and contact links kept.
  ASSERT_EQ(host.invoke("change", {{"action", "convert"}, {"input", convert}}), json({{"ok", 1}}));
  snap = host.invoke("snapshot")["ok"];
  EXPECT_EQ(snap["deals"][0]["stage"], "Qualified");
  EXPECT_EQ(snap["deals"][0]["lead"], 1);
  EXPECT_EQ(snap["deals"][0]["contact"], 1);
  EXPECT_EQ(snap["deals"][0]["owner"], "Sam");
  EXPECT_EQ(snap["leads"][0]["status"], "Qualified");
  EXPECT_EQ(snap["leads"][0]["contact"], 1);
  EXPECT_EQ(snap["leads"][0]["company"], 1);
  // The same middle dot, written here as its UTF-8 bytes.
  EXPECT_EQ(snap["events"][0]["message"], "Lead converted \xC2\xB7 Acme rollout");
  // Giving the lead input an id turns it into an edit of lead 1, which conversion has made
  // read-only.
  lead["id"] = 1;
  EXPECT_EQ(host.invoke("change", {{"action", "lead"}, {"input", lead}}),
            json({{"err", "Converted leads are read-only."}}));
}

TEST(HostSales, ImportContactsThenExportThroughTheScriptedDialog) {
  TempDir dir;
  HostProcess host(dir.path());
  sign_in(host);
  json contacts = json::array({
      {{"name", "Ann Lee"},
       {"owner", "Sam"},
       {"email", "ann@acme.io"},
       {"phone", "+1 555 0100"},
       {"company_name", "Acme"},
       {"job_title", "CEO"},
       {"preferred_contact", "Email"}},
      {{"name", "Bo"}, {"owner", "Sam"}, {"notes", "two\nlines"}, {"tags", "a,b"}},
      {{"name", "Cy \"C\""}, {"owner", "Kim"}, {"address", "=HYPERLINK()"}, {"company_name", "acme"}},
  });
  // The third contact's company name "acme" differs only in letter case from the first's "Acme".
  ASSERT_EQ(host.invoke("import_csv", {{"kind", "contact"}, {"records", contacts}}), json({{"ok", 3}}));

  auto target = dir.path() / "export.csv";
  // Queues one answer for the next file dialog, so export_csv writes to target without a real
  // dialog.
  ASSERT_EQ(host.post("/test/dialogs", {{"answers", json::array({target.string()})}}), json({{"ok", nullptr}}));
  ASSERT_EQ(host.invoke("export_csv", {{"kind", "contact"}}), json({{"ok", target.string()}}));
  // Rows come out in reverse import order, and every field is quoted, with inner quotes doubled.
  // Lines end in CRLF, newlines and commas stay inside quotes, and a leading = or + gets an
  // apostrophe. The third contact's company is written as Acme.
  EXPECT_EQ(testing::read_file(target),
            "name,email,phone,address,job_title,preferred_contact,owner,notes,tags,company_name\r\n"
            "\"Cy \"\"C\"\"\",\"\",\"\",\"'=HYPERLINK()\",\"\",\"\",\"Kim\",\"\",\"\",\"Acme\"\r\n"
            "\"Bo\",\"\",\"\",\"\",\"\",\"\",\"Sam\",\"two\nlines\",\"a,b\",\"\"\r\n"
            "\"Ann Lee\",\"ann@acme.io\",\"'+1 555 0100\",\"\",\"CEO\",\"Email\",\"Sam\",\"\",\"\",\"Acme\"\r\n");
  // GET /test/dialogs lists the dialogs shown so far; the first one offered the CSV spreadsheet
  // filter.
  EXPECT_EQ(json::parse(host.request("GET", "/test/dialogs", "", {{"Authorization", "Bearer " + host.token()}})
                            .second)["ok"][0]["filter"],
            "CSV spreadsheet");
  // A cancelled dialog (no queued answer) answers null.
  EXPECT_EQ(host.invoke("export_csv", {{"kind", "company"}}), json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace velmar
