/// @file
/// The base of every network component: the status event, the nested work events, and the
/// lifetime of the process-wide socket stack.
#pragma once

#include "Format.h"
#include "IdBaseComponent.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>

namespace hostrix {

enum TIdStatus
{
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted
};

enum TWorkMode
{
    wmRead,
    wmWrite
};

/// The format text of each status, indexed by TIdStatus.
extern const std::array<const char*, 9> StatusTexts;

class TIdComponent;

using TIdStatusEvent =
    std::function<void(TIdComponent* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
using TWorkBeginEvent =
    std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, std::int32_t AWorkCountMax)>;
using TWorkEvent =
    std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, std::int32_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode)>;

/// Progress of the transfers in one direction.
struct TWorkProgress
{
    std::int32_t WorkCount = 0; ///< bytes reported since the outermost start
    std::int32_t CountMax = 0;  ///< size announced by the outermost start; 0 = none
    std::int32_t Level = 0;     ///< how many starts are open
};

/// The base of every network component: the status event and the work events.
///
/// OnStatus tells the steps of a connection ("Resolving hostname %s.", "Connecting to %s.",
/// "Connected.", "Disconnecting.", "Disconnected."). The work events count the bytes of a
/// transfer: OnWorkBegin with the size announced (0 when none), OnWork with the running
/// total, OnWorkEnd at its end (also after a failure). Events run on the thread of the
/// operation that raises them.
class TIdComponent : public TIdBaseComponent
{
public:
    /// The first live component of the process creates SocketStack; if that fails, the
    /// exception leaves the constructor and the count of live components is unchanged.
    explicit TIdComponent(TComponent* AOwner = nullptr);
    /// The last live component frees SocketStack.
    ~TIdComponent() override;

    /// Raises OnStatus with the status's text filled with `args` (with none, with one empty
    /// text). Nothing is formatted when OnStatus is unassigned.
    void ReportStatus(TIdStatus AStatus, std::initializer_list<FormatArg> args = {});

    /// Opens a transfer; only the outermost start sets CountMax, clears WorkCount and raises
    /// OnWorkBegin.
    virtual void StartWork(TWorkMode AWorkMode, std::int32_t ASize);
    /// Adds `ACount` to an open transfer and raises OnWork with the running total.
    virtual void ReportWork(TWorkMode AWorkMode, std::int32_t ACount);
    /// Closes the innermost transfer; OnWorkEnd fires when the outermost one closes.
    virtual void FinishWork(TWorkMode AWorkMode);

    const TWorkProgress& WorkProgress(TWorkMode AWorkMode) const
    {
        return workProgress_[AWorkMode];
    }

    /// The steps of a connection, with their texts.
    TIdStatusEvent OnStatus;
    /// Bytes moved so far in the open transfer (wmRead: received, wmWrite: sent). The counts
    /// are 32-bit: they do not tell the progress of a body beyond 2 GiB.
    TWorkEvent OnWork;
    /// A transfer begins; its size in bytes, or 0 when none was announced.
    TWorkBeginEvent OnWorkBegin;
    /// The transfer has ended, completed or not.
    TWorkEndEvent OnWorkEnd;

private:
    std::array<TWorkProgress, 2> workProgress_{};
};

/// Guards the count of live components and the creation and freeing of SocketStack.
extern std::mutex StackLock;

/// The number of live TIdComponent instances.
std::int32_t LiveComponentCount();

} // namespace hostrix
