/// @file
/// Run-time binding of the socket library's entry points.
///
/// Every socket call of the stack goes through a cell of this unit. A cell starts at a small
/// forwarding routine; its first call looks the entry point up by name in the loaded socket
/// library, stores the library's routine in the cell and continues into it, so later calls
/// reach the library directly. A call made before the library is started, or after it was
/// unloaded, raises EIdWS2StubError (10093) naming the entry point.
///
/// On Linux the socket calls are part of the C library and always present, so nothing is
/// loaded from disk: "loading" the library publishes the table of routines defined in
/// IdWinSock2.cpp, which implement the Winsock entry points over POSIX calls. Those routines
/// keep the Winsock rules the stack relies on: failures return -1 and leave a Winsock error
/// number (never a Linux errno) for WSAGetLastError, calls interrupted by a signal are
/// retried, and sends never raise SIGPIPE.
///
/// Only the entry points the stack calls are bound. Where Winsock offers a thread-safe or
/// descriptor-safe form, that form is bound in place of the older call: getaddrinfo and
/// getnameinfo in place of gethostbyname and gethostbyaddr, WSAPoll in place of select. The
/// byte-order conversions are pure functions and are used directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace hostrix {

/// The operating system's socket handle; IdInvalidSocket means that there is no socket.
using TIdSocket = int;
inline constexpr TIdSocket IdInvalidSocket = -1;
/// Result of a failing socket call.
inline constexpr int IdSocketError = -1;

/// Socket error numbers of the Winsock interface: 10000 plus the Berkeley number, and the
/// resolver's numbers from 11001.
inline constexpr std::int32_t WSAEINTR = 10004;
inline constexpr std::int32_t WSAEBADF = 10009;
inline constexpr std::int32_t WSAEACCES = 10013;
inline constexpr std::int32_t WSAEFAULT = 10014;
inline constexpr std::int32_t WSAEINVAL = 10022;
inline constexpr std::int32_t WSAEMFILE = 10024;
inline constexpr std::int32_t WSAEWOULDBLOCK = 10035;
inline constexpr std::int32_t WSAEINPROGRESS = 10036;
inline constexpr std::int32_t WSAEALREADY = 10037;
inline constexpr std::int32_t WSAENOTSOCK = 10038;
inline constexpr std::int32_t WSAEDESTADDRREQ = 10039;
inline constexpr std::int32_t WSAEMSGSIZE = 10040;
inline constexpr std::int32_t WSAEPROTOTYPE = 10041;
inline constexpr std::int32_t WSAENOPROTOOPT = 10042;
inline constexpr std::int32_t WSAEPROTONOSUPPORT = 10043;
inline constexpr std::int32_t WSAESOCKTNOSUPPORT = 10044;
inline constexpr std::int32_t WSAEOPNOTSUPP = 10045;
inline constexpr std::int32_t WSAEPFNOSUPPORT = 10046;
inline constexpr std::int32_t WSAEAFNOSUPPORT = 10047;
inline constexpr std::int32_t WSAEADDRINUSE = 10048;
inline constexpr std::int32_t WSAEADDRNOTAVAIL = 10049;
inline constexpr std::int32_t WSAENETDOWN = 10050;
inline constexpr std::int32_t WSAENETUNREACH = 10051;
inline constexpr std::int32_t WSAENETRESET = 10052;
inline constexpr std::int32_t WSAECONNABORTED = 10053;
inline constexpr std::int32_t WSAECONNRESET = 10054;
inline constexpr std::int32_t WSAENOBUFS = 10055;
inline constexpr std::int32_t WSAEISCONN = 10056;
inline constexpr std::int32_t WSAENOTCONN = 10057;
inline constexpr std::int32_t WSAESHUTDOWN = 10058;
inline constexpr std::int32_t WSAETOOMANYREFS = 10059;
inline constexpr std::int32_t WSAETIMEDOUT = 10060;
inline constexpr std::int32_t WSAECONNREFUSED = 10061;
inline constexpr std::int32_t WSAELOOP = 10062;
inline constexpr std::int32_t WSAENAMETOOLONG = 10063;
inline constexpr std::int32_t WSAEHOSTDOWN = 10064;
inline constexpr std::int32_t WSAEHOSTUNREACH = 10065;
inline constexpr std::int32_t WSAENOTEMPTY = 10066;
inline constexpr std::int32_t WSAVERNOTSUPPORTED = 10092;
inline constexpr std::int32_t WSANOTINITIALISED = 10093;
inline constexpr std::int32_t WSASYSCALLFAILURE = 10107;
inline constexpr std::int32_t WSATYPE_NOT_FOUND = 10109;
inline constexpr std::int32_t WSAHOST_NOT_FOUND = 11001;
inline constexpr std::int32_t WSATRY_AGAIN = 11002;
inline constexpr std::int32_t WSANO_RECOVERY = 11003;
inline constexpr std::int32_t WSANO_DATA = 11004;

/// The one translation of platform error numbers into Winsock numbers, by name (ECONNREFUSED
/// gives 10061 whatever its value on this system). A number without a Winsock counterpart
/// gives WSASYSCALLFAILURE.
std::int32_t WinsockErrorFromErrno(int posixError);
/// The same for a failure result of getaddrinfo or getnameinfo (EAI_NONAME gives 11001).
std::int32_t WinsockErrorFromResolver(int resolverError);

/// The interface description that the start-up call fills.
struct TWSAData
{
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
    char szDescription[257] = {};
    char szSystemStatus[129] = {};
};

namespace ws2 {

/// Rows of the entry-point table, in table order.
enum class TRow : std::size_t
{
    WSACleanup,
    accept,
    bind,
    closesocket,
    connect,
    ioctlsocket,
    getpeername,
    getsockname,
    getsockopt,
    listen,
    recv,
    recvfrom,
    send,
    sendto,
    setsockopt,
    shutdown,
    socket,
    gethostname,
    getservbyport,
    getservbyname,
    WSASetLastError,
    WSAGetLastError,
    WSAPoll,
    getaddrinfo,
    freeaddrinfo,
    getnameinfo,
    TransmitFile,
    Count
};

using TEntry = void (*)();

/// Looks the row's export name up in the loaded library; raises EIdWS2StubError with
/// "Error on call Winsock2 library function %s" and 10093 when no library is loaded or the
/// library lacks the export.
TEntry LookUpEntryPoint(TRow row);

/// One entry point: called like the routine itself, through its cell.
template <TRow Row, typename Fn> class TEntryPoint;

template <TRow Row, typename R, typename... A> class TEntryPoint<Row, R(A...)>
{
public:
    using Function = R(A...);

    R operator()(A... args) const { return Cell.load(std::memory_order_acquire)(args...); }

    /// True once the cell holds the library's routine instead of the forwarding routine.
    bool Bound() const { return Cell.load(std::memory_order_acquire) != &Forward; }

    /// Points the cell at the forwarding routine again.
    static void Reset() { Cell.store(&Forward, std::memory_order_release); }

private:
    /// Binds the cell on its first call, then continues into the library's routine with the
    /// caller's arguments. Two threads binding at once store the same address.
    static R Forward(A... args)
    {
        auto* routine = reinterpret_cast<Function*>(LookUpEntryPoint(Row));
        Cell.store(routine, std::memory_order_release);
        return routine(args...);
    }

    static inline constinit std::atomic<Function*> Cell{&Forward};
};

/// The entry points. Signatures and results are Winsock's (int lengths, -1 on failure with
/// the number in WSAGetLastError), with the types of this platform's socket headers.
inline constexpr TEntryPoint<TRow::WSACleanup, int()> WSACleanup{};
inline constexpr TEntryPoint<TRow::accept, TIdSocket(TIdSocket, sockaddr*, socklen_t*)> accept{};
inline constexpr TEntryPoint<TRow::bind, int(TIdSocket, const sockaddr*, socklen_t)> bind{};
inline constexpr TEntryPoint<TRow::closesocket, int(TIdSocket)> closesocket{};
inline constexpr TEntryPoint<TRow::connect, int(TIdSocket, const sockaddr*, socklen_t)> connect{};
/// Commands FIONBIO (argument non-zero = non-blocking) and FIONREAD (bytes waiting).
inline constexpr TEntryPoint<TRow::ioctlsocket, int(TIdSocket, unsigned long, unsigned long*)>
    ioctlsocket{};
inline constexpr TEntryPoint<TRow::getpeername, int(TIdSocket, sockaddr*, socklen_t*)>
    getpeername{};
inline constexpr TEntryPoint<TRow::getsockname, int(TIdSocket, sockaddr*, socklen_t*)>
    getsockname{};
/// SO_ERROR reads a Winsock number, as on Winsock.
inline constexpr TEntryPoint<TRow::getsockopt, int(TIdSocket, int, int, void*, socklen_t*)>
    getsockopt{};
inline constexpr TEntryPoint<TRow::listen, int(TIdSocket, int)> listen{};
inline constexpr TEntryPoint<TRow::recv, int(TIdSocket, void*, int, int)> recv{};
inline constexpr TEntryPoint<TRow::recvfrom, int(TIdSocket, void*, int, int, sockaddr*, socklen_t*)>
    recvfrom{};
inline constexpr TEntryPoint<TRow::send, int(TIdSocket, const void*, int, int)> send{};
inline constexpr TEntryPoint<TRow::sendto,
                             int(TIdSocket, const void*, int, int, const sockaddr*, socklen_t)>
    sendto{};
inline constexpr TEntryPoint<TRow::setsockopt, int(TIdSocket, int, int, const void*, socklen_t)>
    setsockopt{};
inline constexpr TEntryPoint<TRow::shutdown, int(TIdSocket, int)> shutdown{};
inline constexpr TEntryPoint<TRow::socket, TIdSocket(int, int, int)> socket{};
inline constexpr TEntryPoint<TRow::gethostname, int(char*, int)> gethostname{};
/// The service records live in storage of the calling thread until its next look-up.
inline constexpr TEntryPoint<TRow::getservbyport, const servent*(int, const char*)> getservbyport{};
inline constexpr TEntryPoint<TRow::getservbyname, const servent*(const char*, const char*)>
    getservbyname{};
inline constexpr TEntryPoint<TRow::WSASetLastError, void(int)> WSASetLastError{};
inline constexpr TEntryPoint<TRow::WSAGetLastError, int()> WSAGetLastError{};
/// Time-out in milliseconds, negative = no limit; interrupted waits go on for the time left.
inline constexpr TEntryPoint<TRow::WSAPoll, int(pollfd*, unsigned long, int)> WSAPoll{};
/// Results are 0 or a Winsock number (which is also left for WSAGetLastError).
inline constexpr TEntryPoint<TRow::getaddrinfo,
                             int(const char*, const char*, const addrinfo*, addrinfo**)>
    getaddrinfo{};
inline constexpr TEntryPoint<TRow::freeaddrinfo, void(addrinfo*)> freeaddrinfo{};
inline constexpr TEntryPoint<TRow::getnameinfo, int(const sockaddr*, socklen_t, char*, socklen_t,
                                                    char*, socklen_t, int)>
    getnameinfo{};
/// Sends the whole of an open file; 1 on success, 0 on failure.
inline constexpr TEntryPoint<TRow::TransmitFile, int(TIdSocket, int)> TransmitFile{};

} // namespace ws2

/// True while the socket library is loaded.
bool SocketLibraryLoaded();

/// Loads the library if needed and runs its start-up entry point with the requested version
/// (major in the low byte); returns the start-up result, 0 = success. While the library is
/// loaded a further call returns 0 at once and does not run the start-up entry point again.
/// When the start-up entry point fails, the library is released again.
int StartSocketLibrary(std::uint16_t version, TWSAData* data);

/// Points every cell at its forwarding routine and forgets the library handle.
void ResetEntryPoints();

/// Releases the library and resets every cell; nothing happens when none is loaded.
void UnloadSocketLibrary();

/// How many times the library's start-up entry point has run in this process.
int SocketLibraryStartups();

} // namespace hostrix
