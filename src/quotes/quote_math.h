// Quotation line arithmetic, in integers only: prices in minor units,
// quantities in thousandths, discount and tax rates in basis points. Every
// division rounds an exact half up.
#pragma once

#include <cstdint>

namespace velmar::quotes {

struct LineAmounts {
  std::int64_t gross = 0;     // price x quantity
  std::int64_t discount = 0;  // discount amount
  std::int64_t tax = 0;       // tax amount on the discounted net
  std::int64_t total = 0;     // net + tax
};

// Inputs within price 0..999999999, quantity 1..1000000000 and rates
// 0..10000; 128-bit intermediates keep every product exact.
LineAmounts compute_quote_line(std::int64_t price, std::int64_t quantity, std::int64_t discount_rate,
                               std::int64_t tax_rate);

}  // namespace velmar::quotes
