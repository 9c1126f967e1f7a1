#include "core/IdAntiFreezeBase.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "core/IdResourceStrings.h"

namespace hostrix {

std::atomic<TIdAntiFreezeBase*> ActiveAntiFreeze{nullptr};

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
    // Other threads return before they look at the hook itself.
    if (!IsMainThread()) {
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
