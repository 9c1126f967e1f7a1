// Texts from servers on their way into the survey report and summary: whatever the bytes,
// the escaped text is valid UTF-8 that cannot open markup or leave a quoted attribute, and
// the cleaned text holds no control character.
#include "report/ReportText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace hostrix;

namespace {

// Whether `AText` is well-formed UTF-8 (RFC 3629 section 4, byte ranges as in its table).
bool IsUtf8(const std::string& AText)
{
    std::size_t i = 0;
    const auto at = [&](std::size_t AIndex) {
        return AIndex < AText.size() ? static_cast<unsigned char>(AText[AIndex]) : 0x100u;
    };
    const auto in = [](unsigned AByte, unsigned ALow, unsigned AHigh) {
        return AByte >= ALow && AByte <= AHigh;
    };
    while (i < AText.size()) {
        const unsigned b = at(i);
        if (b < 0x80) {
            i += 1;
        } else if (in(b, 0xC2, 0xDF) && in(at(i + 1), 0x80, 0xBF)) {
            i += 2;
        } else if (((b == 0xE0 && in(at(i + 1), 0xA0, 0xBF)) ||
                    (in(b, 0xE1, 0xEC) && in(at(i + 1), 0x80, 0xBF)) ||
                    (b == 0xED && in(at(i + 1), 0x80, 0x9F)) ||
                    (in(b, 0xEE, 0xEF) && in(at(i + 1), 0x80, 0xBF))) &&
                   in(at(i + 2), 0x80, 0xBF)) {
            i += 3;
        } else if (((b == 0xF0 && in(at(i + 1), 0x90, 0xBF)) ||
                    (in(b, 0xF1, 0xF3) && in(at(i + 1), 0x80, 0xBF)) ||
                    (b == 0xF4 && in(at(i + 1), 0x80, 0x8F))) &&
                   in(at(i + 2), 0x80, 0xBF) && in(at(i + 3), 0x80, 0xBF)) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool HasControl(const std::string& AText, bool ALineBreaksAllowed)
{
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(AText[i]);
        const bool lineBreak = c == '\t' || c == '\n' || c == '\r';
        if ((c < 0x20 && !(lineBreak && ALineBreaksAllowed)) || c == 0x7F) {
            return true;
        }
        // C1 controls: U+0080 to U+009F, written C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < AText.size() && static_cast<unsigned char>(AText[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string escaped = HtmlEscape(bytes);
    if (!IsUtf8(escaped) || HasControl(escaped, true)) {
        std::abort();
    }
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'') {
            std::abort();
        }
        if (c == '&') {
            bool known = false;
            for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"}) {
                known = known ||
                        escaped.compare(i, std::char_traits<char>::length(entity), entity) == 0;
            }
            if (!known) {
                std::abort();
            }
        }
    }

    const std::string clean = CleanText(bytes);
    if (!IsUtf8(clean) || HasControl(clean, false)) {
        std::abort();
    }
    // A text that needed nothing stays as it is.
    if (IsUtf8(bytes) && !HasControl(bytes, true) && CleanText(bytes, true) != bytes) {
        std::abort();
    }
    const std::size_t width = size % 40;
    const std::string cut = TruncateText(clean, width);
    if (!IsUtf8(cut) || DisplayWidth(cut) > width) {
        std::abort();
    }
    return 0;
}
