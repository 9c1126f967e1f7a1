// Reading the parts of a dotted address.
#pragma once

#include <string>

namespace hostrix {

// Cuts the text up to the first "." off `input` (the whole input when there is none).
std::string CutDottedPart(std::string& input);
// A whole-text decimal integer with an optional sign; false when it is none or overflows.
bool ReadDecimalInteger(const std::string& text, long long& value);

} // namespace hostrix
