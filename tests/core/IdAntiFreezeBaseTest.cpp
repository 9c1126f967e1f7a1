#include "core/IdAntiFreezeBase.h"

#include "core/IdException.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace hostrix {
namespace {

class CountingHook : public TIdAntiFreezeBase
{
public:
    using TIdAntiFreezeBase::TIdAntiFreezeBase;
    void HandlePendingEvents() override { ++Calls; }
    int Calls = 0;
};

TEST(AntiFreeze, LastConstructedHookIsInstalledAndAnyDestructionUninstalls)
{
    auto first = std::make_unique<CountingHook>();
    EXPECT_EQ(ActiveAntiFreeze, first.get());
    EXPECT_TRUE(first->Active);
    EXPECT_TRUE(first->ApplicationHasPriority);
    EXPECT_EQ(first->IdleTimeOut, 250);
    EXPECT_TRUE(first->OnlyWhenIdle);

    auto second = std::make_unique<CountingHook>();
    EXPECT_EQ(ActiveAntiFreeze, second.get());
    first.reset();
    EXPECT_EQ(ActiveAntiFreeze, nullptr);
    EXPECT_FALSE(HookInUse());
}

TEST(AntiFreeze, InDesignStateOnlyOneMayExist)
{
    TComponent form;
    form.SetDesigning(true);
    auto* designed = TComponent::Create<CountingHook>(form);
    EXPECT_EQ(ActiveAntiFreeze, nullptr); // a designed hook is not installed

    CountingHook installed;
    try {
        TComponent::Create<CountingHook>(form);
        FAIL() << "no exception";
    } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), "Only one TIdAntiFreeze can exist per application.");
    }
    EXPECT_EQ(form.ComponentCount(), 1);
    EXPECT_EQ(form.Components(0), designed);
    EXPECT_EQ(ActiveAntiFreeze, &installed);
}

TEST(AntiFreeze, RunHookCallsOnlyWhenItsFlagsAllowIt)
{
    CountingHook hook;
    ASSERT_TRUE(HookInUse());

    struct Case
    {
        bool onlyWhenIdle;
        bool idle;
        bool force;
        int calls;
    };
    const Case cases[] = {
        {true, false, false, 0},  {true, true, false, 1}, {true, false, true, 1},
        {false, false, false, 1}, {false, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.onlyWhenIdle << c.idle << c.force);
        hook.OnlyWhenIdle = c.onlyWhenIdle;
        hook.Calls = 0;
        RunHook(c.idle, c.force);
        EXPECT_EQ(hook.Calls, c.calls);
    }

    hook.Active = false;
    EXPECT_FALSE(HookInUse());
    RunHook(true, true);
    EXPECT_EQ(hook.Calls, 1);
}

TEST(AntiFreeze, OtherThreadsNeverUseTheHook)
{
    CountingHook hook;
    bool inUse = true;
    std::thread worker([&] {
        inUse = HookInUse();
        RunHook(true, true);
    });
    worker.join();
    EXPECT_FALSE(inUse);
    EXPECT_EQ(hook.Calls, 0);
    EXPECT_TRUE(HookInUse());
}

} // namespace
} // namespace hostrix
