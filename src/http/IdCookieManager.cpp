#include "http/IdCookieManager.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdURI.h"
#include "socket/IdStack.h"

#include <algorithm>
#include <vector>

namespace hostrix {

namespace {

constexpr std::size_t kMaxCookieSize = 4096;

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte order of the texts with ASCII letters folded to lower case.
bool LessNoCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(LowerAscii(x)) <
               static_cast<unsigned char>(LowerAscii(y));
    });
}

bool EndsWithNoCase(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

// Whether cookies filed under `domain` go to `host`: the host itself; for ".example.com" the
// hosts under it and "example.com"; for "server1" also the hosts under ".server1".
bool DomainMatches(const std::string& domain, const std::string& host)
{
    if (SameText(host, domain)) {
        return true;
    }
    // An address matches only itself (RFC 6265 section 5.1.3): "127.0.0.1" is no host under
    // ".0.0.1", nor "[::ffff:10.0.0.1]" one under ".0.0.1]".
    if (IsIPv4Text(host) || TIdStack::IsIPv6Address(TIdStack::WithoutBrackets(host))) {
        return false;
    }
    if (!domain.empty() && domain.front() == '.' &&
        (EndsWithNoCase(host, domain) || SameText(host, domain.substr(1)))) {
        return true;
    }
    return EndsWithNoCase(host, "." + domain);
}

// RFC 6265 section 5.1.4: the directory of a request path, without its last "/".
std::string DefaultCookiePath(const std::string& requestPath)
{
    if (requestPath.empty() || requestPath.front() != '/') {
        return "/";
    }
    const std::size_t last = requestPath.rfind('/');
    return last == 0 ? std::string("/") : requestPath.substr(0, last);
}

// RFC 6265 section 5.1.4: the same path, or one below the cookie's at a "/" boundary.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath)
{
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) {
        return false;
    }
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

} // namespace

TIdCookieManager::TIdCookieManager(TComponent* AOwner, TOnManagerEvent onCreate)
    : TIdBaseComponent(AOwner), OnCreate(std::move(onCreate)),
      store_(std::make_unique<TIdCookies>())
{
    FireCreate();
}

TIdCookieManager::~TIdCookieManager()
{
    try {
        PurgeExpired();
    } catch (const EIdException&) {
        // Without the local time offset nothing can be judged expired; all go below anyway.
    }
    FireDestroy();
    store_.reset();
}

void TIdCookieManager::FireCreate()
{
    if (OnCreate) {
        OnCreate(this, store_.get());
    }
}

void TIdCookieManager::FireDestroy()
{
    if (OnDestroy) {
        OnDestroy(this, store_.get());
    }
}

bool TIdCookieManager::FireNewCookie(TIdCookieRFC2109* cookie)
{
    bool accept = true;
    if (OnNewCookie) {
        OnNewCookie(this, cookie, accept);
    }
    return accept;
}

void TIdCookieManager::AddServerCookie(const std::string& text, const std::string& host,
                                       const std::string& requestPath)
{
    AdmitCookie(store_->NewRfc2109Cookie(), text, host, requestPath);
}

void TIdCookieManager::AddServerCookie2(const std::string& text, const std::string& host,
                                        const std::string& requestPath)
{
    AdmitCookie(store_->NewRfc2965Cookie(), text, host, requestPath);
}

void TIdCookieManager::AdmitCookie(TIdCookieRFC2109* cookie, const std::string& text,
                                   const std::string& host, const std::string& requestPath)
{
    // RFC 6265 section 6.1: a cookie (name, value and attributes) is kept up to 4096 bytes;
    // a greater one is refused whole rather than cut.
    if (text.size() > kMaxCookieSize) {
        store_->Delete(cookie);
        return;
    }
    try {
        cookie->LoadFromHeaderValue(text);
        if (cookie->CookieDomain.empty()) {
            cookie->CookieDomain = host;
        }
        // RFC 6265 section 5.2.4: a path that is absent or not absolute is the default one.
        if (cookie->CookiePath.empty() || cookie->CookiePath.front() != '/') {
            cookie->CookiePath = DefaultCookiePath(requestPath);
        }
        if (cookie->AcceptableFrom(host) && FireNewCookie(cookie)) {
            store_->InsertCookie(cookie); // files it, or frees it after an older one took it
            return;
        }
    } catch (...) {
        // A cookie that failed to parse would otherwise stay in the store, unfiled, for the
        // life of the manager. InsertCookie fails only before it files or frees the cookie.
        store_->Delete(cookie);
        throw;
    }
    store_->Delete(cookie);
}

std::string TIdCookieManager::CookieHeaderFor(const TIdURI& url, bool secure)
{
    PurgeExpired();

    struct Chosen
    {
        std::string path;
        const TIdCookieRFC2109* cookie;
    };
    // Sorted by path without regard to case; a path equal to chosen ones goes before them.
    std::vector<Chosen> chosen;

    const std::string requestPath =
        url.Path.empty() && url.FileName.empty() ? std::string(1, '/') : url.Path + url.FileName;
    std::string result;
    TIdDomainIndexLock lock(*store_, iaRead);
    const TIdCookieList& index = lock.Index();
    for (int d = 0; d < index.Count(); ++d) {
        const TIdCookieList* cookies = index.DomainListAt(d);
        if (cookies->Count() == 0 || !DomainMatches(index[d], url.Host)) {
            continue;
        }
        for (int c = cookies->Count() - 1; c >= 0; --c) {
            const TIdCookieRFC2109* cookie = cookies->CookieAt(c);
            if (cookie == nullptr || cookie->CookiePath.empty() ||
                !PathMatches(requestPath, cookie->CookiePath) || (cookie->SecureOnly && !secure) ||
                cookie->CookieValue.empty()) {
                continue;
            }
            const auto at = std::lower_bound(chosen.begin(), chosen.end(), cookie->CookiePath,
                                             [](const Chosen& entry, const std::string& path) {
                                                 return LessNoCase(entry.path, path);
                                             });
            chosen.insert(at, Chosen{cookie->CookiePath, cookie});
        }
    }
    for (auto entry = chosen.rbegin(); entry != chosen.rend(); ++entry) {
        if (!result.empty()) {
            result += "; ";
        }
        result += entry->cookie->CookieName + "=" + entry->cookie->CookieValue;
    }
    return result;
}

void TIdCookieManager::PurgeExpired()
{
    TIdDomainIndexLock lock(*store_, iaWrite);
    const TIdCookieList& index = lock.Index();
    const TDateTime now = Now();
    for (int d = 0; d < index.Count(); ++d) {
        const TIdCookieList* cookies = index.DomainListAt(d);
        for (int c = cookies->Count() - 1; c >= 0; --c) {
            TIdCookieRFC2109* cookie = cookies->CookieAt(c);
            if (cookie != nullptr && cookie->ExpiredAt(now)) {
                store_->Delete(cookie); // also removes line c
            }
        }
    }
}

} // namespace hostrix
