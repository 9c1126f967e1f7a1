// A guard that runs an action when its scope ends, also when an exception leaves it.
#pragma once

#include <exception>
#include <utility>

namespace hostrix {

template <class F> class TIdFinally
{
public:
    explicit TIdFinally(F action)
        : action_(std::move(action)), uncaught_(std::uncaught_exceptions())
    {
    }
    // A failure of the action propagates, unless another exception is already leaving the
    // scope: that one is kept and the action's failure dropped.
    ~TIdFinally() noexcept(false)
    {
        if (std::uncaught_exceptions() == uncaught_) {
            action_();
            return;
        }
        try {
            action_();
        } catch (...) {
        }
    }
    TIdFinally(const TIdFinally&) = delete;
    TIdFinally& operator=(const TIdFinally&) = delete;

private:
    F action_;
    int uncaught_;
};

} // namespace hostrix
