// Decoding of coded reply bodies (RFC 9110 section 8.4): gzip, x-gzip and deflate through
// zlib, while the body streams in.
#pragma once

#include "../core/Streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

enum TIdContentCoding
{
    ccGzip,   // "gzip" and "x-gzip" (RFC 1952)
    ccDeflate // "deflate": the zlib format (RFC 1950), or a raw deflate stream as some send
};

// The codings of a "Content-Encoding" value in the order they were applied, "identity"
// left out. False when the value names a coding that cannot be decoded here.
bool DecodableContentCodings(const std::string& AValue, std::vector<TIdContentCoding>& ACodings);

// A stream that takes the coded bytes of a body through Write and writes them decoded into
// its target. The decoded bytes never pass `AMaxSize` in all: the write that would pass it
// raises EIdHTTPDecodedSizeExceeded, and a stream that does not decode raises
// EIdHTTPDecodeError. Reading gives nothing; its position and size are the coded bytes
// taken so far, and changing them does nothing.
class TIdDecodingStream : public TStream
{
public:
    // `AOnDecoded`, when given, is told the number of each block of decoded bytes written.
    TIdDecodingStream(TIdContentCoding ACoding, TStream* ATarget, std::int64_t AMaxSize,
                      std::function<void(std::int64_t)> AOnDecoded = {});
    ~TIdDecodingStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

    // Called at the end of the body: raises EIdHTTPDecodeError when the compressed stream
    // has not ended.
    void Finish();
    std::int64_t DecodedSize() const { return decoded_; }

private:
    struct TZStream;

    void Start(bool ARawDeflate);
    void Inflate(const unsigned char* AData, std::size_t ASize);
    [[noreturn]] void Fail(const char* AReason);
    const char* CodingName() const;

    TIdContentCoding coding_;
    TStream* target_;
    std::int64_t maxSize_;
    std::function<void(std::int64_t)> onDecoded_;
    std::unique_ptr<TZStream> zstream_;
    std::string header_;   // the first bytes of a deflate body, until its kind is known
    bool started_ = false; // the inflater runs
    bool ended_ = false;   // a whole compressed stream has ended
    std::int64_t consumed_ = 0;
    std::int64_t decoded_ = 0;
    std::vector<unsigned char> out_;
};

// The decoders of a body coded with `ACodings` (in the order applied) in front of `ATarget`:
// Write the coded bytes into Input(), then call Finish(). The bound and the report of
// decoded bytes apply to the bytes that reach `ATarget`; every layer between is bounded too.
class TIdBodyDecoder
{
public:
    TIdBodyDecoder(const std::vector<TIdContentCoding>& ACodings, TStream* ATarget,
                   std::int64_t AMaxSize, std::function<void(std::int64_t)> AOnDecoded);
    ~TIdBodyDecoder();
    TIdBodyDecoder(const TIdBodyDecoder&) = delete;
    TIdBodyDecoder& operator=(const TIdBodyDecoder&) = delete;

    TStream* Input() const { return layers_.front().get(); }
    void Finish();

private:
    // layers_[0] takes the wire bytes and decodes the coding applied last.
    std::vector<std::unique_ptr<TIdDecodingStream>> layers_;
};

} // namespace hostrix
