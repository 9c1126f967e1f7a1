#include "http/IdCookieManager.h"

#include "core/DateTime.h"
#include "core/Files.h"
#include "core/Format.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdURI.h"
#include "socket/IdStack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace hostrix {

namespace {

constexpr std::size_t kMaxCookieSize = 4096;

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
    if (text.size() > kMaxCookieSize || HoldsCookieControlByte(text)) {
        store_->Delete(cookie);
        return;
    }
    try {
        try {
            cookie->LoadFromHeaderValue(text);
        } catch (const EIdException&) {
            // A value that does not parse (a "Port" list that is no list of numbers, RFC 2965
            // section 3.3.2) is refused like any cookie its host may not set; the reply that
            // carried it is read as usual.
            store_->Delete(cookie);
            return;
        }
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
                cookie->CookieValue.empty() || HoldsCookieControlByte(cookie->CookieName) ||
                HoldsCookieControlByte(cookie->CookieValue)) {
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

// --- Cookie files

namespace {

constexpr const char* kHttpOnlyPrefix = "#HttpOnly_";

// Splits a line at its tabs.
std::vector<std::string> TabFields(const std::string& ALine)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = ALine.find('\t', from);
        fields.push_back(ALine.substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) {
            return fields;
        }
        from = tab + 1;
    }
}

// "TRUE" or "FALSE" in any case.
bool ReadFlag(const std::string& AText, bool& AValue)
{
    if (SameText(AText, "TRUE")) {
        AValue = true;
        return true;
    }
    if (SameText(AText, "FALSE")) {
        AValue = false;
        return true;
    }
    return false;
}

// A non-negative decimal number of seconds, of any length. `ASeconds` gets its value, or
// INT64_MAX for one beyond what 64 bits hold.
bool ReadExpiry(const std::string& AText, std::int64_t& ASeconds)
{
    if (AText.empty() || AText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::size_t first = std::min(AText.find_first_not_of('0'), AText.size());
    ASeconds = AText.size() - first > 18 ? INT64_MAX : std::stoll(AText);
    return true;
}

// A tab would break the line of a cookie file; a control byte is refused when it is read.
bool UnfitForFile(const std::string& AText)
{
    return AText.find('\t') != std::string::npos || HoldsCookieControlByte(AText);
}

// A domain that a line of a cookie file can hold: a blank, ";" or "," would make the line
// no cookie, and a "#" in front a comment.
bool FileDomainValid(const std::string& ADomain)
{
    return !ADomain.empty() && ADomain != "." && ADomain.front() != '#' &&
           ADomain.find_first_of(" ;,") == std::string::npos;
}

// Domain, name (both without regard to case) and path: what tells one filed cookie.
std::string CookieKey(const std::string& ADomain, const std::string& AName,
                      const std::string& APath)
{
    return LowerCase(ADomain) + '\t' + LowerCase(AName) + '\t' + APath;
}

[[noreturn]] void RaiseFileError(const char* AFormat, const std::string& AFileName, int AError)
{
    throw EIdCookieFileError(AFormat, {AFileName, std::string(std::strerror(AError))});
}

} // namespace

std::vector<TIdCookieFileProblem> TIdCookieManager::LoadCookieText(const std::string& AText)
{
    std::vector<TIdCookieFileProblem> problems;
    // The line each cookie of this text came from, so that one the bounds drop is told.
    std::map<std::string, int> lineOf;
    struct TDroppedLines
    {
        int first = 0;
        int count = 0;
        std::string domain;
    };
    // By the bound that dropped them: each full domain, and the store as a whole.
    std::map<std::pair<bool, std::string>, TDroppedLines> dropped;
    const std::int64_t now = std::time(nullptr);
    std::size_t from = 0;
    for (int number = 1; from < AText.size(); ++number) {
        const std::size_t end = std::min(AText.find('\n', from), AText.size());
        std::string line = AText.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        bool httpOnly = false;
        if (line.rfind(kHttpOnlyPrefix, 0) == 0) {
            line.erase(0, std::strlen(kHttpOnlyPrefix));
            httpOnly = true;
        } else if (Trim(line).empty() || line.front() == '#') {
            continue;
        }
        const auto skip = [&](const char* AReason) { problems.push_back({number, AReason}); };
        std::vector<std::string> fields = TabFields(line);
        // A cookie with an empty value may come without its last tab.
        if (fields.size() == 6) {
            fields.emplace_back();
        }
        if (fields.size() != 7) {
            skip("not seven tab-separated fields");
            continue;
        }
        std::string domain = fields[0];
        bool subdomains = false;
        bool secure = false;
        std::int64_t expiry = 0;
        if (domain.empty() || domain.find_first_of(" ;,") != std::string::npos) {
            skip("no valid domain");
            continue;
        }
        if (!ReadFlag(fields[1], subdomains) || !ReadFlag(fields[3], secure)) {
            skip("a flag is neither TRUE nor FALSE");
            continue;
        }
        if (fields[2].empty() || fields[2].front() != '/') {
            skip("the path does not begin with /");
            continue;
        }
        if (!ReadExpiry(fields[4], expiry)) {
            skip("the expiry is no number of seconds");
            continue;
        }
        if (fields[5].empty()) {
            skip("the cookie has no name");
            continue;
        }
        if (fields[5].size() + fields[6].size() > kMaxCookieSize) {
            skip("the cookie is larger than 4096 bytes");
            continue;
        }
        if (std::any_of(fields.begin(), fields.end(), HoldsCookieControlByte)) {
            skip("a field holds a control byte");
            continue;
        }
        if (expiry != 0 && expiry <= now) {
            continue; // expired: nothing to file
        }
        // Cookies filed under ".example.com" go to example.com and the hosts under it; a
        // domain without the dot is the one host that set it.
        if (domain.front() == '.') {
            domain.erase(0, 1);
        }
        if (domain.empty()) {
            skip("no valid domain");
            continue;
        }
        TIdCookieRFC2109* cookie = store_->NewRfc2109Cookie();
        try {
            cookie->CookieDomain = subdomains ? "." + domain : domain;
            cookie->CookiePath = fields[2];
            cookie->SecureOnly = secure;
            cookie->HttpOnly = httpOnly;
            cookie->CookieName = fields[5];
            cookie->CookieValue = fields[6];
            cookie->Spec = csNetscape;
            if (expiry != 0) {
                // An Internet date holds years up to 9999; a later expiry is kept in
                // ExpirySeconds alone.
                constexpr std::int64_t kFirstSecondOf10000 = 253402300800;
                if (expiry < kFirstSecondOf10000) {
                    cookie->AssignExpires(
                        FormatUtc(static_cast<std::time_t>(expiry), "%a, %d %b %Y %H:%M:%S GMT"));
                }
                cookie->ExpirySeconds = fields[4];
            }
            lineOf[CookieKey(cookie->CookieDomain, cookie->CookieName, cookie->CookiePath)] =
                number;
            for (const TIdDroppedCookie& gone : store_->InsertCookie(cookie)) {
                const auto line = lineOf.find(CookieKey(gone.Domain, gone.Name, gone.Path));
                if (line == lineOf.end()) {
                    continue; // a cookie the store held before this text
                }
                TDroppedLines& lines =
                    dropped[{gone.DomainFull, gone.DomainFull ? LowerCase(gone.Domain) : ""}];
                lines.first = lines.count == 0 ? line->second : std::min(lines.first, line->second);
                lines.domain = gone.Domain;
                ++lines.count;
                lineOf.erase(line);
            }
        } catch (...) {
            store_->Delete(cookie);
            throw;
        }
    }
    for (const auto& [bound, lines] : dropped) {
        const std::string domain =
            lines.domain.front() == '.' ? lines.domain.substr(1) : lines.domain;
        problems.push_back(
            {lines.first,
             bound.first ? Format("one of %d cookies of %s dropped: the store keeps the newest %d "
                                  "of a domain",
                                  {lines.count, domain, TIdCookies::MaxCookiesPerDomain})
                         : Format("one of %d cookies dropped: the store keeps the newest %d",
                                  {lines.count, TIdCookies::MaxCookies}),
             lines.count});
    }
    std::stable_sort(problems.begin(), problems.end(),
                     [](const TIdCookieFileProblem& a, const TIdCookieFileProblem& b) {
                         return a.Line < b.Line;
                     });
    return problems;
}

std::vector<TIdCookieFileProblem> TIdCookieManager::LoadCookieFile(const std::string& AFileName)
{
    std::string text;
    if (const int error = ReadWholeFile(AFileName, text); error != 0) {
        RaiseFileError(RSCookieFileUnreadable, AFileName, error);
    }
    return LoadCookieText(text);
}

std::string TIdCookieManager::CookieFileText()
{
    PurgeExpired();
    std::string text = "# Netscape HTTP Cookie File\n"
                       "# Written by Hostrix in the cookie file format of curl.\n\n";
    std::int64_t offset = 0;
    try {
        offset = DateTimeToUnix(LocalUtcOffset() + UnixToDateTime(0));
    } catch (const EIdException&) {
        // Without the local offset a date is taken as UTC.
    }
    TIdDomainIndexLock lock(*store_, iaRead);
    const TIdCookieList& index = lock.Index();
    for (int d = 0; d < index.Count(); ++d) {
        const TIdCookieList* cookies = index.DomainListAt(d);
        for (int c = 0; c < cookies->Count(); ++c) {
            const TIdCookieRFC2109* cookie = cookies->CookieAt(c);
            if (cookie == nullptr || cookie->CookieName.empty() ||
                !FileDomainValid(cookie->CookieDomain) || UnfitForFile(cookie->CookieDomain) ||
                UnfitForFile(cookie->CookiePath) || UnfitForFile(cookie->CookieName) ||
                UnfitForFile(cookie->CookieValue)) {
                continue;
            }
            std::string expiry = "0";
            if (!cookie->ExpirySeconds.empty()) {
                expiry = cookie->ExpirySeconds; // as the file it came from wrote it
            } else if (!cookie->ExpiresText.empty()) {
                // ParseInternetDate gives local time; the file holds UTC seconds.
                const std::int64_t seconds =
                    DateTimeToUnix(ParseInternetDate(cookie->ExpiresText)) - offset;
                if (seconds <= 0) {
                    continue;
                }
                expiry = std::to_string(seconds);
            }
            const bool subdomains = cookie->CookieDomain.front() == '.';
            text += cookie->HttpOnly ? kHttpOnlyPrefix : "";
            text += cookie->CookieDomain;
            text += subdomains ? "\tTRUE\t" : "\tFALSE\t";
            text += cookie->CookiePath.empty() ? std::string("/") : cookie->CookiePath;
            text += cookie->SecureOnly ? "\tTRUE\t" : "\tFALSE\t";
            text += expiry + "\t" + cookie->CookieName + "\t" + cookie->CookieValue + "\n";
        }
    }
    return text;
}

void TIdCookieManager::SaveCookieFile(const std::string& AFileName)
{
    int error = 0;
    if (!WriteFileAtomically(AFileName, CookieFileText(), faOwnerOnly, &error).empty()) {
        RaiseFileError(RSCookieFileUnwritable, AFileName, error);
    }
}

} // namespace hostrix
