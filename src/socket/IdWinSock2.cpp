#include "socket/IdWinSock2.h"

#include "core/IdException.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

std::int32_t WinsockErrorFromErrno(int posixError)
{
    switch (posixError) {
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    // Linux reports a send on a socket whose sending side is shut down (by us, or after the
    // peer reset it) as EPIPE; Winsock's number for that is ESHUTDOWN.
    case ESHUTDOWN:
    case EPIPE:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return WSAENOTEMPTY;
    default:
        return WSASYSCALLFAILURE;
    }
}

std::int32_t WinsockErrorFromResolver(int resolverError)
{
    switch (resolverError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSANO_DATA;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_OVERFLOW:
        return WSAEFAULT;
    case EAI_SYSTEM:
        return WinsockErrorFromErrno(errno);
    default:
        return WSANO_RECOVERY;
    }
}

namespace {

// ---- The socket library of this platform --------------------------------------------------

thread_local int LastError = 0;
std::atomic<int> StartupCount{0};

int Fail(int posixError)
{
    LastError = WinsockErrorFromErrno(posixError);
    return IdSocketError;
}

// Runs `call` again while it fails with EINTR.
template <typename Call> auto Retry(Call call)
{
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

int LibWSAStartup(std::uint16_t version, TWSAData* data)
{
    // Versions from 1.1 up are served as 2.2.
    const int major = version & 0xFF;
    const int minor = version >> 8;
    if (major < 1 || (major == 1 && minor < 1)) {
        return WSAVERNOTSUPPORTED;
    }
    if (data != nullptr) {
        *data = TWSAData{};
        data->wVersion = 0x0202;
        data->wHighVersion = 0x0202;
        std::strncpy(data->szDescription, "POSIX sockets", sizeof data->szDescription - 1);
        std::strncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus - 1);
    }
    StartupCount.fetch_add(1);
    return 0;
}

int LibWSACleanup()
{
    return 0;
}

TIdSocket LibAccept(TIdSocket s, sockaddr* address, socklen_t* length)
{
    const int result = Retry([&] { return ::accept4(s, address, length, SOCK_CLOEXEC); });
    return result == -1 ? Fail(errno) : result;
}

int LibBind(TIdSocket s, const sockaddr* address, socklen_t length)
{
    return ::bind(s, address, length) == -1 ? Fail(errno) : 0;
}

int LibCloseSocket(TIdSocket s)
{
    // Linux closes the descriptor even when close reports EINTR, so it is never repeated.
    if (::close(s) == -1 && errno != EINTR) {
        return Fail(errno);
    }
    return 0;
}

// Waits until a connect that is under way on `s` has finished and gives its outcome.
int FinishPendingConnect(TIdSocket s)
{
    pollfd entry{s, POLLOUT, 0};
    if (Retry([&] { return ::poll(&entry, 1, -1); }) == -1) {
        return Fail(errno);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
        return Fail(errno);
    }
    return error != 0 ? Fail(error) : 0;
}

int LibConnect(TIdSocket s, const sockaddr* address, socklen_t length)
{
    if (::connect(s, address, length) == 0) {
        return 0;
    }
    // An interrupted connect goes on in the background; calling connect again would report
    // EALREADY, so the outcome is awaited instead. A non-blocking socket keeps EINPROGRESS.
    if (errno == EINTR) {
        return FinishPendingConnect(s);
    }
    return Fail(errno);
}

int LibIoctlSocket(TIdSocket s, unsigned long command, unsigned long* argument)
{
    if (argument == nullptr) {
        return Fail(EFAULT);
    }
    int value = static_cast<int>(*argument);
    if (command == static_cast<unsigned long>(FIONBIO)) {
        return ::ioctl(s, FIONBIO, &value) == -1 ? Fail(errno) : 0;
    }
    if (command == static_cast<unsigned long>(FIONREAD)) {
        if (::ioctl(s, FIONREAD, &value) == -1) {
            return Fail(errno);
        }
        *argument = static_cast<unsigned long>(value);
        return 0;
    }
    return Fail(EINVAL);
}

int LibGetPeerName(TIdSocket s, sockaddr* address, socklen_t* length)
{
    return ::getpeername(s, address, length) == -1 ? Fail(errno) : 0;
}

int LibGetSockName(TIdSocket s, sockaddr* address, socklen_t* length)
{
    return ::getsockname(s, address, length) == -1 ? Fail(errno) : 0;
}

int LibGetSockOpt(TIdSocket s, int level, int name, void* value, socklen_t* length)
{
    if (::getsockopt(s, level, name, value, length) == -1) {
        return Fail(errno);
    }
    if (level == SOL_SOCKET && name == SO_ERROR && length != nullptr && *length >= sizeof(int)) {
        int error = 0;
        std::memcpy(&error, value, sizeof error);
        error = error != 0 ? WinsockErrorFromErrno(error) : 0;
        std::memcpy(value, &error, sizeof error);
    }
    return 0;
}

int LibListen(TIdSocket s, int backlog)
{
    return ::listen(s, backlog) == -1 ? Fail(errno) : 0;
}

int LibRecv(TIdSocket s, void* buffer, int length, int flags)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    ssize_t result = ::recv(s, buffer, static_cast<std::size_t>(length), flags);
    if (result != -1 || errno != EINTR) {
        return result == -1 ? Fail(errno) : static_cast<int>(result);
    }
    // A receive on a socket with a receive time-out (SO_RCVTIMEO) is not restarted after a
    // signal (signal(7)): it is repeated here with the time that remains, and the socket's
    // own time-out is restored afterwards, so that the wait as a whole keeps its limit.
    timeval limit{};
    socklen_t size = sizeof limit;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, &size) == -1 ||
        (limit.tv_sec == 0 && limit.tv_usec == 0) || (flags & MSG_DONTWAIT) != 0) {
        result = Retry([&] { return ::recv(s, buffer, static_cast<std::size_t>(length), flags); });
        return result == -1 ? Fail(errno) : static_cast<int>(result);
    }
    const auto deadline =
        start + std::chrono::seconds(limit.tv_sec) + std::chrono::microseconds(limit.tv_usec);
    int error = EINTR;
    while (result == -1 && error == EINTR) {
        const auto left =
            std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = EAGAIN;
            break;
        }
        const timeval rest{static_cast<time_t>(left / 1000000),
                           static_cast<suseconds_t>(left % 1000000)};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &rest, sizeof rest);
        result = ::recv(s, buffer, static_cast<std::size_t>(length), flags);
        error = result == -1 ? errno : 0;
    }
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return result == -1 ? Fail(error) : static_cast<int>(result);
}

int LibRecvFrom(TIdSocket s, void* buffer, int length, int flags, sockaddr* from,
                socklen_t* fromLength)
{
    const auto result = Retry([&] {
        return ::recvfrom(s, buffer, static_cast<std::size_t>(length), flags, from, fromLength);
    });
    return result == -1 ? Fail(errno) : static_cast<int>(result);
}

int LibSend(TIdSocket s, const void* buffer, int length, int flags)
{
    const auto result = Retry(
        [&] { return ::send(s, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL); });
    return result == -1 ? Fail(errno) : static_cast<int>(result);
}

int LibSendTo(TIdSocket s, const void* buffer, int length, int flags, const sockaddr* to,
              socklen_t toLength)
{
    const auto result = Retry([&] {
        return ::sendto(s, buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL, to,
                        toLength);
    });
    return result == -1 ? Fail(errno) : static_cast<int>(result);
}

int LibSetSockOpt(TIdSocket s, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(s, level, name, value, length) == -1 ? Fail(errno) : 0;
}

int LibShutdown(TIdSocket s, int how)
{
    return ::shutdown(s, how) == -1 ? Fail(errno) : 0;
}

TIdSocket LibSocket(int family, int type, int protocol)
{
    // Close-on-exec, so that programs this process starts never inherit a connection.
    const int result = ::socket(family, type | SOCK_CLOEXEC, protocol);
    return result == -1 ? Fail(errno) : result;
}

int LibGetHostName(char* name, int length)
{
    if (length <= 0) {
        return Fail(EFAULT);
    }
    return ::gethostname(name, static_cast<std::size_t>(length)) == -1 ? Fail(errno) : 0;
}

// Per-thread storage of the service look-ups, as Winsock keeps it.
struct TServiceRecord
{
    servent entry{};
    char buffer[4096]{};
};
thread_local TServiceRecord ServiceRecord;

// The answer of a reentrant services look-up: the entry, or null with the error noted.
const servent* ServiceAnswer(int error, const servent* found)
{
    if (error != 0) {
        Fail(error);
        return nullptr;
    }
    if (found == nullptr) {
        LastError = WSANO_DATA;
    }
    return found;
}

const servent* LibGetServByPort(int port, const char* protocol)
{
    servent* found = nullptr;
    const int error = ::getservbyport_r(port, protocol, &ServiceRecord.entry, ServiceRecord.buffer,
                                        sizeof ServiceRecord.buffer, &found);
    return ServiceAnswer(error, found);
}

const servent* LibGetServByName(const char* name, const char* protocol)
{
    servent* found = nullptr;
    const int error = ::getservbyname_r(name, protocol, &ServiceRecord.entry, ServiceRecord.buffer,
                                        sizeof ServiceRecord.buffer, &found);
    return ServiceAnswer(error, found);
}

void LibWSASetLastError(int error)
{
    LastError = error;
}

int LibWSAGetLastError()
{
    return LastError;
}

int LibWSAPoll(pollfd* entries, unsigned long count, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    for (;;) {
        const int result = ::poll(entries, static_cast<nfds_t>(count), wait);
        if (result != -1) {
            return result;
        }
        if (errno != EINTR) {
            return Fail(errno);
        }
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

int LibGetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    const int error = ::getaddrinfo(node, service, hints, result);
    LastError = WinsockErrorFromResolver(error);
    return LastError;
}

void LibFreeAddrInfo(addrinfo* list)
{
    ::freeaddrinfo(list);
}

int LibGetNameInfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength,
                   char* service, socklen_t serviceLength, int flags)
{
    const int error =
        ::getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
    LastError = WinsockErrorFromResolver(error);
    return LastError;
}

// sendfile has no MSG_NOSIGNAL: SIGPIPE is blocked on this thread while it runs, and one that
// the call raised is taken off the thread's pending signals before the mask is restored.
int LibTransmitFile(TIdSocket s, int file)
{
    struct stat info
    {
    };
    if (::fstat(file, &info) == -1) {
        Fail(errno);
        return 0;
    }
    sigset_t pipeOnly;
    sigset_t previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    off_t offset = 0;
    int error = 0;
    while (offset < info.st_size) {
        const ssize_t sent =
            ::sendfile(s, file, &offset, static_cast<std::size_t>(info.st_size - offset));
        if (sent == -1) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A non-blocking socket: wait until it takes more, as a blocking one would.
                pollfd entry{s, POLLOUT, 0};
                if (Retry([&] { return ::poll(&entry, 1, -1); }) != -1) {
                    continue;
                }
            }
            error = errno;
            break;
        }
        if (sent == 0) {
            error = EIO; // the file shrank while it was sent
            break;
        }
    }
    if (error == EPIPE && !alreadyPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) {
        Fail(error);
        return 0;
    }
    return 1;
}

struct TExport
{
    std::string_view name;
    ws2::TEntry routine;
};

template <typename EntryPoint>
ws2::TEntry Routine(const EntryPoint&, typename EntryPoint::Function* routine)
{
    return reinterpret_cast<ws2::TEntry>(routine);
}

using TStartup = int(std::uint16_t, TWSAData*);

// The library's export table, looked up by name as a loaded library's exports would be.
const TExport Exports[] = {
    {"WSAStartup", reinterpret_cast<ws2::TEntry>(static_cast<TStartup*>(&LibWSAStartup))},
    {"WSACleanup", Routine(ws2::WSACleanup, &LibWSACleanup)},
    {"accept", Routine(ws2::accept, &LibAccept)},
    {"bind", Routine(ws2::bind, &LibBind)},
    {"closesocket", Routine(ws2::closesocket, &LibCloseSocket)},
    {"connect", Routine(ws2::connect, &LibConnect)},
    {"ioctlsocket", Routine(ws2::ioctlsocket, &LibIoctlSocket)},
    {"getpeername", Routine(ws2::getpeername, &LibGetPeerName)},
    {"getsockname", Routine(ws2::getsockname, &LibGetSockName)},
    {"getsockopt", Routine(ws2::getsockopt, &LibGetSockOpt)},
    {"listen", Routine(ws2::listen, &LibListen)},
    {"recv", Routine(ws2::recv, &LibRecv)},
    {"recvfrom", Routine(ws2::recvfrom, &LibRecvFrom)},
    {"send", Routine(ws2::send, &LibSend)},
    {"sendto", Routine(ws2::sendto, &LibSendTo)},
    {"setsockopt", Routine(ws2::setsockopt, &LibSetSockOpt)},
    {"shutdown", Routine(ws2::shutdown, &LibShutdown)},
    {"socket", Routine(ws2::socket, &LibSocket)},
    {"gethostname", Routine(ws2::gethostname, &LibGetHostName)},
    {"getservbyport", Routine(ws2::getservbyport, &LibGetServByPort)},
    {"getservbyname", Routine(ws2::getservbyname, &LibGetServByName)},
    {"WSASetLastError", Routine(ws2::WSASetLastError, &LibWSASetLastError)},
    {"WSAGetLastError", Routine(ws2::WSAGetLastError, &LibWSAGetLastError)},
    {"WSAPoll", Routine(ws2::WSAPoll, &LibWSAPoll)},
    {"getaddrinfo", Routine(ws2::getaddrinfo, &LibGetAddrInfo)},
    {"freeaddrinfo", Routine(ws2::freeaddrinfo, &LibFreeAddrInfo)},
    {"getnameinfo", Routine(ws2::getnameinfo, &LibGetNameInfo)},
    {"TransmitFile", Routine(ws2::TransmitFile, &LibTransmitFile)},
};

struct TLibrary
{
    const TExport* exports;
    std::size_t count;
};

const TLibrary ThisPlatformLibrary{Exports, std::size(Exports)};

// ---- The binding ---------------------------------------------------------------------------

struct TRowInfo
{
    const char* exportName;
    void (*reset)();
};

template <typename EntryPoint> constexpr TRowInfo Row(const EntryPoint&, const char* name)
{
    return {name, &EntryPoint::Reset};
}

// The entry-point table, in the order of ws2::TRow.
constexpr TRowInfo EntryPointTable[] = {
    Row(ws2::WSACleanup, "WSACleanup"),
    Row(ws2::accept, "accept"),
    Row(ws2::bind, "bind"),
    Row(ws2::closesocket, "closesocket"),
    Row(ws2::connect, "connect"),
    Row(ws2::ioctlsocket, "ioctlsocket"),
    Row(ws2::getpeername, "getpeername"),
    Row(ws2::getsockname, "getsockname"),
    Row(ws2::getsockopt, "getsockopt"),
    Row(ws2::listen, "listen"),
    Row(ws2::recv, "recv"),
    Row(ws2::recvfrom, "recvfrom"),
    Row(ws2::send, "send"),
    Row(ws2::sendto, "sendto"),
    Row(ws2::setsockopt, "setsockopt"),
    Row(ws2::shutdown, "shutdown"),
    Row(ws2::socket, "socket"),
    Row(ws2::gethostname, "gethostname"),
    Row(ws2::getservbyport, "getservbyport"),
    Row(ws2::getservbyname, "getservbyname"),
    Row(ws2::WSASetLastError, "WSASetLastError"),
    Row(ws2::WSAGetLastError, "WSAGetLastError"),
    Row(ws2::WSAPoll, "WSAPoll"),
    Row(ws2::getaddrinfo, "getaddrinfo"),
    Row(ws2::freeaddrinfo, "freeaddrinfo"),
    Row(ws2::getnameinfo, "getnameinfo"),
    Row(ws2::TransmitFile, "TransmitFile"),
};
static_assert(std::size(EntryPointTable) == static_cast<std::size_t>(ws2::TRow::Count));

std::atomic<const TLibrary*> SocketLibraryHandle{nullptr};
// Serialises loading and unloading; the stack's construction already runs under StackLock.
std::mutex LoadLock;

ws2::TEntry FindExport(const TLibrary& library, std::string_view name)
{
    for (std::size_t i = 0; i < library.count; ++i) {
        if (library.exports[i].name == name) {
            return library.exports[i].routine;
        }
    }
    return nullptr;
}

[[noreturn]] void RaiseCallError(const char* exportName)
{
    throw EIdWS2StubError(Format(RSWS2CallError, {exportName}), WSANOTINITIALISED);
}

} // namespace

ws2::TEntry ws2::LookUpEntryPoint(TRow row)
{
    const TRowInfo& info = EntryPointTable[static_cast<std::size_t>(row)];
    const TLibrary* library = SocketLibraryHandle.load(std::memory_order_acquire);
    if (library == nullptr) {
        RaiseCallError(info.exportName);
    }
    // A library without the export must not be called into.
    const TEntry routine = FindExport(*library, info.exportName);
    if (routine == nullptr) {
        RaiseCallError(info.exportName);
    }
    return routine;
}

bool SocketLibraryLoaded()
{
    return SocketLibraryHandle.load() != nullptr;
}

int StartSocketLibrary(std::uint16_t version, TWSAData* data)
{
    std::lock_guard lock(LoadLock);
    if (SocketLibraryHandle.load() != nullptr) {
        return 0;
    }
    // Loading: the routines are linked into this process, so the library is always found.
    const TLibrary* library = &ThisPlatformLibrary;
    const ws2::TEntry startup = FindExport(*library, "WSAStartup");
    if (startup == nullptr) {
        RaiseCallError("WSAStartup");
    }
    SocketLibraryHandle.store(library);
    const int result = reinterpret_cast<TStartup*>(startup)(version, data);
    // A library whose start-up failed is released again, so that the next start-up really
    // starts it instead of reporting success for an interface that never started.
    if (result != 0) {
        SocketLibraryHandle.store(nullptr);
        ResetEntryPoints();
    }
    return result;
}

void ResetEntryPoints()
{
    SocketLibraryHandle.store(nullptr);
    for (const TRowInfo& row : EntryPointTable) {
        row.reset();
    }
}

void UnloadSocketLibrary()
{
    std::lock_guard lock(LoadLock);
    if (SocketLibraryHandle.exchange(nullptr) != nullptr) {
        ResetEntryPoints();
    }
}

int SocketLibraryStartups()
{
    return StartupCount.load();
}

} // namespace hostrix
