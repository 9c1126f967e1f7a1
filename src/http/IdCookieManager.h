/// @file
/// The HTTP client's cookie store: files the cookies of "Set-cookie" and "Set-cookie2" values
/// and gives the "Cookie" value for a request.
#pragma once

#include "../core/IdBaseComponent.h"
#include "IdCookie.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hostrix {

class TIdCookieManager;
class TIdURI;

using TOnManagerEvent =
    std::function<void(TIdCookieManager* ASender, TIdCookies* ACookieCollection)>;
/// VAccept is true on entry; a handler that leaves it false keeps the cookie out.
using TOnNewCookieEvent =
    std::function<void(TIdCookieManager* ASender, TIdCookieRFC2109* ACookie, bool& VAccept)>;

/// A line of a cookie file that was not taken: its number (from 1) and why. Cookies that the
/// store's bounds dropped are told once for each full domain (and once for the whole store),
/// at the first such line, with their number in Count.
struct TIdCookieFileProblem
{
    int Line = 0;
    std::string Reason;
    int Count = 1; ///< the lines this entry stands for
};

/// Cookies live in memory for the life of the manager, or move through cookie files in the
/// Netscape format that curl and browsers' exports use. Every operation may be called from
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
    /// that holds a control byte, or fails to parse, is refused and leaves the store as it
    /// was; an OnNewCookie handler that raises passes its exception on.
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

    // --- Cookie files: the Netscape format of curl's -b and -c. One cookie a line, seven
    // fields separated by tabs: domain, "TRUE" when the cookie also goes to the hosts under
    // the domain, path, "TRUE" for a secure cookie, expiry in seconds since 1970 (0: a
    // session cookie), name, value. A domain prefixed "#HttpOnly_" marks an HttpOnly cookie;
    // other lines starting with "#", and blank lines, are comments.

    /// Files the cookies of a cookie file's text, as they stand (no host check, no
    /// OnNewCookie); a cookie of a domain, name and path already filed takes its place. Lines
    /// that are no cookie (a field with a control byte included) are skipped and given back,
    /// and so are cookies that the store's bounds dropped; cookies already expired are dropped
    /// quietly. An expiry is kept as written, also past the year 9999.
    std::vector<TIdCookieFileProblem> LoadCookieText(const std::string& AText);
    /// The same from a file. Raises EIdCookieFileError when the file cannot be read.
    std::vector<TIdCookieFileProblem> LoadCookieFile(const std::string& AFileName);
    /// The text of a cookie file with every cookie that has not expired, domains in the order
    /// first filed and their cookies oldest first. A cookie whose fields hold a tab or a
    /// control byte would break its line, or be refused when it is read, and is left out.
    std::string CookieFileText();
    /// Writes CookieFileText() to `AFileName` with mode 0600, atomically: into a new file
    /// beside it, then renamed over it, so that a reader never sees half a file. Raises
    /// EIdCookieFileError when that fails; the old file then stays as it was.
    void SaveCookieFile(const std::string& AFileName);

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
