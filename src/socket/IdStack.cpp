#include "socket/IdStack.h"

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "socket/IdStackText.h"
#include "socket/IdStackWindows.h"

#include <algorithm>
#include <cstring>

namespace hostrix {

std::unique_ptr<TIdStack> SocketStack;
TIdStackClass SocketStackClass = &NewStackWindows;
std::atomic<bool> SocketInterfaceStarted{false};
TIdSocketListClass SocketListClass = &NewSocketListWindows;
TIdWholeFileSender WholeFileSender = &SendWholeFile;

namespace {

const char* SocketErrorText(std::int32_t error)
{
    switch (error) {
    case WSAEINTR:
        return RSStackEINTR;
    case WSAEBADF:
        return RSStackEBADF;
    case WSAEACCES:
        return RSStackEACCES;
    case WSAEFAULT:
        return RSStackEFAULT;
    case WSAEINVAL:
        return RSStackEINVAL;
    case WSAEMFILE:
        return RSStackEMFILE;
    case WSAEWOULDBLOCK:
        return RSStackEWOULDBLOCK;
    case WSAEINPROGRESS:
        return RSStackEINPROGRESS;
    case WSAEALREADY:
        return RSStackEALREADY;
    case WSAENOTSOCK:
        return RSStackENOTSOCK;
    case WSAEDESTADDRREQ:
        return RSStackEDESTADDRREQ;
    case WSAEMSGSIZE:
        return RSStackEMSGSIZE;
    case WSAEPROTOTYPE:
        return RSStackEPROTOTYPE;
    case WSAENOPROTOOPT:
        return RSStackENOPROTOOPT;
    case WSAEPROTONOSUPPORT:
        return RSStackEPROTONOSUPPORT;
    case WSAESOCKTNOSUPPORT:
        return RSStackESOCKTNOSUPPORT;
    case WSAEOPNOTSUPP:
        return RSStackEOPNOTSUPP;
    case WSAEPFNOSUPPORT:
        return RSStackEPFNOSUPPORT;
    case WSAEAFNOSUPPORT:
        return RSStackEAFNOSUPPORT;
    case WSAEADDRINUSE:
        return RSStackEADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return RSStackEADDRNOTAVAIL;
    case WSAENETDOWN:
        return RSStackENETDOWN;
    case WSAENETUNREACH:
        return RSStackENETUNREACH;
    case WSAENETRESET:
        return RSStackENETRESET;
    case WSAECONNABORTED:
        return RSStackECONNABORTED;
    case WSAECONNRESET:
        return RSStackECONNRESET;
    case WSAENOBUFS:
        return RSStackENOBUFS;
    case WSAEISCONN:
        return RSStackEISCONN;
    case WSAENOTCONN:
        return RSStackENOTCONN;
    case WSAESHUTDOWN:
        return RSStackESHUTDOWN;
    case WSAETOOMANYREFS:
        return RSStackETOOMANYREFS;
    case WSAETIMEDOUT:
        return RSStackETIMEDOUT;
    case WSAECONNREFUSED:
        return RSStackECONNREFUSED;
    case WSAELOOP:
        return RSStackELOOP;
    case WSAENAMETOOLONG:
        return RSStackENAMETOOLONG;
    case WSAEHOSTDOWN:
        return RSStackEHOSTDOWN;
    case WSAEHOSTUNREACH:
        return RSStackEHOSTUNREACH;
    case WSAENOTEMPTY:
        return RSStackENOTEMPTY;
    default:
        return "";
    }
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    const std::string lower(b);
    return std::equal(a.begin(), a.end(), lower.begin(), lower.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return fold(x) == fold(y);
    });
}

} // namespace

// Cuts the text up to the first "." off `input` (the whole input when there is none).
std::string CutDottedPart(std::string& input)
{
    const auto dot = input.find('.');
    std::string part = input.substr(0, dot);
    input = dot == std::string::npos ? std::string() : input.substr(dot + 1);
    return part;
}

// A whole-text decimal integer with an optional sign; false when it is none or overflows.
bool ReadDecimalInteger(const std::string& text, long long& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    long long result = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        result = result * 10 + (text[i] - '0');
        if (result > 2147483648LL) {
            return false;
        }
    }
    value = negative ? -result : result;
    return value >= -2147483648LL && value <= 2147483647LL;
}

bool TIdStack::IsDottedAddress(const std::string& text)
{
    std::string rest = text;
    std::string parts[4];
    for (int i = 0; i < 3; ++i) {
        parts[i] = CutDottedPart(rest);
    }
    parts[3] = rest;
    return std::all_of(std::begin(parts), std::end(parts), [](const std::string& part) {
        long long value = 0;
        return ReadDecimalInteger(part, value) && value >= 0 && value <= 255;
    });
}

std::uint32_t TIdStack::DottedToAddress(const std::string& address)
{
    TIdAddressBytes bytes{};
    DottedToAddressBytes(address, bytes);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size()); // network order is the text order
    return value;
}

std::string TIdStack::SocketErrorMessage(std::int32_t error)
{
    return Format(RSStackError, {error, SocketErrorText(error)});
}

std::unique_ptr<TIdStack> TIdStack::CreateDefaultStack()
{
    return SocketStackClass();
}

bool TIdStack::CheckSocketResult(int result, std::initializer_list<std::int32_t> tolerated)
{
    if (result != IdSocketError) {
        return false;
    }
    const std::int32_t error = SockLastError();
    LastErrorCode = error;
    if (std::find(tolerated.begin(), tolerated.end(), error) != tolerated.end()) {
        return true;
    }
    RaiseSocketFailure(error);
}

void TIdStack::RaiseSocketFailure(std::int32_t error)
{
    throw EIdSocketError(error, SocketErrorMessage(error));
}

TIdSocket TIdStack::NewSocketHandle(int type, int protocol)
{
    const TIdSocket s = SockCreate(Id_PF_INET, type, protocol);
    if (s == IdInvalidSocket) {
        throw EIdInvalidSocket(RSCannotAllocateSocket);
    }
    return s;
}

std::string TIdStack::ResolveHostAddress(const std::string& host)
{
    if (EqualsNoCase(host, "localhost")) {
        return "127.0.0.1";
    }
    if (IsDottedAddress(host)) {
        return host;
    }
    return HostNameToAddress(host);
}

} // namespace hostrix
