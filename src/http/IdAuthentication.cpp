#include "http/IdAuthentication.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdCoderMIME.h"

#include <mutex>

namespace hostrix {

// ---- TIdAuthentication ----

TIdAuthentication::TIdAuthentication()
{
    Parameters.FoldLongLines = false;
}

TIdAuthentication::~TIdAuthentication() = default;

void TIdAuthentication::AssignPassword(const std::string& text)
{
    Parameters.SetValueOf("Password", text);
}

void TIdAuthentication::AssignUsername(const std::string& text)
{
    Parameters.SetValueOf("Username", text);
}

// The value after the name and the pair separator, taken as it stands: ValueOf would drop
// blanks at either end, which belong to a password.
std::string TIdAuthentication::CredentialOf(const std::string& name) const
{
    const int index = Parameters.FindName(name);
    if (index < 0) {
        return {};
    }
    const std::string& line = Parameters.Get(index);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return {};
    }
    const std::string& separator = Parameters.PairSeparator;
    if (line.compare(colon, separator.size(), separator) == 0) {
        return line.substr(colon + separator.size());
    }
    return line.substr(colon + 1);
}

void TIdAuthentication::TakeChallenge(const TStringList& list)
{
    if (!challengeLines_) {
        challengeLines_ = std::make_unique<TIdHeaderList>();
    }
    challengeLines_->Assign(list);
}

std::string TIdAuthentication::ChallengeFor(const std::string& name) const
{
    if (!challengeLines_) {
        return {};
    }
    for (int i = 0; i < challengeLines_->Count(); ++i) {
        const std::string& line = challengeLines_->Get(i);
        if (line.compare(0, name.size(), name) == 0) {
            return line;
        }
    }
    return {};
}

// ---- TIdBasicAuthentication ----

TIdBasicAuthentication::TIdBasicAuthentication()
{
    StepIndex = 0;
}

TIdAuthDecision TIdBasicAuthentication::DecideNext()
{
    std::string rest = ChallengeFor("Basic");
    CutToken(rest, " ", true, true); // the scheme word
    while (!rest.empty()) {
        std::string piece = CutToken(rest, ", ", true, true);
        // Blanks before a parameter (RFC 7230 section 7, OWS) would turn its line into a
        // continuation of the line before it.
        piece.erase(0, piece.find_first_not_of(" \t"));
        if (const std::size_t eq = piece.find('='); eq != std::string::npos) {
            piece.replace(eq, 1, Parameters.PairSeparator);
        }
        const int index = Parameters.Add(piece);
        // The credentials come from the caller only, never from the server's challenge.
        const std::string name = Parameters.NameOfLine(index);
        if (SameText(name, "username") || SameText(name, "password")) {
            Parameters.Delete(index);
        }
    }

    // RFC 7235 section 2.1: the realm is a token or a quoted string.
    Realm = StripQuotes(Parameters.ValueOf("realm"));

    switch (StepIndex) {
    case 0:
        return Username().empty() ? adAskCaller : adSendRequest;
    case 1:
        return adGiveUp;
    default:
        return adSendRequest;
    }
}

std::string TIdBasicAuthentication::AuthorizationValue()
{
    return "Basic " + TIdEncoderMIME::EncodeOnce(Username() + ":" + Password());
}

// ---- Scheme registry ----

namespace {

// What the registry keeps for one scheme name.
class TAuthListObject : public TObject
{
public:
    explicit TAuthListObject(TIdAuthenticationClass authClass) : AuthClass(authClass) {}
    TIdAuthenticationClass AuthClass;
};

struct TSchemeRegistry
{
    TSchemeRegistry();

    std::mutex Lock;
    TStringList Schemes{true}; // owns its TAuthListObject entries; names compare without case
};

void AddScheme(TSchemeRegistry& registry, const std::string& name,
               TIdAuthenticationClass schemeClass)
{
    const int index = registry.Schemes.IndexOf(name);
    if (index >= 0) {
        const auto* entry = static_cast<const TAuthListObject*>(registry.Schemes.Objects(index));
        throw EIdAlreadyRegisteredAuthenticationMethod(RSAuthMethodAlreadyRegistered,
                                                       {entry->AuthClass.ClassName()});
    }
    auto entry = std::make_unique<TAuthListObject>(schemeClass);
    registry.Schemes.AddObject(name, entry.get());
    entry.release(); // owned by the list now
}

TSchemeRegistry::TSchemeRegistry()
{
    AddScheme(*this, "Basic", TIdAuthenticationClass::Of<TIdBasicAuthentication>());
}

// Made on first use with "Basic" in it, so that no start-up order can miss the scheme.
TSchemeRegistry& SchemeRegistry()
{
    static TSchemeRegistry registry;
    return registry;
}

// The registry exists from program start on.
[[maybe_unused]] const bool registryMadeAtStart = (SchemeRegistry(), true);

} // namespace

void RegisterAuthScheme(const std::string& name, TIdAuthenticationClass schemeClass)
{
    TSchemeRegistry& registry = SchemeRegistry();
    const std::lock_guard<std::mutex> guard(registry.Lock);
    AddScheme(registry, name, schemeClass);
}

TIdAuthenticationClass FindAuthScheme(const std::string& name)
{
    TSchemeRegistry& registry = SchemeRegistry();
    const std::lock_guard<std::mutex> guard(registry.Lock);
    const int index = registry.Schemes.IndexOf(name);
    if (index < 0) {
        return {};
    }
    return static_cast<const TAuthListObject*>(registry.Schemes.Objects(index))->AuthClass;
}

} // namespace hostrix
