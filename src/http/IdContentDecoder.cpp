#include "http/IdContentDecoder.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <algorithm>
#include <zlib.h>

namespace hostrix {

namespace {

constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr unsigned char kGzipMagic = 0x1f;

// RFC 1950 section 2.2: CM 8 with a window of at most 32 KiB, and the check bits.
bool IsZlibHeader(unsigned char ACmf, unsigned char AFlg)
{
    return (ACmf & 0x0f) == 8 && (ACmf >> 4) <= 7 && ((ACmf << 8) | AFlg) % 31 == 0;
}

} // namespace

bool DecodableContentCodings(const std::string& AValue, std::vector<TIdContentCoding>& ACodings)
{
    ACodings.clear();
    std::size_t from = 0;
    while (from <= AValue.size()) {
        const std::size_t comma = std::min(AValue.find(',', from), AValue.size());
        const std::string name = Trim(AValue.substr(from, comma - from));
        from = comma + 1;
        if (name.empty() || SameText(name, "identity")) {
            continue;
        }
        if (SameText(name, "gzip") || SameText(name, "x-gzip")) {
            ACodings.push_back(ccGzip);
        } else if (SameText(name, "deflate")) {
            ACodings.push_back(ccDeflate);
        } else {
            ACodings.clear();
            return false;
        }
    }
    return true;
}

struct TIdDecodingStream::TZStream
{
    z_stream z{};
};

TIdDecodingStream::TIdDecodingStream(TIdContentCoding ACoding, TStream* ATarget,
                                     std::int64_t AMaxSize,
                                     std::function<void(std::int64_t)> AOnDecoded)
    : coding_(ACoding), target_(ATarget), maxSize_(std::max<std::int64_t>(0, AMaxSize)),
      onDecoded_(std::move(AOnDecoded)), zstream_(std::make_unique<TZStream>()), out_(kOutputBlock)
{
}

TIdDecodingStream::~TIdDecodingStream()
{
    if (started_) {
        inflateEnd(&zstream_->z);
    }
}

const char* TIdDecodingStream::CodingName() const
{
    return coding_ == ccGzip ? "gzip" : "deflate";
}

void TIdDecodingStream::Fail(const char* AReason)
{
    throw EIdHTTPDecodeError(RSHTTPBodyDecodeFailed, {CodingName(), AReason});
}

void TIdDecodingStream::Start(bool ARawDeflate)
{
    // 16 + 15: a gzip wrapper; 15: the zlib wrapper; -15: no wrapper (raw deflate).
    const int windowBits = coding_ == ccGzip ? 16 + MAX_WBITS
                           : ARawDeflate     ? -MAX_WBITS
                                             : MAX_WBITS;
    if (inflateInit2(&zstream_->z, windowBits) != Z_OK) {
        Fail("out of memory");
    }
    started_ = true;
}

std::int64_t TIdDecodingStream::Read(void*, std::int64_t)
{
    return 0;
}

std::int64_t TIdDecodingStream::Seek(std::int64_t, TSeekOrigin)
{
    return consumed_;
}

void TIdDecodingStream::SetSize(std::int64_t)
{
}

std::int64_t TIdDecodingStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    consumed_ += count;
    const auto* data = static_cast<const unsigned char*>(buffer);
    auto size = static_cast<std::size_t>(count);
    if (!started_ && coding_ == ccDeflate) {
        // RFC 9110 section 8.4.1.2 means the zlib format; a raw deflate stream (what some
        // servers send) is told apart by the zlib header that it lacks.
        const std::size_t take = std::min<std::size_t>(2 - header_.size(), size);
        header_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (header_.size() < 2) {
            return count;
        }
        Start(!IsZlibHeader(static_cast<unsigned char>(header_[0]),
                            static_cast<unsigned char>(header_[1])));
        const std::string head = std::move(header_);
        header_.clear();
        Inflate(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    } else if (!started_) {
        Start(false);
    }
    Inflate(data, size);
    return count;
}

void TIdDecodingStream::Inflate(const unsigned char* AData, std::size_t ASize)
{
    z_stream& z = zstream_->z;
    while (ASize > 0) {
        if (ended_) {
            // Another gzip member continues the body (RFC 1952 section 2.2); anything else
            // after a complete stream is dropped, as gzip(1) and browsers do.
            if (coding_ != ccGzip || AData[0] != kGzipMagic) {
                return;
            }
            inflateReset(&z);
            ended_ = false;
        }
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(ASize, 1u << 30));
        z.next_in = const_cast<Bytef*>(AData);
        z.avail_in = chunk;
        for (;;) {
            z.next_out = out_.data();
            z.avail_out = static_cast<uInt>(out_.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t produced = out_.size() - z.avail_out;
            if (produced > 0) {
                // The bound is checked before the bytes go anywhere: a bomb costs one output
                // block of memory, never more.
                if (decoded_ + static_cast<std::int64_t>(produced) > maxSize_) {
                    throw EIdHTTPDecodedSizeExceeded(RSHTTPDecodedBodyTooLarge, {maxSize_});
                }
                target_->Write(out_.data(), static_cast<std::int64_t>(produced));
                decoded_ += static_cast<std::int64_t>(produced);
                if (onDecoded_) {
                    onDecoded_(static_cast<std::int64_t>(produced));
                }
            }
            if (rc == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc == Z_NEED_DICT) {
                Fail("it needs a preset dictionary");
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                Fail(z.msg != nullptr ? z.msg : "invalid compressed data");
            }
            // Done with this input once it is taken and the output block was not filled.
            if (z.avail_in == 0 && z.avail_out != 0) {
                break;
            }
            if (rc == Z_BUF_ERROR && z.avail_in != 0 && produced == 0) {
                Fail("invalid compressed data");
            }
        }
        const std::size_t used = chunk - z.avail_in;
        AData += used;
        ASize -= used;
    }
}

void TIdDecodingStream::Finish()
{
    // An empty body stays empty, whatever coding it names.
    if (consumed_ == 0 || ended_) {
        return;
    }
    throw EIdHTTPDecodeError(RSHTTPBodyDecodeTruncated, {CodingName()});
}

TIdBodyDecoder::TIdBodyDecoder(const std::vector<TIdContentCoding>& ACodings, TStream* ATarget,
                               std::int64_t AMaxSize, std::function<void(std::int64_t)> AOnDecoded)
{
    // Built from the target outwards: the coding applied first is decoded last.
    std::vector<std::unique_ptr<TIdDecodingStream>> layers;
    TStream* next = ATarget;
    for (std::size_t i = 0; i < ACodings.size(); ++i) {
        layers.push_back(std::make_unique<TIdDecodingStream>(
            ACodings[i], next, AMaxSize, i == 0 ? std::move(AOnDecoded) : nullptr));
        next = layers.back().get();
    }
    layers_.assign(std::make_move_iterator(layers.rbegin()),
                   std::make_move_iterator(layers.rend()));
}

TIdBodyDecoder::~TIdBodyDecoder() = default;

void TIdBodyDecoder::Finish()
{
    for (const auto& layer : layers_) {
        layer->Finish();
    }
}

} // namespace hostrix
