// Helpers shared by the fuzz targets: a cursor over the input and one socket stack for the
// whole run (the peer's bytes are played by TIdMemoryIOHandler).
#pragma once

#include "core/IdComponent.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace hostrix::fuzz {

// Keeps one component alive for the whole run, so that the socket stack is made once and
// not for every input.
inline void KeepSocketStack()
{
    static const TIdComponent* keeper = new TIdComponent();
    (void)keeper;
}

// Takes bytes off the front of a fuzz input.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next byte, 0 when the input is used up.
    std::uint8_t Byte()
    {
        if (size_ == 0) {
            return 0;
        }
        --size_;
        return *data_++;
    }
    // The text up to the next `separator` (which is dropped), or the rest.
    std::string Until(char separator)
    {
        const void* at = size_ == 0 ? nullptr : std::memchr(data_, separator, size_);
        const std::size_t n =
            at == nullptr ? size_
                          : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data_);
        std::string text(reinterpret_cast<const char*>(data_), n);
        const std::size_t used = at == nullptr ? n : n + 1;
        data_ += used;
        size_ -= used;
        return text;
    }
    // Everything that is left.
    std::string Rest()
    {
        std::string text(reinterpret_cast<const char*>(data_), size_);
        data_ += size_;
        size_ = 0;
        return text;
    }
    bool Empty() const { return size_ == 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace hostrix::fuzz
