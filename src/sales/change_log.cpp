/*
 * Writes events rows and builds the timeline texts stored in them, joining the parts with kDot or
 * kArrow.
 */
#include "sales/change_log.h"

#include <fmt/format.h>

#include "db/sqlite.h"

namespace velmar::sales {

Status append_event(db::Db& db, std::string_view entity, std::int64_t record, std::string_view message) {
  // Only the entity, record and message are bound; any other event column is left to the table.
  TRY(db.run("INSERT INTO events(entity,record,message) VALUES(?,?,?)", {entity, record, message}));
  return {};
}

std::string lead_saved_message(std::string_view status) { return fmt::format("Lead saved{}{}", kDot, status); }

std::string stage_change_message(std::string_view old_stage, std::string_view new_stage, std::string_view reason) {
  // With an empty reason the text ends in a space, for example "Open → Won ".
  return fmt::format("{}{}{} {}", old_stage, kArrow, new_stage, reason);
}

// The text is fixed; every new deal is logged as created at Qualified.
std::string deal_created_message() { return fmt::format("Deal created{}Qualified", kDot); }

std::string contact_converted_message(std::string_view deal_name) {
  return fmt::format("Lead converted{}{}", kDot, deal_name);
}

std::string activity_created_message(std::string_view kind, std::string_view name, std::string_view due) {
  // Three parts joined by kDot: "Call · Intro call · 2024-05-01" for those values.
  return fmt::format("{}{}{}{}{}", kind, kDot, name, kDot, due);
}

std::string activity_completed_message(std::string_view name, std::string_view outcome) {
  return fmt::format("{} completed{}{}", name, kDot, outcome);
}

std::string activity_rescheduled_message(std::string_view name, std::string_view due) {
  return fmt::format("{} rescheduled{}{}", name, kDot, due);
}

// {:05} pads with zeros to five digits: 42 gives Q-00042, while 123456 keeps all six digits as
// Q-123456.
std::string quote_label(std::int64_t number) { return fmt::format("Q-{:05}", number); }

std::string quote_issued_message(std::int64_t number, std::int64_t revision) {
  // For number 42 and revision 2: "Issued Q-00042 · revision 2".
  return fmt::format("Issued {}{}revision {}", quote_label(number), kDot, revision);
}

std::string quote_accepted_message(std::int64_t number, std::int64_t revision) {
  return fmt::format("Accepted {}{}revision {}", quote_label(number), kDot, revision);
}

}  // namespace velmar::sales
