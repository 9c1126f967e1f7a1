#include "socket/IdStack.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"
#include "socket/IdStackWindows.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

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

} // namespace

bool TIdStack::IsDottedAddress(const std::string& text)
{
    std::string rest = text;
    for (int part = 1; part <= 4; ++part) {
        // Three parts are cut off; the remainder is the fourth.
        const std::string token = part < 4 ? CutToken(rest, ".", true, true) : rest;
        std::int32_t value = 0;
        if (!TryStrToInt(token, value) || value < 0 || value > 255) {
            return false;
        }
    }
    return true;
}

bool TIdStack::IsIPv6Address(const std::string& text)
{
    in6_addr address{};
    return text.find(':') != std::string::npos &&
           ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool TIdStack::IsIPAddress(const std::string& text)
{
    return IsDottedAddress(text) || IsIPv6Address(WithoutBrackets(text));
}

std::string TIdStack::WithoutBrackets(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

int TIdStack::AddressFamily(const std::string& address)
{
    return IsIPv6Address(address) ? Id_PF_INET6 : Id_PF_INET;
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

TIdSocket TIdStack::NewSocketHandle(int type, int protocol, int family)
{
    const TIdSocket s = SockCreate(family, type, protocol);
    if (s == IdInvalidSocket) {
        throw EIdInvalidSocket(RSCannotAllocateSocket);
    }
    return s;
}

std::string TIdStack::ResolveHostAddress(const std::string& host)
{
    if (SameText(host, "LOCALHOST")) {
        return "127.0.0.1";
    }
    if (IsDottedAddress(host)) {
        return host;
    }
    return HostNameToAddress(host);
}

std::vector<std::string> TIdStack::ResolveHostAddresses(const std::string& host)
{
    if (SameText(host, "LOCALHOST")) {
        return {"127.0.0.1"};
    }
    if (IsDottedAddress(host)) {
        return {host};
    }
    const std::string bare = WithoutBrackets(host);
    if (IsIPv6Address(bare)) {
        return {bare};
    }
    // The resolver would take "fe80::1%lo" and connect through the named interface; a zone
    // belongs to one machine and is never taken from a URL or host text here.
    if (bare.find(':') != std::string::npos && bare.find('%') != std::string::npos) {
        throw EIdException(RSIPv6ZoneIdRefused, {host});
    }
    return HostNameToAddresses(host);
}

} // namespace hostrix
