#pragma once
// Floats in debug renderings: the shortest digits that read back as the same
// value at the value's own precision (float32 or float64), then
//   |x| == 0 or 1e-4 <= |x| < 1e16 : plain, at least one digit after the
//                                     point (1.0, 0.5, 1234.5, -0.0)
//   otherwise                        : scientific, lower-case e, no plus
//                                     sign (1e16, 1.5e-5, 1e-7)
//   NaN, inf, -inf                   : NaN, inf, -inf
#include <string>

namespace qel {

void append_debug_float(std::string& out, float value);
void append_debug_float(std::string& out, double value);

}  // namespace qel
