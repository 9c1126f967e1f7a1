#include "http/IdAuthenticationManager.h"

#include "core/IdException.h"
#include "http/IdAuthentication.h"

#include <gtest/gtest.h>

namespace hostrix {
namespace {

TEST(TIdAuthenticationManager, RecordsTheUrlWithoutCredentialsAndACopyOfTheParameters)
{
    TIdAuthenticationManager store;
    TIdBasicAuthentication scheme;
    scheme.AssignUsername("alice");
    scheme.AssignPassword("secret");
    TIdURI url("http://alice:secret@host:81/a/b.html?x=1#top");

    store.RecordAuthentication(scheme, url);
    scheme.AssignPassword("changed"); // the item keeps the lines of the time

    ASSERT_EQ(store.Count(), 1);
    const TIdAuthenticationItem& item = store.Items(0);
    EXPECT_EQ(item.ItemUrl.UrlText, "http://host:81/a/b.html?x=1");
    EXPECT_EQ(item.ItemUrl.Host, "host");
    EXPECT_EQ(item.ItemUrl.Username, "");
    EXPECT_EQ(item.ItemUrl.Password, "");
    EXPECT_EQ(item.ItemUrl.Fragment, "");
    ASSERT_EQ(item.ItemParameters.Count(), 2);
    EXPECT_EQ(item.ItemParameters.Get(0), "Username: alice");
    EXPECT_EQ(item.ItemParameters.Get(1), "Password: secret");
    // Composing the item's URL stored the full text in the given URL.
    EXPECT_EQ(url.UrlText, "http://alice:secret@host:81/a/b.html?x=1#top");
}

TEST(TIdAuthenticationManager, AddsNothingForAUrlThatCannotBeComposed)
{
    TIdAuthenticationManager store;
    TIdBasicAuthentication scheme;
    TIdURI relative("/a/b.html");
    EXPECT_THROW(store.RecordAuthentication(scheme, relative), EIdURIException);
    EXPECT_EQ(store.Count(), 0);
    EXPECT_THROW((void)store.Items(0), EIdException);

    TIdURI absolute("http://h/");
    store.RecordAuthentication(scheme, absolute);
    store.RecordAuthentication(scheme, absolute);
    EXPECT_EQ(store.Count(), 2);
    EXPECT_THROW((void)store.Items(2), EIdException);
    EXPECT_THROW((void)store.Items(-1), EIdException);
}

} // namespace
} // namespace hostrix
