/*
 * Runs a two-link chain of connection intercepts and checks the order in which data and attach
 * events pass through it. Received data goes through the nested intercept before the outer one,
 * and outgoing data takes the opposite way; attaching runs from outer to inner, detaching from
 * inner to outer. The stream text and the shared event log are the evidence, since the order of
 * the tags in them is the order of the calls. The last two cases cover a link without a send
 * handler and a nested intercept destroyed before the outer one.
 */
#include "tcp/IdIntercept.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {
namespace {

// An intercept that appends its tag to every block it filters and logs each event.
struct TaggingIntercept
{
    TaggingIntercept(const std::string& tag, std::vector<std::string>& log)
    {
        // The handlers keep a reference to the log and a copy of the tag, so the log must outlive
        // this object; the tests declare it first.
        intercept.OnConnect = [&log, tag](TIdConnectionIntercept*) {
            log.push_back(tag + " connect");
        };
        intercept.OnDisconnect = [&log, tag](TIdConnectionIntercept*) {
            log.push_back(tag + " disconnect");
        };
        const auto tagBlock = [tag](TIdConnectionIntercept*, TStream* stream) {
            // Writing at an earlier position would overwrite bytes of the block instead of adding
            // the tag behind them.
            stream->Seek(0, soEnd);
            stream->WriteString(tag);
        };
        intercept.OnReceive = tagBlock;
        intercept.OnSend = tagBlock;
    }
    TIdConnectionIntercept intercept;
};

TEST(ConnectionIntercept, ChainFiltersReceivedInnerFirstAndOutgoingOuterFirst)
{
    std::vector<std::string> log;
    TaggingIntercept outer("<outer>", log);
    TaggingIntercept inner("<inner>", log);
    outer.intercept.SetNestedIntercept(&inner.intercept);

    TStringStream received("data");
    outer.intercept.FilterReceived(&received);
    EXPECT_EQ(received.DataString(), "data<inner><outer>");
    EXPECT_EQ(received.Position(), 0);

    TStringStream outgoing("data");
    outer.intercept.FilterOutgoing(&outgoing);
    EXPECT_EQ(outgoing.DataString(), "data<outer><inner>");
    EXPECT_EQ(outgoing.Position(), 0);
}

TEST(ConnectionIntercept, AttachAndDetachRunThroughTheChain)
{
    std::vector<std::string> log;
    TaggingIntercept outer("outer", log);
    TaggingIntercept inner("inner", log);
    outer.intercept.SetNestedIntercept(&inner.intercept);
    TComponent connection;

    outer.intercept.AttachTo(&connection);
    EXPECT_EQ(outer.intercept.AttachedConnection, &connection);
    EXPECT_EQ(inner.intercept.AttachedConnection, &connection);
    outer.intercept.DetachFrom();
    EXPECT_EQ(outer.intercept.AttachedConnection, nullptr);
    EXPECT_EQ(inner.intercept.AttachedConnection, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"outer connect", "inner connect", "inner disconnect",
                                             "outer disconnect"}));
}

TEST(ConnectionIntercept, WithoutSendHandlerTheStreamPositionIsLeftAsItWas)
{
    TIdConnectionIntercept outer;
    TIdConnectionIntercept inner;
    // -1 is no position a stream can have, so a handler that did not run fails the comparison with
    // 3 as well.
    std::int64_t positionSeen = -1;
    inner.OnSend = [&](TIdConnectionIntercept*, TStream* stream) {
        positionSeen = stream->Position();
    };
    outer.SetNestedIntercept(&inner);
    TStringStream stream("abcdef");
    stream.SetPosition(3);
    outer.FilterOutgoing(&stream);
    EXPECT_EQ(positionSeen, 3);
}

TEST(ConnectionIntercept, ForgetsANestedInterceptThatGoesAway)
{
    TIdConnectionIntercept outer;
    auto inner = std::make_unique<TIdConnectionIntercept>();
    outer.SetNestedIntercept(inner.get());
    // Destroys the nested intercept while outer is still linked to it; a pointer kept by outer
    // would make the filter call below reach freed memory.
    inner.reset();
    EXPECT_EQ(outer.NestedIntercept(), nullptr);
    TStringStream stream("x");
    EXPECT_NO_THROW(outer.FilterReceived(&stream));
}

} // namespace
} // namespace hostrix
