/*
 * Turns one quote line's price, quantity and basis-point rates into rounded gross, discount, tax
 * and total amounts.
 */
#include "quotes/quote_math.h"

namespace velmar::quotes {
namespace {

std::int64_t basis_points_of(std::int64_t amount, std::int64_t rate) {
  // Adding 5000 before dividing rounds halves up for non-negative amounts: 12345 at 1000 gives
  // 12350000 / 10000 = 1235.
  __int128 product = static_cast<__int128>(amount) * rate + 5000;
  return static_cast<std::int64_t>(product / 10000);
}

}  // namespace

LineAmounts compute_quote_line(std::int64_t price, std::int64_t quantity, std::int64_t discount_rate,
                               std::int64_t tax_rate) {
  LineAmounts line;
  // Quantity is in thousandths: price 1999 with quantity 2500 gives 4997500, then +500 and /1000
  // gives 4998.
  line.gross = (price * quantity + 500) / 1000;
  line.discount = basis_points_of(line.gross, discount_rate);
  std::int64_t net = line.gross - line.discount;
  line.tax = basis_points_of(net, tax_rate);
  line.total = net + line.tax;
  return line;
}

}  // namespace velmar::quotes
