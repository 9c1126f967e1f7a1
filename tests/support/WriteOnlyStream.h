// A stream that is no memory stream: it takes bytes through Write only, keeps them, and
// remembers its largest write (so a test can tell how large the reader's blocks were).
#pragma once

#include "core/Streams.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace hostrix::test {

class TWriteOnlyStream : public TStream
{
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override
    {
        data.resize(static_cast<std::size_t>(position));
        data.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
        position += count;
        largestWrite = std::max(largestWrite, count);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override
    {
        const auto size = static_cast<std::int64_t>(data.size());
        position = std::max<std::int64_t>(
            0, origin == soBeginning ? offset : (origin == soCurrent ? position : size) + offset);
        return position;
    }
    void SetSize(std::int64_t size) override
    {
        data.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
        position = std::min(position, size);
    }
    std::string data;
    std::int64_t position = 0;
    std::int64_t largestWrite = 0;
};

} // namespace hostrix::test
