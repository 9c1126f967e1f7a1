#include "core/IdAntiFreezeBase.h"

#include "core/IdException.h"
#include "core/IdResourceStrings.h"

#include <thread>

namespace hostrix {

std::atomic<TIdAntiFreezeBase*> ActiveAntiFreeze{nullptr};

namespace {

const std::thread::id MainThreadId = std::this_thread::get_id();

bool OnMainThread()
{
    return std::this_thread::get_id() == MainThreadId;
}

} // namespace

TIdAntiFreezeBase::TIdAntiFreezeBase(TComponent* AOwner) : TIdBaseComponent(AOwner)
{
    if (ComponentState().Contains(csDesigning)) {
        if (ActiveAntiFreeze.load() != nullptr) {
            throw EIdException(RSOnlyOneAntiFreeze);
        }
    } else {
        ActiveAntiFreeze = this;
    }
}

TIdAntiFreezeBase::~TIdAntiFreezeBase()
{
    ActiveAntiFreeze = nullptr;
}

bool HookInUse()
{
    // The main thread is the only one that installs, removes and runs the hook, so other
    // threads never look at the hook itself.
    if (!OnMainThread()) {
        return false;
    }
    const TIdAntiFreezeBase* hook = ActiveAntiFreeze.load();
    return hook != nullptr && hook->Active;
}

void RunHook(bool idle, bool force)
{
    if (!HookInUse()) {
        return;
    }
    TIdAntiFreezeBase* hook = ActiveAntiFreeze.load();
    if ((!hook->OnlyWhenIdle || idle || force) && hook->Active) {
        hook->HandlePendingEvents();
    }
}

} // namespace hostrix
