// Base64: decoding any text never reads outside the table, and decoding what the encoder
// wrote gives the bytes back.
#include "core/IdException.h"
#include "core/Streams.h"
#include "http/IdCoder3to4.h"
#include "http/IdCoderMIME.h"

#include <cstdlib>
#include <string>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TIdDecoder4to3 decoder;
    decoder.DecodeTable = MimeDecodeTable;

    TStringStream anyText;
    try {
        decoder.DecodeIntoStream(bytes, anyText);
        // Four characters carry at most three bytes, so 8 characters may give no more than 6.
        if (anyText.Size() > static_cast<std::int64_t>(size / 4 * 3)) {
            std::abort();
        }
    } catch (const EIdException&) {
        // Only a length that is not a multiple of four may be refused; other characters must
        // decode without an exception.
        if (size % 4 == 0) {
            std::abort();
        }
    }

    const std::string encoded = TIdEncoder::EncodeOnce<TIdEncoderMIME>(bytes);
    // Padding fills the last group: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    if (encoded.size() != (size + 2) / 3 * 4) {
        std::abort();
    }
    TStringStream decoded;
    decoder.DecodeIntoStream(encoded, decoded);
    if (decoded.DataString() != bytes) {
        std::abort();
    }
    return 0;
}
