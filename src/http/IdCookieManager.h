/// @file
/// The HTTP client's cookie store: files the cookies of "Set-cookie" and "Set-cookie2" values
/// and gives the "Cookie" value for a request.
#pragma once

#include "../core/IdBaseComponent.h"
#include "IdCookie.h"

#include <functional>
#include <memory>
#include <string>

namespace hostrix {

class TIdCookieManager;
class TIdURI;

using TOnManagerEvent =
    std::function<void(TIdCookieManager* ASender, TIdCookies* ACookieCollection)>;
/// VAccept is true on entry; a handler that leaves it false keeps the cookie out.
using TOnNewCookieEvent =
    std::function<void(TIdCookieManager* ASender, TIdCookieRFC2109* ACookie, bool& VAccept)>;

/// Cookies live in memory for the life of the manager. Every operation may be called from
/// several threads at once; events run on the calling thread.
class TIdCookieManager : public TIdBaseComponent
{
public:
    /// `onCreate` becomes OnCreate before it is raised at the end of construction.
    explicit TIdCookieManager(TComponent* AOwner = nullptr, TOnManagerEvent onCreate = {});
    /// Drops the expired cookies, raises OnDestroy, then frees every cookie.
    ~TIdCookieManager() override;

    TOnManagerEvent OnCreate;
    TOnManagerEvent OnDestroy;
    /// Raised for each new cookie that its host may set, before it is filed.
    TOnNewCookieEvent OnNewCookie;

    /// A "Set-cookie" value received from `host` in reply to a request for `requestPath`
    /// (the path of its URL, without the query). A cookie without a path attribute, or with
    /// one that does not begin with "/", gets the directory of `requestPath` as its path
    /// (RFC 6265 section 5.1.4: "/d1/page" gives "/d1"; "" and "/page" give "/"). A value
    /// that fails to parse raises its exception and leaves the store as it was.
    void AddServerCookie(const std::string& text, const std::string& host,
                         const std::string& requestPath = "");
    /// A "Set-cookie2" value received from `host`, the path defaulted in the same way.
    void AddServerCookie2(const std::string& text, const std::string& host,
                          const std::string& requestPath = "");

    /// The "Cookie" value for a request to the Host of `url` and its path (Path and
    /// FileName); `secure` tells whether the connection runs over TLS. A cookie goes to its
    /// own path and below it, a path matching only at a "/" boundary (RFC 6265 section
    /// 5.1.4: "/d1" goes to "/d1", "/d1/" and "/d1/x", not to "/d1x"). Expired cookies are
    /// dropped first. Cookies of a greater
    /// path come first (a path sorts after the paths it extends); among equal paths the
    /// domains keep the order they were first filed in, and within a domain the most recently
    /// filed name comes first. Empty when no cookie applies.
    std::string CookieHeaderFor(const TIdURI& url, bool secure);

    /// Frees every filed cookie whose expiry date has passed.
    void PurgeExpired();

    TIdCookies& CookieCollection() { return *store_; }

protected:
    virtual void FireCreate();
    virtual void FireDestroy();
    /// What the OnNewCookie handler decided; true without one.
    virtual bool FireNewCookie(TIdCookieRFC2109* cookie);

    /// Parses `text` into `cookie` (an unfiled item of the store), defaults its domain to
    /// `host` and its path to the directory of `requestPath`, and files it when `host` may
    /// set it and OnNewCookie accepts it; otherwise, and when anything fails, the cookie is
    /// freed.
    void AdmitCookie(TIdCookieRFC2109* cookie, const std::string& text, const std::string& host,
                     const std::string& requestPath);

private:
    std::unique_ptr<TIdCookies> store_;
};

} // namespace hostrix
