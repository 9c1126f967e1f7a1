/// @file
/// The optional process-wide hook that blocking network code calls while it waits, so that a
/// GUI program can keep handling its events during a long connect, read or write.
#pragma once

#include "IdBaseComponent.h"

#include <atomic>

namespace hostrix {

class TIdAntiFreezeBase : public TIdBaseComponent
{
public:
    /// Outside design state the new hook becomes the installed one, replacing any other. In
    /// design state a second hook fails with "Only one TIdAntiFreeze can exist per
    /// application.".
    explicit TIdAntiFreezeBase(TComponent* AOwner = nullptr);
    /// Uninstalls the installed hook, whichever it is.
    ~TIdAntiFreezeBase() override;

    /// Lets the program handle its pending events.
    virtual void HandlePendingEvents() = 0;

    bool Active = true;                 ///< the hook is used only while active
    bool ApplicationHasPriority = true; ///< for HandlePendingEvents
    int IdleTimeOut = 250;              ///< longest single wait between two hook calls, in ms
    bool OnlyWhenIdle = true;           ///< call the hook only from waits that found nothing
};

/// The installed hook, or null.
extern std::atomic<TIdAntiFreezeBase*> ActiveAntiFreeze;

/// True when a hook is installed and active and the caller is the main thread.
bool HookInUse();

/// Calls the hook's HandlePendingEvents when the hook is in use and the last wait found nothing
/// to do (`idle`), or `force` is set, or the hook does not wait for idleness.
void RunHook(bool idle, bool force);

} // namespace hostrix
