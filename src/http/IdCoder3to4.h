/// @file
/// Coders that map each group of three bytes to four characters of a 64-character alphabet.
#pragma once

#include "IdCoder.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostrix {

/// The character for each 6-bit value 0 to 63.
using TIdCodingTable = std::array<char, 64>;

/// The 6-bit value of each character code 1 to 127, 255 for a code outside the alphabet.
/// Indexed by the character code; entry 0 is unused and always 255.
using TIdDecodeTable = std::array<std::uint8_t, 128>;

class TIdEncoder3to4 : public TIdEncoder
{
public:
    explicit TIdEncoder3to4(TComponent* AOwner = nullptr) : TIdEncoder(AOwner) {}

    /// Raises EIdException "Uneven size in Encode." when `count` is neither EncodeAll nor a
    /// multiple of 3, before anything is read. The text has no line breaks.
    std::string EncodeFromStream(TStream& stream, std::int32_t count) override;

    TIdCodingTable CodingTable{};
    char FillChar = '=';
};

class TIdDecoder4to3 : public TIdDecoder
{
public:
    explicit TIdDecoder4to3(TComponent* AOwner = nullptr) : TIdDecoder(AOwner)
    {
        DecodeTable.fill(255);
    }

    /// Raises EIdException "Uneven size in DecodeToStream." when the length of `text` is not a
    /// multiple of 4. A fill character in the third place of a group keeps one byte of it, in
    /// the fourth place two. Characters outside the alphabet carry no bits (they count as
    /// value 0); the alphabet check is left to the caller.
    void DecodeIntoStream(const std::string& text, TStream& stream) override;

    /// Fills `table` from `codingTable`: 255 for every code, then each character's position.
    /// Characters with code 0 or above 127 have no entry and are passed over.
    static constexpr void BuildDecodeTable(TIdDecodeTable& table, std::string_view codingTable)
    {
        table.fill(255);
        for (std::size_t i = 0; i < codingTable.size(); ++i) {
            const auto code = static_cast<unsigned char>(codingTable[i]);
            if (code >= 1 && code < table.size()) {
                table[code] = static_cast<std::uint8_t>(i);
            }
        }
    }

    TIdDecodeTable DecodeTable{};
    char FillChar = '=';

private:
    std::uint32_t SextetOf(char c) const;
};

} // namespace hostrix
