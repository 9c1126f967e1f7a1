/// @file
/// Base64 of RFC 2045 (section 6.8), always written as one unbroken line.
#pragma once

#include "IdCoder3to4.h"

#include <string>
#include <string_view>

namespace hostrix {

inline constexpr std::string_view MimeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// The decode table of MimeAlphabet.
inline constexpr TIdDecodeTable MimeDecodeTable = [] {
    TIdDecodeTable table{};
    TIdDecoder4to3::BuildDecodeTable(table, MimeAlphabet);
    return table;
}();

class TIdEncoderMIME : public TIdEncoder3to4
{
public:
    explicit TIdEncoderMIME(TComponent* AOwner = nullptr);

    /// The base64 form of `text`, made by a short-lived encoder.
    static std::string EncodeOnce(const std::string& text)
    {
        return TIdEncoder::EncodeOnce<TIdEncoderMIME>(text);
    }
};

} // namespace hostrix
