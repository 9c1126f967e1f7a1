#include "core/IdComponent.h"

#include "core/IdResourceStrings.h"
#include "socket/IdStack.h"

namespace hostrix {

const std::array<const char*, 9> StatusTexts = {
    RSStatusResolving,     RSStatusConnecting,   RSStatusConnected,
    RSStatusDisconnecting, RSStatusDisconnected, RSStatusText,
    RSStatusText,          RSStatusText,         RSStatusText,
};

std::mutex StackLock;

namespace {

std::int32_t LiveComponents = 0; // guarded by StackLock

// Transfers past 2 GiB wrap around as 32-bit counters do, without undefined behaviour.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

} // namespace

std::int32_t LiveComponentCount()
{
    std::lock_guard lock(StackLock);
    return LiveComponents;
}

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner)
{
    std::lock_guard lock(StackLock);
    ++LiveComponents;
    if (LiveComponents == 1) {
        try {
            SocketStack = TIdStack::CreateDefaultStack();
        } catch (...) {
            --LiveComponents;
            throw;
        }
    }
}

TIdComponent::~TIdComponent()
{
    // Owned components may still use SocketStack while they go: they go first.
    DestroyComponents();
    std::lock_guard lock(StackLock);
    --LiveComponents;
    if (LiveComponents == 0) {
        SocketStack.reset();
    }
}

void TIdComponent::ReportStatus(TIdStatus AStatus, std::initializer_list<FormatArg> args)
{
    if (!OnStatus) {
        return;
    }
    const char* format = StatusTexts[AStatus];
    const std::string text = args.size() == 0 ? Format(format, {""}) : Format(format, args);
    OnStatus(this, AStatus, text);
}

void TIdComponent::StartWork(TWorkMode AWorkMode, std::int32_t ASize)
{
    TWorkProgress& progress = workProgress_[AWorkMode];
    progress.Level = WrappingAdd(progress.Level, 1);
    if (progress.Level == 1) {
        progress.CountMax = ASize;
        progress.WorkCount = 0;
        if (OnWorkBegin) {
            OnWorkBegin(this, AWorkMode, ASize);
        }
    }
}

void TIdComponent::ReportWork(TWorkMode AWorkMode, std::int32_t ACount)
{
    TWorkProgress& progress = workProgress_[AWorkMode];
    if (progress.Level >= 1) {
        progress.WorkCount = WrappingAdd(progress.WorkCount, ACount);
        if (OnWork) {
            OnWork(this, AWorkMode, progress.WorkCount);
        }
    }
}

void TIdComponent::FinishWork(TWorkMode AWorkMode)
{
    TWorkProgress& progress = workProgress_[AWorkMode];
    // The level goes down also when the handler raises.
    struct TLevelDown
    {
        std::int32_t& level;
        ~TLevelDown() { level = WrappingAdd(level, -1); }
    } down{progress.Level};
    if (progress.Level == 1 && OnWorkEnd) {
        OnWorkEnd(this, AWorkMode);
    }
}

} // namespace hostrix
