#include "http/IdCoder.h"

#include "core/IdGlobal.h"

namespace hostrix {

std::string TIdEncoder::EncodeText(const std::string& text)
{
    TIdReadMemoryStream stream;
    stream.AttachBlock(text.data(), static_cast<std::int64_t>(text.size()));
    return EncodeFromStream(stream, EncodeAll);
}

} // namespace hostrix
