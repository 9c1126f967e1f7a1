/*
 * Keeps a reply's number and its text form in step: setting one rewrites the other, except that a
 * code of 0 or less, or an empty text, leaves the other as it was.
 */
#include "tcp/IdRFCReply.h"

#include "core/IdGlobal.h"

namespace hostrix {

void TIdRFCReply::SetNumericCode(std::int32_t code)
{
    numericCode_ = code;
    if (code > 0) {
        textCode_ = std::to_string(code);
    }
}

void TIdRFCReply::SetTextCode(const std::string& code)
{
    textCode_ = code;
    if (!code.empty()) {
        numericCode_ = StrToIntDef(code, 0);
    }
}

void TIdRFCReply::Clear()
{
    numericCode_ = 0;
    textCode_.clear();
    Text.Clear();
}

void TIdRFCReply::Assign(const TIdRFCReply& source)
{
    if (&source == this) {
        return;
    }
    numericCode_ = source.numericCode_;
    textCode_ = source.textCode_;
    Text.Assign(source.Text);
}

} // namespace hostrix
