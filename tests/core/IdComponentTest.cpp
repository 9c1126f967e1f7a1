#include "core/IdComponent.h"

#include "core/IdException.h"
#include "socket/IdStack.h"
#include "socket/IdWinSock2.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostrix {
namespace {

// Records every status and work event of a component as text.
class EventLog
{
public:
    explicit EventLog(TIdComponent& component)
    {
        component.OnStatus = [this](TIdComponent* sender, TIdStatus status,
                                    const std::string& text) {
            senders.push_back(sender);
            lines.push_back("status " + std::to_string(status) + " " + text);
        };
        component.OnWorkBegin = [this](TIdComponent*, TWorkMode mode, std::int32_t max) {
            lines.push_back("begin " + std::to_string(mode) + " " + std::to_string(max));
        };
        component.OnWork = [this](TIdComponent*, TWorkMode mode, std::int32_t count) {
            lines.push_back("work " + std::to_string(mode) + " " + std::to_string(count));
        };
        component.OnWorkEnd = [this](TIdComponent*, TWorkMode mode) {
            lines.push_back("end " + std::to_string(mode));
        };
    }

    std::vector<std::string> Take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
    std::vector<TIdComponent*> senders;
};

using Lines = std::vector<std::string>;

TEST(ReportStatus, FillsTheTextOfEachStatus)
{
    TIdComponent component;
    EventLog log(component);
    component.ReportStatus(hsStatusText);
    component.ReportStatus(hsResolving, {"127.0.0.1"});
    component.ReportStatus(hsConnecting, {"10.0.0.1"});
    component.ReportStatus(hsConnected, {"example.org"});
    component.ReportStatus(hsDisconnecting);
    component.ReportStatus(hsDisconnected);
    component.ReportStatus(hsResolving);
    component.ReportStatus(ftpAborted, {"aborted", "ignored"});
    EXPECT_EQ(log.Take(), (Lines{"status 5 ", "status 0 Resolving hostname 127.0.0.1.",
                                 "status 1 Connecting to 10.0.0.1.", "status 2 Connected.",
                                 "status 3 Disconnecting.", "status 4 Disconnected.",
                                 "status 0 Resolving hostname .", "status 8 aborted"}));
    EXPECT_EQ(log.senders.front(), &component);
}

TEST(ReportStatus, HandlerExceptionsReachTheReporter)
{
    TIdComponent component;
    component.OnStatus = [](TIdComponent*, TIdStatus, const std::string&) {
        throw EIdException("from handler");
    };
    EXPECT_THROW(component.ReportStatus(hsConnected), EIdException);
}

TEST(WorkEvents, InnerStartsAndFinishesFireNothing)
{
    TIdComponent component;
    EventLog log(component);
    component.StartWork(wmRead, 500);
    component.StartWork(wmRead, 100);
    EXPECT_EQ(component.WorkProgress(wmRead).CountMax, 500);
    EXPECT_EQ(component.WorkProgress(wmRead).Level, 2);
    component.ReportWork(wmRead, 30);
    component.FinishWork(wmRead);
    component.ReportWork(wmRead, 5);
    component.FinishWork(wmRead);
    EXPECT_EQ(log.Take(), (Lines{"begin 0 500", "work 0 30", "work 0 35", "end 0"}));
    EXPECT_EQ(component.WorkProgress(wmRead).Level, 0);

    // A new outermost start begins counting again.
    component.StartWork(wmRead, 0);
    component.ReportWork(wmRead, 7);
    EXPECT_EQ(log.Take(), (Lines{"begin 0 0", "work 0 7"}));
}

TEST(WorkEvents, ReportsRunningTotalsOnlyInsideATransferOfTheirDirection)
{
    TIdComponent component;
    EventLog log(component);
    component.ReportWork(wmWrite, 10);
    EXPECT_EQ(component.WorkProgress(wmWrite).WorkCount, 0);

    component.StartWork(wmWrite, 20);
    component.ReportWork(wmWrite, 10);
    component.ReportWork(wmRead, 99); // no read transfer is open
    component.ReportWork(wmWrite, 10);
    component.FinishWork(wmWrite);
    component.ReportWork(wmWrite, 10);
    EXPECT_EQ(log.Take(), (Lines{"begin 1 20", "work 1 10", "work 1 20", "end 1"}));
    EXPECT_EQ(component.WorkProgress(wmWrite).WorkCount, 20);
    EXPECT_EQ(component.WorkProgress(wmRead).WorkCount, 0);
}

TEST(WorkEvents, UnmatchedFinishDelaysTheNextBegin)
{
    TIdComponent component;
    EventLog log(component);
    component.FinishWork(wmRead);
    EXPECT_EQ(component.WorkProgress(wmRead).Level, -1);
    component.StartWork(wmRead, 1);
    component.ReportWork(wmRead, 4);
    EXPECT_TRUE(log.Take().empty());
    component.StartWork(wmRead, 2);
    EXPECT_EQ(log.Take(), (Lines{"begin 0 2"}));
}

TEST(WorkEvents, LevelGoesDownWhenTheEndHandlerRaises)
{
    TIdComponent component;
    component.OnWorkEnd = [](TIdComponent*, TWorkMode) { throw EIdException("from handler"); };
    component.StartWork(wmWrite, 0);
    EXPECT_THROW(component.FinishWork(wmWrite), EIdException);
    EXPECT_EQ(component.WorkProgress(wmWrite).Level, 0);
}

class SocketStackLifetime : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(LiveComponentCount(), 0); }
    void TearDown() override { SocketStackClass = savedClass_; }

    TIdStackClass savedClass_ = SocketStackClass;
};

TEST_F(SocketStackLifetime, ExistsExactlyWhileComponentsLive)
{
    EXPECT_EQ(SocketStack, nullptr);
    auto first = std::make_unique<TIdComponent>();
    ASSERT_NE(SocketStack, nullptr);
    TIdStack* stack = SocketStack.get();
    {
        TIdComponent owner;
        TComponent::Create<TIdComponent>(owner); // owned, freed with the owner
        EXPECT_EQ(LiveComponentCount(), 3);
        EXPECT_EQ(SocketStack.get(), stack);
    }
    EXPECT_EQ(LiveComponentCount(), 1);
    first.reset();
    EXPECT_EQ(LiveComponentCount(), 0);
    EXPECT_EQ(SocketStack, nullptr);

    // A later component makes a fresh stack; the interface is not started again.
    const int startups = SocketLibraryStartups();
    TIdComponent again;
    EXPECT_NE(SocketStack, nullptr);
    EXPECT_TRUE(SocketInterfaceStarted);
    EXPECT_EQ(SocketLibraryStartups(), startups);
}

TEST_F(SocketStackLifetime, OwnedComponentsGoWhileTheStackStillExists)
{
    // An owned component that looks at the stack from its destructor, as a socket handler
    // closing its socket does.
    struct TWitness : TIdComponent
    {
        TWitness(TComponent* AOwner, bool& AStack, int& ACount)
            : TIdComponent(AOwner), stack(AStack), count(ACount)
        {
        }
        ~TWitness() override
        {
            stack = SocketStack != nullptr;
            count = LiveComponentCount();
        }
        bool& stack;
        int& count;
    };
    bool stackSeen = false;
    int countSeen = -1;
    {
        TIdComponent owner;
        TComponent::Create<TWitness>(owner, stackSeen, countSeen);
    }
    EXPECT_TRUE(stackSeen);
    EXPECT_EQ(countSeen, 2); // the owner and the witness itself still count
    EXPECT_EQ(LiveComponentCount(), 0);
    EXPECT_EQ(SocketStack, nullptr);
}

TEST_F(SocketStackLifetime, FailedStackCreationRestoresTheCount)
{
    SocketStackClass = []() -> std::unique_ptr<TIdStack> {
        throw EIdStackInitializationFailed(RSWinsockInitializationError);
    };
    try {
        TIdComponent component;
        FAIL() << "no exception";
    } catch (const EIdStackInitializationFailed& e) {
        EXPECT_EQ(e.Message(), "Winsock Initialization Error.");
    }
    EXPECT_EQ(LiveComponentCount(), 0);
    EXPECT_EQ(SocketStack, nullptr);

    // An owner is left without the component that failed.
    TComponent owner;
    EXPECT_THROW(TComponent::Create<TIdComponent>(owner), EIdStackInitializationFailed);
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(LiveComponentCount(), 0);

    // The next component tries again.
    SocketStackClass = savedClass_;
    TIdComponent component;
    EXPECT_EQ(LiveComponentCount(), 1);
    EXPECT_NE(SocketStack, nullptr);
}

TEST_F(SocketStackLifetime, ConcurrentComponentsShareOneStack)
{
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                TIdComponent component;
                if (!SocketStack) {
                    ++missing;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(LiveComponentCount(), 0);
    EXPECT_EQ(SocketStack, nullptr);
}

} // namespace
} // namespace hostrix
