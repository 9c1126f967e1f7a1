// The socket stack of this platform. The name is kept from the Winsock interface whose
// numbering it keeps: the calls are POSIX socket calls (through the binding of
// IdWinSock2.h), and every error number it stores, compares or reports is the Winsock one.
#pragma once

#include "IdStack.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace hostrix {

class TIdStackWindows : public TIdStack
{
public:
    // Starts the socket interface once per process (version 2.2); raises
    // EIdStackInitializationFailed when that fails, and a later stack tries again.
    TIdStackWindows();

    void RefreshLocalAddresses() override;
    std::string FirstLocalAddress() override;
    const std::vector<std::string>& LocalAddressList() override;
    TIdSocket SockAccept(TIdSocket s, std::string& address, int& port) override;
    int SockBind(TIdSocket s, int family, const std::string& address, int port) override;
    int SockClose(TIdSocket s) override;
    int SockConnect(TIdSocket s, int family, const std::string& address, int port) override;
    int SockConnectWithWake(TIdSocket s, int family, const std::string& address, int port,
                            int wakeFd, int timeoutMs = TimeoutInfinite,
                            bool* timedOut = nullptr) override;
    std::string HostNameToAddress(const std::string& host) override;
    std::vector<std::string> HostNameToAddresses(const std::string& host) override;
    int SockSetBlocking(TIdSocket s, bool blocking) override;
    std::string LocalHostName() override;
    std::string AddressToHostName(const std::string& address) override;
    int ServicePort(const std::string& service) override;
    std::vector<std::string> PortServiceNames(int port) override;
    std::uint16_t HostToNetShort(std::uint16_t value) override;
    int SockListen(TIdSocket s, int backlog) override;
    std::uint16_t NetToHostShort(std::uint16_t value) override;
    std::uint32_t HostToNetLong(std::uint32_t value) override;
    std::uint32_t NetToHostLong(std::uint32_t value) override;
    int SockRecv(TIdSocket s, void* buffer, int length, int flags) override;
    int SockRecvFrom(TIdSocket s, void* buffer, int length, int flags, std::string& address,
                     int& port) override;
    int SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList,
                   TIdSocketVector* errorList, int timeoutMs) override;
    int SockSend(TIdSocket s, const void* buffer, int length, int flags) override;
    int SockSendTo(TIdSocket s, const void* buffer, int length, int flags,
                   const std::string& address, int port) override;
    int SockSetOption(TIdSocket s, int level, int name, const void* value, int length) override;
    TIdSocket SockCreate(int family, int type, int protocol) override;
    int SockShutdown(TIdSocket s, int how) override;
    // 11001 reads "Host not found."; every other number as the base gives it.
    std::string SocketErrorMessage(std::int32_t error) override;
    std::int32_t SockLastError() override;
    void SockPeerName(TIdSocket s, int& family, std::string& address, int& port) override;
    void SockLocalName(TIdSocket s, int& family, std::string& address, int& port) override;
    int SockGetOption(TIdSocket s, int level, int name, void* value, int* length) override;
    std::string AddressBytesToDotted(const TIdAddressBytes& bytes) override;
    void DottedToAddressBytes(const std::string& address, TIdAddressBytes& bytes) override;
};

std::unique_ptr<TIdStack> NewStackWindows();

// A set of at most 64 sockets.
class TIdSocketListWindows : public TIdSocketList
{
public:
    // EIdStackSetSizeExceeded when the index is outside the set.
    TIdSocket SocketAt(std::size_t index) const override;
    // EIdStackSetSizeExceeded when the set is full.
    void AddSocket(TIdSocket s) override;
    // Moves the last socket into the freed place; an absent socket changes nothing.
    void RemoveSocket(TIdSocket s) override;
    std::size_t SocketCount() const override { return count_; }

private:
    std::size_t count_ = 0;
    std::array<TIdSocket, IdMaxSocketSetSize> sockets_{};
};

std::unique_ptr<TIdSocketList> NewSocketListWindows();

// Sends the whole file with the kernel's file-to-socket copy (sendfile); returns the file's
// size, or 0 when the file cannot be opened or the send fails. Never raises SIGPIPE.
std::int64_t SendWholeFile(TIdSocket s, const std::string& fileName);

} // namespace hostrix
