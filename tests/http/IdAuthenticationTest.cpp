#include "http/IdAuthentication.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hostrix {
namespace {

class TTokenAuthentication : public TIdAuthentication
{
public:
    static constexpr const char* ClassName = "TTokenAuthentication";
    TIdAuthDecision DecideNext() override { return adGiveUp; }
    std::string AuthorizationValue() override { return "Token"; }
    bool KeepsConnection() const override { return true; }
};

std::vector<std::string> Lines(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

void Challenge(TIdAuthentication& scheme, const std::vector<std::string>& lines)
{
    TIdHeaderList list;
    for (const std::string& line : lines) {
        list.Add(line);
    }
    scheme.TakeChallenge(list);
}

TEST(AuthSchemeRegistry, FindsBasicWithoutRegardToCase)
{
    for (const char* name : {"Basic", "basic", "BASIC"}) {
        SCOPED_TRACE(name);
        const TIdAuthenticationClass found = FindAuthScheme(name);
        ASSERT_TRUE(found);
        EXPECT_EQ(found.ClassName(), "TIdBasicAuthentication");
        EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(found.Create().get()), nullptr);
    }
    for (const char* name : {"Digest", "", "Basic "}) {
        SCOPED_TRACE(name);
        const TIdAuthenticationClass none = FindAuthScheme(name);
        EXPECT_FALSE(none);
        EXPECT_EQ(none.Create(), nullptr);
    }
}

TEST(AuthSchemeRegistry, RefusesASecondRegistrationOfAName)
{
    try {
        RegisterAuthScheme("BASIC", TIdAuthenticationClass::Of<TTokenAuthentication>());
        FAIL() << "a name was registered twice";
    } catch (const EIdAlreadyRegisteredAuthenticationMethod& e) {
        EXPECT_EQ(e.Message(), "This authentication method is already registered with class "
                               "name TIdBasicAuthentication.");
    }
    EXPECT_EQ(FindAuthScheme("Basic"), TIdAuthenticationClass::Of<TIdBasicAuthentication>());
}

TEST(AuthSchemeRegistry, RegistersFurtherSchemes)
{
    // The registry lives as long as the process: a fresh name for every run of this test.
    static int run = 0;
    const std::string name = "X-Token" + std::to_string(++run);
    RegisterAuthScheme(name, TIdAuthenticationClass::Of<TTokenAuthentication>());
    const TIdAuthenticationClass found = FindAuthScheme(LowerCase(name));
    EXPECT_EQ(found, TIdAuthenticationClass::Of<TTokenAuthentication>());
    EXPECT_EQ(found.Create()->AuthorizationValue(), "Token");
    try {
        RegisterAuthScheme(UpperCase(name), TIdAuthenticationClass::Of<TIdBasicAuthentication>());
        FAIL() << "a name was registered twice";
    } catch (const EIdAlreadyRegisteredAuthenticationMethod& e) {
        EXPECT_EQ(e.Message(), "This authentication method is already registered with class "
                               "name TTokenAuthentication.");
    }
    EXPECT_EQ(FindAuthScheme(name), TIdAuthenticationClass::Of<TTokenAuthentication>());
    EXPECT_EQ(FindAuthScheme("Basic"), TIdAuthenticationClass::Of<TIdBasicAuthentication>());
}

TEST(TIdBasicAuthentication, AuthorizationValueIsBase64OfUserColonPassword)
{
    const struct
    {
        std::string username;
        std::string password;
        std::string expected;
    } cases[] = {
        {"", "", "Basic Og=="},
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"user", "", "Basic dXNlcjo="},
        {"", "pw", "Basic OnB3"},
        {" u ", " p w ", "Basic IHUgOiBwIHcg"}, // outer blanks belong to the credentials
        // Longer than a header line: no folding, so no blank is slipped in after a comma.
        {"u", std::string(40, 'a') + ", " + std::string(40, 'b'),
         "Basic dTphYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhLCBiYmJiYmJiYmJiYmJiYmJi"
         "YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username + "|" + c.password);
        TIdBasicAuthentication scheme;
        scheme.SetUsername(c.username);
        scheme.SetPassword(c.password);
        EXPECT_EQ(scheme.Username(), c.username);
        EXPECT_EQ(scheme.Password(), c.password);
        EXPECT_EQ(scheme.AuthorizationValue(), c.expected);
    }
}

TEST(TIdBasicAuthentication, CredentialsLiveInParameterLines)
{
    TIdBasicAuthentication scheme;
    scheme.AssignUsername("alice");
    scheme.AssignPassword("secret");
    EXPECT_EQ(Lines(scheme.Parameters),
              (std::vector<std::string>{"Username: alice", "Password: secret"}));

    scheme.Parameters.SetValueOf("username", "bob"); // one line, whatever the case
    EXPECT_EQ(scheme.Username(), "bob");
    EXPECT_EQ(scheme.AuthorizationValue(), "Basic Ym9iOnNlY3JldA==");

    scheme.AssignPassword(""); // an empty value removes the line
    EXPECT_EQ(Lines(scheme.Parameters), (std::vector<std::string>{"username: bob"}));
    EXPECT_EQ(scheme.Password(), "");
}

struct DecideCase
{
    const char* name;
    std::vector<std::string> challenge;
    const char* username;
    TIdAuthDecision decision;
    const char* realm;
    std::vector<std::string> addedLines;
};

TEST(TIdBasicAuthentication, DecideNextReadsTheBasicChallenge)
{
    const DecideCase cases[] = {
        {"quoted realm, user known",
         {"Basic realm=\"area\""},
         "u",
         adSendRequest,
         "area",
         {"realm: \"area\""}},
        {"quoted realm, no user",
         {"Basic realm=\"area\""},
         "",
         adAskCaller,
         "area",
         {"realm: \"area\""}},
        {"two parameters in order",
         {"Basic realm=\"a b\", charset=\"UTF-8\""},
         "u",
         adSendRequest,
         "a b",
         {"realm: \"a b\"", "charset: \"UTF-8\""}},
        {"first Basic line among several",
         {"Digest realm=\"d\", nonce=\"1\"", "Basic realm=\"b\"", "Basic realm=\"c\""},
         "u",
         adSendRequest,
         "b",
         {"realm: \"b\""}},
        {"scheme word compared exactly", {"basic realm=\"x\""}, "u", adSendRequest, "", {}},
        {"no challenge parameters", {"Basic"}, "", adAskCaller, "", {}},
        {"no realm", {"Basic charset=UTF-8"}, "u", adSendRequest, "", {"charset: UTF-8"}},
        {"token realm", {"Basic realm=area"}, "u", adSendRequest, "area", {"realm: area"}},
        {"empty quoted realm", {"Basic realm=\"\""}, "u", adSendRequest, "", {"realm: \"\""}},
        {"extra blanks after a comma",
         {"Basic realm=\"r\",  charset=x"},
         "u",
         adSendRequest,
         "r",
         {"realm: \"r\"", "charset: x"}},
        {"server cannot supply credentials",
         {"Basic realm=\"r\", username=evil, Password=x, USERNAME:evil"},
         "",
         adAskCaller,
         "r",
         {"realm: \"r\""}},
    };
    for (const DecideCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIdBasicAuthentication scheme;
        scheme.AssignUsername(c.username);
        const int before = scheme.Parameters.Count();
        Challenge(scheme, c.challenge);
        EXPECT_EQ(scheme.NextStep(), c.decision);
        EXPECT_EQ(scheme.Realm, c.realm);
        const std::vector<std::string> lines = Lines(scheme.Parameters);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), c.addedLines);
        EXPECT_EQ(scheme.Username(), c.username);
        EXPECT_EQ(scheme.Password(), "");
    }
}

TEST(TIdBasicAuthentication, DecidesByStepIndexAndStartsAgainAfterRestart)
{
    TIdBasicAuthentication scheme;
    EXPECT_EQ(scheme.StepIndex, 0);
    EXPECT_EQ(scheme.StepCount(), 1);
    Challenge(scheme, {"Basic realm=\"r\""});

    scheme.StepIndex = 1;
    EXPECT_EQ(scheme.DecideNext(), adGiveUp);
    scheme.StepIndex = 2;
    EXPECT_EQ(scheme.DecideNext(), adSendRequest);

    scheme.Restart();
    EXPECT_EQ(scheme.StepIndex, 0);
    EXPECT_EQ(scheme.DecideNext(), adAskCaller);
    scheme.AssignUsername("u");
    EXPECT_EQ(scheme.DecideNext(), adSendRequest);

    // Every decision appends the challenge parameters again; the first line still counts.
    EXPECT_EQ(scheme.Parameters.ValueOf("realm"), "\"r\"");
    EXPECT_EQ(scheme.Parameters.Count(), 5); // four realm lines and the user name
    EXPECT_FALSE(scheme.KeepsConnection());
}

TEST(TIdAuthentication, TakeChallengeReplacesTheCopiedLines)
{
    TIdBasicAuthentication scheme;
    EXPECT_EQ(scheme.ChallengeLines(), nullptr);
    EXPECT_EQ(scheme.ChallengeFor("Basic"), "");

    TIdHeaderList challenge;
    challenge.Add("basic realm=\"lower\"");
    challenge.Add("Basic realm=\"upper\"");
    scheme.TakeChallenge(challenge);
    challenge.Clear(); // the scheme keeps its own copy
    ASSERT_NE(scheme.ChallengeLines(), nullptr);
    EXPECT_EQ(scheme.ChallengeFor("Basic"), "Basic realm=\"upper\"");
    EXPECT_EQ(scheme.ChallengeFor("basic"), "basic realm=\"lower\"");
    EXPECT_EQ(scheme.ChallengeFor("Digest"), "");

    challenge.Add("Digest realm=\"d\"");
    scheme.TakeChallenge(challenge);
    EXPECT_EQ(Lines(*scheme.ChallengeLines()), (std::vector<std::string>{"Digest realm=\"d\""}));
    EXPECT_EQ(scheme.ChallengeFor("Basic"), "");
}

} // namespace
} // namespace hostrix
