#include "socket/IdStackWindows.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

namespace {

// Cleans the socket interface up once at process end, if it was started, and unloads it.
struct TSocketInterfaceShutdown
{
    ~TSocketInterfaceShutdown()
    {
        try {
            if (SocketInterfaceStarted.exchange(false)) {
                ws2::WSACleanup();
            }
        } catch (const EIdException&) {
            // The library was already unloaded; there is nothing left to clean up.
        }
        UnloadSocketLibrary();
    }
} SocketInterfaceShutdown;

// A socket address of either family. Dotted text (or an empty one with the Internet family)
// gives an IPv4 record whose family field is `family`, as the IPv4 calls always made it; IPv6
// text (with or without brackets), or an empty text with the IPv6 family, an IPv6 record.
struct TAddressRecord
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;

    sockaddr* Generic() { return reinterpret_cast<sockaddr*>(&storage); }
    const sockaddr* Generic() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

TAddressRecord MakeAddress(TIdStack& stack, int family, const std::string& address, int port)
{
    TAddressRecord record;
    const std::string bare = TIdStack::WithoutBrackets(address);
    if (TIdStack::IsIPv6Address(bare) || (address.empty() && family == Id_PF_INET6)) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(record.storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        v6.sin6_addr = in6addr_any;
        if (!address.empty()) {
            ::inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr);
        }
        record.length = sizeof v6;
        return record;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(record.storage);
    v4.sin_family = static_cast<sa_family_t>(family);
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    v4.sin_addr.s_addr = address.empty() ? htonl(INADDR_ANY) : stack.DottedToAddress(address);
    record.length = sizeof v4;
    return record;
}

// Dotted text for an IPv4 record, IPv6 text (no brackets) for an IPv6 one.
void ReadAddress(TIdStack& stack, const TAddressRecord& record, std::string& address, int& port)
{
    if (record.storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(record.storage);
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        address = text;
        port = ntohs(v6.sin6_port);
        return;
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(record.storage);
    TIdAddressBytes bytes{};
    std::memcpy(bytes.data(), &v4.sin_addr.s_addr, bytes.size());
    address = stack.AddressBytesToDotted(bytes);
    port = ntohs(v4.sin_port);
}

// The record of one resolver answer.
TAddressRecord RecordOf(const addrinfo& entry)
{
    TAddressRecord record;
    std::memcpy(&record.storage, entry.ai_addr,
                std::min<std::size_t>(entry.ai_addrlen, sizeof record.storage));
    record.length = entry.ai_addrlen;
    return record;
}

// Copies a wait list into its set: at most 64 entries, each socket once, in list order.
void CopyIntoSet(const TIdSocketVector* list, TIdSocketVector& set)
{
    if (list == nullptr) {
        return;
    }
    if (list->size() > IdMaxSocketSetSize) {
        throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
    }
    for (TIdSocket s : *list) {
        if (std::find(set.begin(), set.end(), s) == set.end()) {
            set.push_back(s);
        }
    }
}

// Readiness as select reports it for each of its three sets.
constexpr short ReadReady = POLLIN | POLLHUP | POLLERR;
constexpr short WriteReady = POLLOUT | POLLERR;
constexpr short ErrorReady = POLLPRI;

// The distinct addresses getaddrinfo gives for `host` in `family` (AF_INET, or AF_UNSPEC for
// IPv4 and IPv6), in its order; a failure of the resolver is raised through `stack`.
std::vector<std::string> LookUp(TIdStack& stack, const std::string& host, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    if (ws2::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) {
        stack.CheckSocketResult(IdSocketError);
    }
    std::vector<std::string> addresses;
    for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
            continue;
        }
        std::string address;
        int port = 0;
        ReadAddress(stack, RecordOf(*entry), address, port);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    if (answer != nullptr) {
        ws2::freeaddrinfo(answer);
    }
    return addresses;
}

} // namespace

TIdStackWindows::TIdStackWindows()
{
    if (!SocketInterfaceStarted.load()) {
        TWSAData description; // only the result matters
        if (StartSocketLibrary(0x0202, &description) != 0) {
            throw EIdStackInitializationFailed(RSWinsockInitializationError);
        }
        SocketInterfaceStarted = true;
    }
}

std::unique_ptr<TIdStack> NewStackWindows()
{
    return std::make_unique<TIdStackWindows>();
}

void TIdStackWindows::RefreshLocalAddresses()
{
    if (!localAddressList_) {
        localAddressList_ = std::make_unique<std::vector<std::string>>();
    }
    // Filled in place, so that the list's storage (which callers may hold) stays where it is.
    const std::vector<std::string> found = LookUp(*this, LocalHostName(), AF_INET);
    localAddressList_->assign(found.begin(), found.end());
}

std::string TIdStackWindows::FirstLocalAddress()
{
    const auto& list = LocalAddressList();
    return list.empty() ? std::string() : list.front();
}

const std::vector<std::string>& TIdStackWindows::LocalAddressList()
{
    RefreshLocalAddresses();
    return *localAddressList_;
}

TIdSocket TIdStackWindows::SockAccept(TIdSocket s, std::string& address, int& port)
{
    TAddressRecord peer;
    const TIdSocket accepted = ws2::accept(s, peer.Generic(), &peer.length);
    if (accepted != IdInvalidSocket) {
        ReadAddress(*this, peer, address, port);
    }
    return accepted;
}

int TIdStackWindows::SockBind(TIdSocket s, int family, const std::string& address, int port)
{
    const TAddressRecord record = MakeAddress(*this, family, address, port);
    return ws2::bind(s, record.Generic(), record.length);
}

int TIdStackWindows::SockClose(TIdSocket s)
{
    return ws2::closesocket(s);
}

int TIdStackWindows::SockConnect(TIdSocket s, int family, const std::string& address, int port)
{
    const TAddressRecord record = MakeAddress(*this, family, address, port);
    return ws2::connect(s, record.Generic(), record.length);
}

int TIdStackWindows::SockConnectWithWake(TIdSocket s, int family, const std::string& address,
                                         int port, int wakeFd, int timeoutMs, bool* timedOut)
{
    if (timedOut != nullptr) {
        *timedOut = false;
    }
    const TAddressRecord record = MakeAddress(*this, family, address, port);
    if (ws2::connect(s, record.Generic(), record.length) == 0) {
        return 0;
    }
    if (ws2::WSAGetLastError() != WSAEINPROGRESS) {
        return IdSocketError;
    }
    pollfd entries[2] = {{s, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ws2::WSAPoll(entries, wakeFd == -1 ? 1 : 2,
                                   timeoutMs == TimeoutInfinite ? -1 : std::max(timeoutMs, 0));
    if (ready == IdSocketError) {
        return IdSocketError;
    }
    if (ready == 0) {
        if (timedOut != nullptr) {
            *timedOut = true;
        }
        ws2::WSASetLastError(WSAETIMEDOUT);
        return IdSocketError;
    }
    if (wakeFd != -1 && entries[1].revents != 0) {
        // Abandoned: the owner closes the socket as soon as this call has returned.
        ws2::WSASetLastError(WSAEBADF);
        return IdSocketError;
    }
    // Writable without an error or hang-up is a connect that succeeded; only a failed one
    // needs its error number read.
    if ((entries[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        return 0;
    }
    int error = 0;
    int length = sizeof error;
    if (SockGetOption(s, SOL_SOCKET, SO_ERROR, &error, &length) == IdSocketError) {
        return IdSocketError;
    }
    if (error == 0) {
        return 0; // connected; what the peer did since shows in the first receive
    }
    ws2::WSASetLastError(error);
    return IdSocketError;
}

std::string TIdStackWindows::HostNameToAddress(const std::string& host)
{
    const std::vector<std::string> addresses = LookUp(*this, host, AF_INET);
    if (addresses.empty()) {
        RaiseSocketFailure(WSANO_DATA);
    }
    return addresses.front();
}

std::vector<std::string> TIdStackWindows::HostNameToAddresses(const std::string& host)
{
    std::vector<std::string> addresses = LookUp(*this, host, AF_UNSPEC);
    if (addresses.empty()) {
        RaiseSocketFailure(WSANO_DATA);
    }
    return addresses;
}

int TIdStackWindows::SockSetBlocking(TIdSocket s, bool blocking)
{
    unsigned long mode = blocking ? 0 : 1;
    return ws2::ioctlsocket(s, FIONBIO, &mode);
}

std::string TIdStackWindows::LocalHostName()
{
    char buffer[250] = {};
    CheckSocketResult(ws2::gethostname(buffer, sizeof buffer - 1));
    return buffer;
}

std::string TIdStackWindows::AddressToHostName(const std::string& address)
{
    // Only a dotted address has a name to look up; anything else is an unknown host.
    if (!IsDottedAddress(address)) {
        RaiseSocketFailure(WSAHOST_NOT_FOUND);
    }
    const TAddressRecord record = MakeAddress(*this, AF_INET, address, 0);
    char name[NI_MAXHOST] = {};
    if (ws2::getnameinfo(record.Generic(), record.length, name, sizeof name, nullptr, 0,
                         NI_NAMEREQD) != 0) {
        CheckSocketResult(IdSocketError);
    }
    return name;
}

int TIdStackWindows::ServicePort(const std::string& service)
{
    if (const servent* entry = ws2::getservbyname(service.c_str(), nullptr)) {
        return ntohs(static_cast<std::uint16_t>(entry->s_port));
    }
    std::int32_t port = 0;
    if (!TryStrToInt(service, port)) {
        throw EIdInvalidServiceName(RSInvalidServiceName, {service});
    }
    return port;
}

std::vector<std::string> TIdStackWindows::PortServiceNames(int port)
{
    std::vector<std::string> names;
    const servent* entry = ws2::getservbyport(htons(static_cast<std::uint16_t>(port)), nullptr);
    if (entry != nullptr) {
        names.emplace_back(entry->s_name);
        for (char** alias = entry->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
            names.emplace_back(*alias);
        }
    }
    return names;
}

std::uint16_t TIdStackWindows::HostToNetShort(std::uint16_t value)
{
    return htons(value);
}

int TIdStackWindows::SockListen(TIdSocket s, int backlog)
{
    return ws2::listen(s, backlog);
}

std::uint16_t TIdStackWindows::NetToHostShort(std::uint16_t value)
{
    return ntohs(value);
}

std::uint32_t TIdStackWindows::HostToNetLong(std::uint32_t value)
{
    return htonl(value);
}

std::uint32_t TIdStackWindows::NetToHostLong(std::uint32_t value)
{
    return ntohl(value);
}

int TIdStackWindows::SockRecv(TIdSocket s, void* buffer, int length, int flags)
{
    return ws2::recv(s, buffer, length, flags);
}

int TIdStackWindows::SockRecvFrom(TIdSocket s, void* buffer, int length, int flags,
                                  std::string& address, int& port)
{
    TAddressRecord from;
    const int result = ws2::recvfrom(s, buffer, length, flags, from.Generic(), &from.length);
    if (result != IdSocketError) {
        ReadAddress(*this, from, address, port);
    }
    return result;
}

int TIdStackWindows::SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList,
                                TIdSocketVector* errorList, int timeoutMs)
{
    // One socket in one list, the wait of every read, write and connect: the same poll
    // without copying the lists.
    const auto count = [](const TIdSocketVector* list) { return list ? list->size() : 0; };
    if (count(readList) + count(writeList) + count(errorList) == 1 &&
        (timeoutMs >= 0 || timeoutMs == TimeoutInfinite)) {
        TIdSocketVector* list = count(readList) == 1    ? readList
                                : count(writeList) == 1 ? writeList
                                                        : errorList;
        const short events = list == readList ? POLLIN : list == writeList ? POLLOUT : POLLPRI;
        const short mask = list == readList    ? ReadReady
                           : list == writeList ? WriteReady
                                               : ErrorReady;
        pollfd entry{list->front(), events, 0};
        if (ws2::WSAPoll(&entry, 1, timeoutMs == TimeoutInfinite ? -1 : timeoutMs) ==
            IdSocketError) {
            return IdSocketError;
        }
        if ((entry.revents & POLLNVAL) != 0) {
            ws2::WSASetLastError(WSAENOTSOCK);
            return IdSocketError;
        }
        if ((entry.revents & mask) != 0) {
            return 1;
        }
        list->clear();
        return 0;
    }
    TIdSocketVector readSet;
    TIdSocketVector writeSet;
    TIdSocketVector errorSet;
    CopyIntoSet(readList, readSet);
    CopyIntoSet(writeList, writeSet);
    CopyIntoSet(errorList, errorSet);
    if (timeoutMs < 0 && timeoutMs != TimeoutInfinite) {
        ws2::WSASetLastError(WSAEINVAL);
        return IdSocketError;
    }

    // One poll entry per socket, whatever the sets it is in.
    std::vector<pollfd> entries;
    auto add = [&](const TIdSocketVector& set, short events) {
        for (TIdSocket s : set) {
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [s](const pollfd& e) { return e.fd == s; });
            if (it == entries.end()) {
                entries.push_back({s, events, 0});
            } else {
                it->events = static_cast<short>(it->events | events);
            }
        }
    };
    add(readSet, POLLIN);
    add(writeSet, POLLOUT);
    add(errorSet, POLLPRI);

    const int wait = timeoutMs == TimeoutInfinite ? -1 : timeoutMs;
    if (ws2::WSAPoll(entries.data(), entries.size(), wait) == IdSocketError) {
        return IdSocketError;
    }
    for (const pollfd& e : entries) {
        if ((e.revents & POLLNVAL) != 0) {
            ws2::WSASetLastError(WSAENOTSOCK);
            return IdSocketError;
        }
    }
    auto revents = [&](TIdSocket s) {
        return std::find_if(entries.begin(), entries.end(),
                            [s](const pollfd& e) { return e.fd == s; })
            ->revents;
    };
    int ready = 0;
    auto refill = [&](TIdSocketVector* list, const TIdSocketVector& set, short mask) {
        if (list == nullptr) {
            return;
        }
        list->clear();
        for (TIdSocket s : set) {
            if ((revents(s) & mask) != 0) {
                list->push_back(s);
            }
        }
        ready += static_cast<int>(list->size());
    };
    refill(readList, readSet, ReadReady);
    refill(writeList, writeSet, WriteReady);
    refill(errorList, errorSet, ErrorReady);
    return ready;
}

int TIdStackWindows::SockSend(TIdSocket s, const void* buffer, int length, int flags)
{
    return ws2::send(s, buffer, length, flags);
}

int TIdStackWindows::SockSendTo(TIdSocket s, const void* buffer, int length, int flags,
                                const std::string& address, int port)
{
    const TAddressRecord record = MakeAddress(*this, AF_INET, address, port);
    return ws2::sendto(s, buffer, length, flags, record.Generic(), record.length);
}

int TIdStackWindows::SockSetOption(TIdSocket s, int level, int name, const void* value, int length)
{
    return ws2::setsockopt(s, level, name, value, static_cast<socklen_t>(length));
}

TIdSocket TIdStackWindows::SockCreate(int family, int type, int protocol)
{
    return ws2::socket(family, type, protocol);
}

int TIdStackWindows::SockShutdown(TIdSocket s, int how)
{
    return ws2::shutdown(s, how);
}

std::string TIdStackWindows::SocketErrorMessage(std::int32_t error)
{
    if (error == WSAHOST_NOT_FOUND) {
        return Format(RSStackError, {error, RSStackHOST_NOT_FOUND});
    }
    return TIdStack::SocketErrorMessage(error);
}

std::int32_t TIdStackWindows::SockLastError()
{
    return ws2::WSAGetLastError();
}

void TIdStackWindows::SockPeerName(TIdSocket s, int& family, std::string& address, int& port)
{
    TAddressRecord record;
    CheckSocketResult(ws2::getpeername(s, record.Generic(), &record.length));
    family = record.storage.ss_family;
    ReadAddress(*this, record, address, port);
}

void TIdStackWindows::SockLocalName(TIdSocket s, int& family, std::string& address, int& port)
{
    TAddressRecord record;
    CheckSocketResult(ws2::getsockname(s, record.Generic(), &record.length));
    family = record.storage.ss_family;
    ReadAddress(*this, record, address, port);
}

int TIdStackWindows::SockGetOption(TIdSocket s, int level, int name, void* value, int* length)
{
    socklen_t size = length != nullptr ? static_cast<socklen_t>(*length) : 0;
    const int result = ws2::getsockopt(s, level, name, value, &size);
    if (length != nullptr) {
        *length = static_cast<int>(size);
    }
    return result;
}

std::string TIdStackWindows::AddressBytesToDotted(const TIdAddressBytes& bytes)
{
    return Format("%d.%d.%d.%d", {bytes[0], bytes[1], bytes[2], bytes[3]});
}

void TIdStackWindows::DottedToAddressBytes(const std::string& address, TIdAddressBytes& bytes)
{
    std::string rest = address;
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(StrToInt(CutToken(rest, ".", true, true)) & 0xFF);
    }
}

TIdSocket TIdSocketListWindows::SocketAt(std::size_t index) const
{
    if (index >= count_) {
        throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
    }
    return sockets_[index];
}

void TIdSocketListWindows::AddSocket(TIdSocket s)
{
    if (count_ >= sockets_.size()) {
        throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
    }
    sockets_[count_++] = s;
}

void TIdSocketListWindows::RemoveSocket(TIdSocket s)
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (sockets_[i] == s) {
            sockets_[i] = sockets_[count_ - 1];
            sockets_[count_ - 1] = 0;
            --count_;
            return;
        }
    }
}

std::unique_ptr<TIdSocketList> NewSocketListWindows()
{
    return std::make_unique<TIdSocketListWindows>();
}

std::int64_t SendWholeFile(TIdSocket s, const std::string& fileName)
{
    const int file = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file == -1) {
        return 0;
    }
    struct TCloser
    {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{file};
    struct stat info
    {
    };
    if (::fstat(file, &info) == -1) {
        return 0;
    }
    ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    return ws2::TransmitFile(s, file) != 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

} // namespace hostrix
