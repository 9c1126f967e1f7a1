#include "http/IdCoder3to4.h"

#include "core/IdException.h"
#include "core/Streams.h"

#include <algorithm>

namespace hostrix {

std::string TIdEncoder3to4::EncodeFromStream(TStream& stream, std::int32_t count)
{
    if (count != EncodeAll && count % 3 != 0) {
        throw EIdException(RSUnevenSizeInEncodeStream);
    }
    const std::int64_t remaining = stream.Size() - stream.Position();
    const std::int64_t wanted = std::max<std::int64_t>(0, std::min<std::int64_t>(remaining, count));
    if (wanted == 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(wanted), '\0');
    // A stream that gives fewer bytes than it announced is encoded as far as it went.
    bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), wanted)));

    const std::size_t n = bytes.size();
    std::string text;
    text.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3) {
        const std::size_t groupSize = std::min<std::size_t>(3, n - i);
        const auto b1 = static_cast<unsigned char>(bytes[i]);
        const auto b2 = groupSize > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        const auto b3 = groupSize > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0u;
        text += CodingTable[b1 >> 2];
        text += CodingTable[((b1 << 4) & 63) | (b2 >> 4)];
        text += groupSize > 1 ? CodingTable[((b2 << 2) & 63) | (b3 >> 6)] : FillChar;
        text += groupSize > 2 ? CodingTable[b3 & 63] : FillChar;
    }
    return text;
}

std::uint32_t TIdDecoder4to3::SextetOf(char c) const
{
    const auto code = static_cast<unsigned char>(c);
    if (code >= DecodeTable.size()) {
        return 0;
    }
    const std::uint8_t value = DecodeTable[code];
    return value < 64 ? value : 0;
}

void TIdDecoder4to3::DecodeIntoStream(const std::string& text, TStream& stream)
{
    if (text.size() % 4 != 0) {
        throw EIdException(RSUnevenSizeInDecodeStream);
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::uint32_t v = SextetOf(text[i]) << 18 | SextetOf(text[i + 1]) << 12 |
                                SextetOf(text[i + 2]) << 6 | SextetOf(text[i + 3]);
        bytes += static_cast<char>((v >> 16) & 0xFF);
        if (text[i + 2] == FillChar) {
            continue;
        }
        bytes += static_cast<char>((v >> 8) & 0xFF);
        if (text[i + 3] == FillChar) {
            continue;
        }
        bytes += static_cast<char>(v & 0xFF);
    }
    if (!bytes.empty()) {
        stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
}

} // namespace hostrix
