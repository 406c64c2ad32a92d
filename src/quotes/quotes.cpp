/*
 * Issues and accepts quotations for a deal. issue_quote reads the deal's customer, checks the
 * validity date and the lines, sums the amounts from compute_quote_line, picks a number and
 * revision, inserts the quotes row and logs an event under the deal. accept_quote marks acceptance
 * with one conditional update and logs it.
 */
#include "quotes/quotes.h"

#include "db/sqlite.h"
#include "quotes/quote_math.h"
#include "sales/calendar.h"
#include "sales/change_log.h"
#include "sales/readers.h"

namespace velmar::quotes {
namespace {

using sales::require_integer;
using sales::require_text;

struct Customer {
  std::string currency, name, company_name, email;
};

// The contacts join is inner and the companies join is outer, so a deal without its contact fails
// as no rows while a contact without a company gives empty company text.
Result<Customer> read_quote_customer(db::Db& db, std::int64_t deal) {
  db::Statement stmt = TRY(
      db.prepare("SELECT d.currency,c.name,coalesce(o.name,''),c.email FROM deals d JOIN contacts c ON c.id=d.contact "
                 "LEFT JOIN companies o ON o.id=c.company WHERE d.id=?",
                 {deal}));
  if (!TRY(stmt.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  return Customer{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3)};
}

struct Lines {
  json items = json::array();
  std::int64_t subtotal = 0, discount = 0, tax = 0;
};

Result<Lines> read_lines(const json& items) {
  // The list's size is checked before any line is read; the first invalid line fails the whole
  // list.
  if (!items.is_array() || items.empty() || items.size() > 100) return fail("Add between 1 and 100 quote lines.");
  Lines lines;
  for (const json& line : items) {
    std::string description = TRY(require_text(line, "description"));
    std::int64_t quantity = TRY(require_integer(line, "quantity", 1, 1000000000));
    std::int64_t price = TRY(require_integer(line, "price", 0, 999999999));
    std::int64_t discount = TRY(require_integer(line, "discount", 0, 10000));
    std::int64_t tax = TRY(require_integer(line, "tax", 0, 10000));
    // Each line is rounded on its own and the sums add the rounded amounts, so the subtotal is
    // exactly the sum of the lines' grosses.
    LineAmounts amounts = compute_quote_line(price, quantity, discount, tax);
    lines.subtotal += amounts.gross;
    lines.discount += amounts.discount;
    lines.tax += amounts.tax;
    lines.items.push_back({{"description", description},
                           {"discount", discount},
                           {"price", price},
                           {"quantity", quantity},
                           {"tax", tax},
                           {"total", amounts.total}});
  }
  return lines;
}

}  // namespace

Result<std::int64_t> issue_quote(db::Db& db, const json& input) {
  std::int64_t deal = TRY(require_integer(input, "deal", 1, sales::kMaxId));
  Customer customer = TRY(read_quote_customer(db, deal));
  // The comparison below is on text, which orders dates only while both are in the same
  // zero-padded year-month-day form.
  std::string issued = sales::local_today();
  std::string valid = TRY(sales::require_date(TRY(require_text(input, "valid"))));
  if (valid < issued) return fail("Validity must include the issue date.");
  Lines lines = TRY(read_lines(sales::member(input, "items")));
  // Equals the sum of the line totals, since each line total is its gross minus discount plus tax.
  std::int64_t total = lines.subtotal - lines.discount + lines.tax;
  // At most 100 lines with a gross of at most about 10^15 each cannot overflow these sums before
  // the check.
  if (lines.subtotal > kMaxQuoteTotal || total > kMaxQuoteTotal) return fail("Quotation exceeds the supported total.");

  std::int64_t number, revision;
  // A previous id continues that quote's number; it must belong to the same deal, otherwise the
  // lookup finds no row.
  if (auto previous = sales::json_int64(sales::member(input, "previous"))) {
    db::Statement found =
        TRY(db.prepare("SELECT number,revision FROM quotes WHERE id=? AND deal=?", {*previous, deal}));
    if (!TRY(found.step())) return fail(kNoRowsText, ErrorKind::no_rows);
    number = found.column_int64(0);
    std::int64_t found_revision = found.column_int64(1);
    std::int64_t latest = TRY(db.query_int64("SELECT MAX(revision) FROM quotes WHERE number=?", {number}));
    // Only the latest revision may be revised: revising revision 2 while revision 3 exists fails,
    // so revisions never branch.
    if (found_revision != latest) return fail("Open the latest revision to revise this quote.");
    revision = latest + 1;
  } else {
    // A new quote takes one more than the highest number of all quotes, and 1 on an empty table.
    number = TRY(db.query_int64("SELECT coalesce(max(number),0)+1 FROM quotes"));
    revision = 1;
  }

  TRY(
      db.run("INSERT INTO quotes(number,revision,deal,issued,valid,customer,company_name,address,currency,items,"
             "subtotal,discount,tax,total) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
             {number, revision, deal, issued, valid, customer.name, customer.company_name, customer.email,
              customer.currency, dump_compact(lines.items), lines.subtotal, lines.discount, lines.tax, total}));
  // Read before append_event, whose own insert would change the last inserted row id.
  std::int64_t id = db.last_insert_rowid();
  TRY(sales::append_event(db, "deal", deal, sales::quote_issued_message(number, revision)));
  return id;
}

Result<std::int64_t> accept_quote(db::Db& db, const json& input) {
  std::int64_t id = TRY(require_integer(input, "id", 1, sales::kMaxId));
  db::Statement quote = TRY(db.prepare("SELECT deal,number,revision FROM quotes WHERE id=?", {id}));
  if (!TRY(quote.step())) return fail(kNoRowsText, ErrorKind::no_rows);
  // Deal, number and revision are read first because the log message needs them.
  std::int64_t deal = quote.column_int64(0), number = quote.column_int64(1), revision = quote.column_int64(2);
  // The update alone enforces acceptance: not yet accepted, the latest revision of its number and
  // valid through today's local date. Any other case, including a second acceptance, changes zero
  // rows and fails.
  if (TRY(db.run("UPDATE quotes SET accepted=CURRENT_TIMESTAMP WHERE id=? AND accepted IS NULL AND "
                 "revision=(SELECT MAX(revision) FROM quotes WHERE number=?) AND valid>=date('now','localtime')",
                 {id, number})) != 1)
    return fail("Only a current, valid issued revision can be accepted.");
  TRY(sales::append_event(db, "deal", deal, sales::quote_accepted_message(number, revision)));
  return id;
}

}  // namespace velmar::quotes
