#include "http/IdCoderMIME.h"

#include "core/IdException.h"
#include "core/Streams.h"

#include <gtest/gtest.h>
#include <string>

namespace hostrix {
namespace {

std::string Decode(const std::string& text)
{
    TIdDecoder4to3 decoder;
    decoder.DecodeTable = MimeDecodeTable;
    decoder.FillChar = '=';
    TMemoryStream out;
    decoder.DecodeIntoStream(text, out);
    return out.DataString();
}

std::string AllBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

struct Vector
{
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10, plus bytes whose top bits are set.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xff\xfe\xfd", "//79"},
    {"\xfb\xff", "+/8="},
    {"user:pa ss", "dXNlcjpwYSBzcw=="},
};

TEST(TIdEncoderMIME, EncodesTheRfc4648Vectors)
{
    TIdEncoderMIME encoder;
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(TIdEncoderMIME::EncodeOnce(v.plain), v.encoded);
        EXPECT_EQ(encoder.EncodeText(v.plain), v.encoded);
    }
}

TEST(TIdEncoderMIME, EncodesAnyLengthOnOneUnbrokenLine)
{
    const std::string hundred(100, 'x');
    const std::string text = TIdEncoderMIME::EncodeOnce(hundred);
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(132), "eA==");
    EXPECT_EQ(Decode(text), hundred);

    std::string big;
    for (int i = 0; i < 40; ++i) {
        big += AllBytes();
    }
    const std::string bigText = TIdEncoderMIME::EncodeOnce(big);
    EXPECT_EQ(bigText.size(), (big.size() + 2) / 3 * 4);
    EXPECT_EQ(bigText.find_first_not_of(std::string(MimeAlphabet) + "="), std::string::npos);
    EXPECT_EQ(Decode(bigText), big);
}

TEST(TIdEncoderMIME, EncodesFromTheStreamPositionUpToTheCount)
{
    TIdEncoderMIME encoder;
    TStringStream stream("0123456789");

    stream.SetPosition(8); // two bytes remain; the count 3 takes them
    EXPECT_EQ(encoder.EncodeFromStream(stream, 3), TIdEncoderMIME::EncodeOnce("89"));
    EXPECT_EQ(stream.Position(), 10);

    stream.SetPosition(1);
    EXPECT_EQ(encoder.EncodeFromStream(stream, 6), TIdEncoderMIME::EncodeOnce("123456"));
    EXPECT_EQ(stream.Position(), 7);
    EXPECT_EQ(encoder.EncodeFromStream(stream, TIdEncoder::EncodeAll),
              TIdEncoderMIME::EncodeOnce("789"));

    EXPECT_EQ(encoder.EncodeFromStream(stream, 3), ""); // nothing remains
    stream.SetPosition(0);
    EXPECT_EQ(encoder.EncodeFromStream(stream, 0), "");
    EXPECT_EQ(encoder.EncodeFromStream(stream, -3), "");
    EXPECT_EQ(stream.Position(), 0);
}

TEST(TIdEncoderMIME, RejectsACountThatIsNotAMultipleOfThreeBeforeReading)
{
    TIdEncoderMIME encoder;
    TStringStream stream("abcdef");
    for (const std::int32_t count : {4, 1, -1, 2147483645}) {
        SCOPED_TRACE(count);
        try {
            (void)encoder.EncodeFromStream(stream, count);
            FAIL() << "an uneven count was accepted";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "Uneven size in Encode.");
        }
        EXPECT_EQ(stream.Position(), 0);
    }
}

TEST(TIdDecoder4to3, DecodesTheRfc4648VectorsAndEveryByte)
{
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.encoded);
        EXPECT_EQ(Decode(v.encoded), v.plain);
    }
    for (std::size_t skip = 0; skip < 3; ++skip) { // 256, 255 and 254 bytes
        const std::string bytes = AllBytes().substr(skip);
        EXPECT_EQ(Decode(TIdEncoderMIME::EncodeOnce(bytes)), bytes);
    }
}

TEST(TIdDecoder4to3, RejectsATextWhoseLengthIsNotAMultipleOfFour)
{
    for (const char* text : {"Zm9vY", "Zm9", "Z"}) {
        SCOPED_TRACE(text);
        TIdDecoder4to3 decoder;
        decoder.DecodeTable = MimeDecodeTable;
        TMemoryStream out;
        try {
            decoder.DecodeIntoStream(text, out);
            FAIL() << "a truncated text was accepted";
        } catch (const EIdException& e) {
            EXPECT_EQ(e.Message(), "Uneven size in DecodeToStream.");
        }
        EXPECT_EQ(out.Size(), 0);
    }
}

TEST(TIdDecoder4to3, ReadsCharactersOutsideTheAlphabetAsZeroBits)
{
    // Every code that is neither in the alphabet nor the fill character, including 0 and the
    // codes from 128 to 255 for which the table has no entry.
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        if (code == '=' || MimeAlphabet.find(c) != std::string_view::npos) {
            continue;
        }
        SCOPED_TRACE(code);
        EXPECT_EQ(Decode(std::string(4, c)), std::string(3, '\0'));
        EXPECT_EQ(Decode(std::string("Zm") + c + "v"), Decode("ZmAv"));
    }
}

TEST(TIdDecoder4to3, HandlesFillCharactersInAnyPlace)
{
    const struct
    {
        std::string text;
        std::string plain;
    } cases[] = {
        {"====", std::string(1, '\0')}, // fill in the third place keeps one byte
        {"=AAA", std::string(3, '\0')}, // fill only counts in the third or fourth place
        {"Zg=x", "f"},                  // third place decides before the fourth
        {"Zm8=Zg==", "fof"},            // a filled group in the middle of the text
        {"Zg==Zm9v", "ffoo"},
        {"Z===", std::string(1, 'd')}, // 'Z' = 25 -> 011001 00 -> 0x64
        {std::string("\x80\xff=\x01", 4), std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Decode(c.text), c.plain);
    }
}

TEST(TIdDecoder4to3, BuildsTheTableFromItsCodingTableOnly)
{
    EXPECT_EQ(MimeDecodeTable['A'], 0);
    EXPECT_EQ(MimeDecodeTable['a'], 26);
    EXPECT_EQ(MimeDecodeTable['0'], 52);
    EXPECT_EQ(MimeDecodeTable['+'], 62);
    EXPECT_EQ(MimeDecodeTable['/'], 63);
    EXPECT_EQ(MimeDecodeTable['='], 255);
    EXPECT_EQ(MimeDecodeTable['-'], 255);
    EXPECT_EQ(MimeDecodeTable[127], 255);

    // A coding table with codes the decode table has no room for leaves them out.
    TIdDecodeTable table{};
    TIdDecoder4to3::BuildDecodeTable(table, std::string_view("\x00\x80xy", 4));
    EXPECT_EQ(table['x'], 2);
    EXPECT_EQ(table['y'], 3);
    EXPECT_EQ(table[0], 255);
}

TEST(TIdDecoder4to3, WritesNothingForAnEmptyText)
{
    TIdDecoder4to3 decoder;
    decoder.DecodeTable = MimeDecodeTable;
    TMemoryStream out;
    out.WriteString("kept");
    decoder.DecodeIntoStream("", out);
    EXPECT_EQ(out.DataString(), "kept");
    decoder.DecodeIntoStream("eHk=", out);
    EXPECT_EQ(out.DataString(), "keptxy");
}

} // namespace
} // namespace hostrix
