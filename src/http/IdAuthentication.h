/// @file
/// Authentication schemes that answer an HTTP challenge (RFC 7235) with an "Authorization" or
/// "Proxy-Authorization" value, and the process-wide registry of schemes by name.
#pragma once

#include "../core/StringList.h"
#include "IdHeaderList.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hostrix {

enum TIdAuthDecision
{
    adAskCaller,   ///< the caller must supply credentials
    adSendRequest, ///< send the request again with the scheme's value
    adGiveUp,      ///< authentication failed
};

class TIdAuthentication : public TObject
{
public:
    TIdAuthentication();
    ~TIdAuthentication() override;

    TIdAuthentication(const TIdAuthentication&) = delete;
    TIdAuthentication& operator=(const TIdAuthentication&) = delete;

    /// The next step of the exchange: DecideNext.
    TIdAuthDecision NextStep() { return DecideNext(); }

    virtual TIdAuthDecision DecideNext() = 0;
    virtual std::int32_t StepCount() const { return 0; }
    /// Set the "Password" and "Username" lines of Parameters; an empty text removes the line.
    virtual void AssignPassword(const std::string& text);
    virtual void AssignUsername(const std::string& text);
    virtual void Restart() {}
    /// The value of the "Authorization" header for the current parameters.
    virtual std::string AuthorizationValue() = 0;
    virtual bool KeepsConnection() const = 0;

    /// The value of the "Username" and "Password" lines exactly as assigned, outer blanks
    /// included; empty when there is no such line.
    std::string Username() const { return CredentialOf("username"); }
    void SetUsername(const std::string& text) { AssignUsername(text); }
    std::string Password() const { return CredentialOf("password"); }
    void SetPassword(const std::string& text) { AssignPassword(text); }

    /// Replaces ChallengeLines by a copy of the lines of `list`.
    void TakeChallenge(const TStringList& list);
    /// The first challenge line that begins with `name` (compared exactly), whole; empty when
    /// there is none.
    std::string ChallengeFor(const std::string& name) const;
    /// The challenge lines, or null before the first TakeChallenge.
    const TIdHeaderList* ChallengeLines() const { return challengeLines_.get(); }

    std::int32_t StepIndex = 0;
    /// "Username", "Password", the "Authorization" line that the client stores, and the
    /// parameters read from the challenge. Long lines are not folded here: folding and
    /// joining again would change a credential.
    TIdHeaderList Parameters;

private:
    std::string CredentialOf(const std::string& name) const;

    std::unique_ptr<TIdHeaderList> challengeLines_;
};

/// Basic authentication (RFC 7617): "Basic " and the base64 form of user name, ":" and
/// password.
class TIdBasicAuthentication : public TIdAuthentication
{
public:
    TIdBasicAuthentication();

    static constexpr const char* ClassName = "TIdBasicAuthentication";

    /// Reads the parameters of the "Basic" challenge into Parameters and Realm, then decides
    /// by StepIndex: at 0 send the request when a user name is set, else ask the caller; at 1
    /// give up; otherwise send.
    TIdAuthDecision DecideNext() override;
    std::int32_t StepCount() const override { return 1; }
    void Restart() override { StepIndex = 0; }
    std::string AuthorizationValue() override;
    bool KeepsConnection() const override { return false; }

    /// The realm of the last challenge, without its enclosing double quotes.
    std::string Realm;
};

/// A reference to a scheme class: its name and a way to make an instance. An empty reference
/// stands for no class.
class TIdAuthenticationClass
{
public:
    TIdAuthenticationClass() = default;

    /// The reference to scheme class T (which gives a static ClassName).
    template <class T> static TIdAuthenticationClass Of()
    {
        static const Info info{
            T::ClassName, [] { return std::unique_ptr<TIdAuthentication>(std::make_unique<T>()); }};
        return TIdAuthenticationClass(&info);
    }

    explicit operator bool() const { return info_ != nullptr; }
    bool operator==(const TIdAuthenticationClass& other) const = default;

    /// The class name; empty for no class.
    std::string ClassName() const { return info_ != nullptr ? info_->className : ""; }
    /// A new instance of the class; null for no class.
    std::unique_ptr<TIdAuthentication> Create() const
    {
        return info_ != nullptr ? info_->create() : nullptr;
    }

private:
    struct Info
    {
        const char* className;
        std::unique_ptr<TIdAuthentication> (*create)();
    };

    explicit TIdAuthenticationClass(const Info* info) : info_(info) {}

    const Info* info_ = nullptr;
};

/// Adds a scheme to the process-wide registry. Raises EIdAlreadyRegisteredAuthenticationMethod,
/// naming the class already registered, when `name` is registered (compared without regard to
/// case); the registry is then unchanged. "Basic" is registered when the program starts.
void RegisterAuthScheme(const std::string& name, TIdAuthenticationClass schemeClass);

/// The class registered under `name` (compared without regard to case), or an empty reference.
TIdAuthenticationClass FindAuthScheme(const std::string& name);

} // namespace hostrix
