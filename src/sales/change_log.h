// The change log: the one writer of `events` rows and every timeline text
// that the sales actions record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::db {
class Db;
}

namespace velmar::sales {

// Appends one `events` row; `happened` takes the column default (UTC now).
Status append_event(db::Db& db, std::string_view entity, std::int64_t record, std::string_view message);

// " · " and " → " as the timeline writes them (U+00B7, U+2192).
inline constexpr std::string_view kDot = " \xC2\xB7 ";
inline constexpr std::string_view kArrow = " \xE2\x86\x92 ";

inline constexpr std::string_view kCustomerSaved = "Customer details saved";
inline constexpr std::string_view kLinkedFromLead = "Linked to company from lead";
inline constexpr std::string_view kDealDetailsSaved = "Deal details saved";
inline constexpr std::string_view kLeadConverted = "Qualified and converted to deal";

std::string lead_saved_message(std::string_view status);
// "<old> → <new> <reason>"; the reason is empty except for a loss.
std::string stage_change_message(std::string_view old_stage, std::string_view new_stage, std::string_view reason);
std::string deal_created_message();
std::string contact_converted_message(std::string_view deal_name);
std::string activity_created_message(std::string_view kind, std::string_view name, std::string_view due);
std::string activity_completed_message(std::string_view name, std::string_view outcome);
std::string activity_rescheduled_message(std::string_view name, std::string_view due);
// "Q-" and the number padded to at least five digits.
std::string quote_label(std::int64_t number);
std::string quote_issued_message(std::int64_t number, std::int64_t revision);
std::string quote_accepted_message(std::int64_t number, std::int64_t revision);

}  // namespace velmar::sales
