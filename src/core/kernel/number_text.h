#pragma once
// Decimal texts of floating-point numbers for the kernel's messages.
#include <string>

namespace qel {

// The shortest decimal digits that read back as the same double, written
// in plain notation without an exponent and without a trailing ".0":
// 2 -> "2", 2.5 -> "2.5", 1e-7 -> "0.0000001". NaN -> "NaN", infinities
// -> "inf" / "-inf".
std::string shortest_decimal(double value);

// The value rounded to exactly `decimals` digits after the point (half to
// even on the exact binary value). NaN -> "NaN", infinities -> "inf" /
// "-inf".
std::string fixed_decimal(double value, int decimals);

}  // namespace qel
