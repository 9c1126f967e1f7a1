/// @file
/// A numeric reply of a line protocol ("250-first" ... "250 last").
#pragma once

#include "../core/StringList.h"

#include <cstdint>
#include <string>

namespace hostrix {

class TIdRFCReply
{
public:
    TIdRFCReply() = default;
    TIdRFCReply(const TIdRFCReply&) = delete;
    TIdRFCReply& operator=(const TIdRFCReply&) = delete;

    std::int32_t NumericCode() const { return numericCode_; }
    /// A code above 0 also sets TextCode to its decimal text.
    void SetNumericCode(std::int32_t code);
    const std::string& TextCode() const { return textCode_; }
    /// A non-empty text also sets NumericCode to its value (0 when it is not a number).
    void SetTextCode(const std::string& code);

    /// Code 0, no lines, empty TextCode.
    void Clear();
    /// Copies the code, the text code and the lines.
    void Assign(const TIdRFCReply& source);

    /// The reply's text lines, without their code prefixes.
    TStringList Text;

private:
    std::int32_t numericCode_ = 0;
    std::string textCode_;
};

} // namespace hostrix
