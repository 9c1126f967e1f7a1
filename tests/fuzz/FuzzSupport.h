// Helpers shared by the fuzz targets: a cursor over the input and an I/O handler that plays
// the input as the peer's bytes.
#pragma once

#include "tcp/IdIOHandler.h"

#include <algorithm>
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

// A connection whose peer sends the given bytes, `piece` bytes per receive, and then closes.
// Every connect continues where the bytes stand; whatever the client sends is counted and
// dropped.
class TIdMemoryIOHandler : public TIdIOHandler
{
public:
    TIdMemoryIOHandler(std::string bytes, int piece)
        : bytes_(std::move(bytes)), piece_(std::max(1, piece))
    {
    }
    ~TIdMemoryIOHandler() override { TIdMemoryIOHandler::CloseHandler(); }

    void CloseHandler() override { connected_ = false; }
    void EstablishConnection(const std::string&, int, const std::string&, int, int, int,
                             int) override
    {
        connected_ = true;
        ++Connects;
    }
    bool HandlerConnected() override { return connected_; }
    bool AwaitReadable(int) override { return true; }
    int ReceiveRaw(void* ABuffer, int ALength) override
    {
        const std::size_t n = std::min({static_cast<std::size_t>(std::max(0, ALength)),
                                        static_cast<std::size_t>(piece_), bytes_.size() - at_});
        std::memcpy(ABuffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }
    int SendRaw(const void*, int ALength) override
    {
        Sent += ALength;
        return ALength;
    }

    int Connects = 0;
    std::int64_t Sent = 0;

private:
    std::string bytes_;
    std::size_t at_ = 0;
    int piece_;
    bool connected_ = false;
};

} // namespace hostrix::fuzz
