// A received header block: its lines go into a response record as the client files them
// (one per LF, a CR before it dropped), then the record parses them and single values are
// looked up, collected and rewritten.
#include "core/IdException.h"
#include "fuzz/FuzzSupport.h"
#include "http/IdHTTPHeaderInfo.h"

#include <cstdlib>

using namespace hostrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::FuzzInput input(data, size);
    TIdResponseHeaderInfo response;
    TIdHeaderList& lines = response.HeaderLines();
    while (!input.Empty()) {
        std::string line = input.Until('\n');
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.Add(line);
    }
    try {
        response.ParseHeaderLines();
    } catch (const EIdException&) {
        // A malformed size or date field is reported, not taken.
    }
    if (response.ContentLengthKnown != (response.ContentLength() >= 0)) {
        std::abort();
    }

    TStringList values;
    lines.CollectValues("Set-Cookie", &values);
    const int count = lines.Count();
    if (count > 0) {
        const std::string name = lines.NameOfLine(0);
        const std::string value = lines.ValueOfLine(0);
        if (!name.empty() && name.find(':') == std::string::npos) {
            lines.SetValueOf(name, value + value);
        }
        lines.DropContinuationLines(0);
    }
    (void)lines.ValueOf("Server");
    return 0;
}
