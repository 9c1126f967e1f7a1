/// @file
/// Coder components that turn bytes into text and back.
#pragma once

#include "../core/IdBaseComponent.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hostrix {

class TStream;

class TIdEncoder : public TIdBaseComponent
{
public:
    /// The count that EncodeFromStream reads as "everything that remains".
    static constexpr std::int32_t EncodeAll = 2147483647;

    explicit TIdEncoder(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}

    /// Encodes up to `count` bytes read from the stream's current position on.
    virtual std::string EncodeFromStream(TStream& stream, std::int32_t count) = 0;

    /// Encodes every byte of `text`.
    std::string EncodeText(const std::string& text);

    /// Makes an encoder of class TEncoderClass without an owner, encodes `text` with it and
    /// frees it again.
    template <class TEncoderClass> static std::string EncodeOnce(const std::string& text)
    {
        const auto encoder = std::make_unique<TEncoderClass>();
        return encoder->EncodeText(text);
    }
};

class TIdDecoder : public TIdBaseComponent
{
public:
    explicit TIdDecoder(TComponent* AOwner = nullptr) : TIdBaseComponent(AOwner) {}

    /// Decodes `text` and writes the bytes to `stream`.
    virtual void DecodeIntoStream(const std::string& text, TStream& stream) = 0;
};

} // namespace hostrix
