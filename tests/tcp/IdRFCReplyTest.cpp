/*
 * Checks that a reply keeps its numeric and its text code in step, whichever of them is set, and
 * that copying and clearing cover the codes and the text lines together.
 */
#include "tcp/IdRFCReply.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

TEST(RFCReply, NumericAndTextCodeFollowEachOther)
{
    TIdRFCReply reply;
    reply.SetNumericCode(250);
    EXPECT_EQ(reply.TextCode(), "250");
    reply.SetTextCode("421");
    EXPECT_EQ(reply.NumericCode(), 421);
    // A text that is not a number is kept unchanged and makes the numeric code 0.
    reply.SetTextCode("4x1");
    EXPECT_EQ(reply.NumericCode(), 0);
    EXPECT_EQ(reply.TextCode(), "4x1");
    // Neither 0 nor an empty text overwrite the other half.
    reply.SetTextCode("530");
    reply.SetNumericCode(0);
    EXPECT_EQ(reply.TextCode(), "530");
    reply.SetNumericCode(220);
    reply.SetTextCode("");
    EXPECT_EQ(reply.NumericCode(), 220);
}

TEST(RFCReply, AssignCopiesEverythingAndClearEmptiesIt)
{
    TIdRFCReply source;
    source.SetTextCode("250");
    source.Text.Add("first");
    source.Text.Add("last");
    TIdRFCReply copy;
    // The old line must be replaced, not added to: the count below is 2, not 3.
    copy.Text.Add("old");
    copy.Assign(source);
    EXPECT_EQ(copy.NumericCode(), 250);
    EXPECT_EQ(copy.TextCode(), "250");
    ASSERT_EQ(copy.Text.Count(), 2);
    EXPECT_EQ(copy.Text[1], "last");

    copy.Clear();
    EXPECT_EQ(copy.NumericCode(), 0);
    EXPECT_EQ(copy.TextCode(), "");
    EXPECT_EQ(copy.Text.Count(), 0);
}

} // namespace
} // namespace hostrix
