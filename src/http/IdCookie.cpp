#include "http/IdCookie.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "socket/IdStack.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hostrix {

namespace {

// A "." inside the domain, neither its first nor its last character (RFC 2109 section
// 4.3.2, RFC 2965 section 3.3.2).
bool HasEmbeddedDot(const std::string& domain)
{
    const std::size_t dot = domain.find('.', 1);
    return dot != std::string::npos && dot + 1 < domain.size();
}

} // namespace

std::string AppendAttribute(const std::string& name, const std::string& value,
                            const std::string& text)
{
    if (value.empty()) {
        return text;
    }
    std::string result = text;
    if (!result.empty()) {
        result += "; ";
    }
    result += name;
    result += '=';
    result += value;
    return result;
}

bool HoldsCookieControlByte(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

std::string AppendFlag(const std::string& flag, const std::string& text)
{
    std::string result = text;
    if (!result.empty()) {
        result += "; ";
    }
    result += flag;
    return result;
}

// --- TIdNetscapeCookie

TIdNetscapeCookie::~TIdNetscapeCookie()
{
    if (collection_ != nullptr) {
        collection_->Unfile(*this);
    }
}

bool TIdNetscapeCookie::ExpiredAt(TDateTime now) const
{
    if (!ExpirySeconds.empty()) {
        // More than 18 digits is later than any clock reads; local time, as `now`.
        const std::size_t digits =
            ExpirySeconds.size() -
            std::min(ExpirySeconds.size(), ExpirySeconds.find_first_not_of('0'));
        return digits <= 18 && now > UnixToDateTime(std::stoll(ExpirySeconds)) + LocalUtcOffset();
    }
    return !ExpiresText.empty() && now > ParseInternetDate(ExpiresText);
}

void TIdNetscapeCookie::LoadFromHeaderValue(const std::string& text)
{
    if (text == SourceText) {
        return;
    }
    SourceText = text;

    TStringList lines;
    std::string rest = text;
    while (rest.find(';') != std::string::npos) {
        lines.Add(Trim(CutToken(rest, ";", true, true)));
        if (rest.find(';') == std::string::npos && !rest.empty()) {
            lines.Add(Trim(rest));
        }
    }
    if (lines.Count() == 0) {
        lines.SetText(text);
    }

    // A text with no line at all (empty, or starting with NUL) gives a cookie without name.
    CookieName.clear();
    CookieValue.clear();
    if (lines.Count() > 0) {
        CookieName = lines.Names(0);
        CookieValue = lines.Values(CookieName);
        lines.Delete(0);
    }

    for (int i = 0; i < lines.Count(); ++i) {
        if (lines[i].find('=') != std::string::npos) {
            const std::string name = lines.Names(i);
            lines.Put(i, UpperCase(name) + "=" + lines.Values(name));
        } else {
            lines.Put(i, UpperCase(lines[i]));
        }
    }
    ApplyAttributes(lines);
}

std::string TIdNetscapeCookie::ServerForm() const
{
    std::string text = AppendAttribute(CookieName, CookieValue, std::string());
    text = AppendAttribute("path", CookiePath, text);
    if (Spec == csNetscape) {
        text = AppendAttribute("expires", ExpiresText, text);
    }
    text = AppendAttribute("domain", CookieDomain, text);
    if (SecureOnly) {
        text = AppendFlag("secure", text);
    }
    return text;
}

void TIdNetscapeCookie::AssignExpires(const std::string& text)
{
    ExpiresText = text;
    ExpirySeconds.clear();
}

std::string TIdNetscapeCookie::ClientForm() const
{
    return CookieName + "=" + CookieValue;
}

void TIdNetscapeCookie::ApplyAttributes(const TStringList& attributes)
{
    CookiePath = StripQuotes(attributes.Values("PATH"));
    AssignExpires(attributes.Values("EXPIRES"));
    CookieDomain = attributes.Values("DOMAIN");
    SecureOnly = attributes.IndexOf("SECURE") >= 0;
    HttpOnly = attributes.IndexOf("HTTPONLY") >= 0;
}

bool TIdNetscapeCookie::AcceptableFrom(const std::string& host) const
{
    if (IsIPv4Text(host)) {
        return CookieDomain == host;
    }
    // An IPv6 host, like an IPv4 one, has no domain above it (RFC 6265 section 5.1.3).
    if (TIdStack::IsIPv6Address(TIdStack::WithoutBrackets(host))) {
        return SameText(CookieDomain, host);
    }
    // A domain wider than the host must still name a domain of its own: ".com" set by
    // "example.com" would reach every host under "com".
    if (IsPlainHostName(host)) {
        if (IsPlainHostName(CookieDomain)) {
            return CookieDomain == host;
        }
        return CookieDomain == DomainOfHost(host) && HasEmbeddedDot(CookieDomain);
    }
    return SameText(CookieDomain, DomainOfHost(host)) && HasEmbeddedDot(CookieDomain);
}

void TIdNetscapeCookie::Assign(const TObject& source)
{
    const auto* cookie = dynamic_cast<const TIdCookieRFC2109*>(&source);
    if (cookie != nullptr && cookie != this) {
        CopyFields(*cookie);
    }
}

// Field by field rather than through the server form, which would lose the name of a cookie
// with an empty value and the expiry of an RFC 2109 cookie (a cookie that a server deletes
// with a past date would stay alive).
void TIdNetscapeCookie::CopyFields(const TIdCookieRFC2109& source)
{
    SourceText = source.SourceText;
    CookieDomain = source.CookieDomain;
    ExpiresText = source.ExpiresText;
    CookieName = source.CookieName;
    CookiePath = source.CookiePath;
    SecureOnly = source.SecureOnly;
    CookieValue = source.CookieValue;
    Spec = source.Spec;
    HttpOnly = source.HttpOnly;
    ExpirySeconds = source.ExpirySeconds;
}

// --- TIdCookieRFC2109

std::string TIdCookieRFC2109::ServerForm() const
{
    std::string text = TIdNetscapeCookie::ServerForm();
    if (MaxAgeSeconds >= 0 && ExpiresText.empty()) {
        text = AppendAttribute("max-age", std::to_string(MaxAgeSeconds), text);
    }
    text = AppendAttribute("comment", CommentText, text);
    text = AppendAttribute("version", VersionText, text);
    return text;
}

void TIdCookieRFC2109::AssignExpires(const std::string& text)
{
    if (!text.empty()) {
        try {
            const double seconds = (ParseInternetDate(text) - Now()) * SecsPerDay;
            if (std::isfinite(seconds)) {
                MaxAgeSeconds = static_cast<std::int64_t>(std::trunc(seconds));
            }
        } catch (const EIdException&) {
            // No local time offset: the age stays as it was.
        }
    }
    TIdNetscapeCookie::AssignExpires(text);
}

void TIdCookieRFC2109::ApplyAttributes(const TStringList& attributes)
{
    TIdNetscapeCookie::ApplyAttributes(attributes);
    std::int32_t maxAge = 0;
    MaxAgeSeconds = TryStrToInt(attributes.Values("MAX-AGE"), maxAge) ? maxAge : -1;
    VersionText = attributes.Values("VERSION");
    CommentText = attributes.Values("COMMENT");
    if (ExpiresText.empty()) {
        Spec = csNetscape;
        if (MaxAgeSeconds >= 0) {
            const TDateTime expires =
                Now() + static_cast<double>(MaxAgeSeconds) / static_cast<double>(SecsPerDay);
            AssignExpires(FormatInternetDate(expires, false));
        }
    }
}

void TIdCookieRFC2109::CopyFields(const TIdCookieRFC2109& source)
{
    TIdNetscapeCookie::CopyFields(source);
    MaxAgeSeconds = source.MaxAgeSeconds;
    VersionText = source.VersionText;
    CommentText = source.CommentText;
}

// --- TIdCookieRFC2965

void TIdCookieRFC2965::SetPortAt(int index, std::int32_t port)
{
    if (index < 0 || index > static_cast<int>(Ports.size())) {
        throw EIdException(RSListIndexOutOfRange);
    }
    if (index == static_cast<int>(Ports.size())) {
        Ports.push_back(port);
    } else {
        Ports[static_cast<std::size_t>(index)] = port;
    }
}

void TIdCookieRFC2965::ApplyAttributes(const TStringList& attributes)
{
    TIdCookieRFC2109::ApplyAttributes(attributes);
    CommentUrlText = attributes.Values("CommentURL");
    DiscardFlag = attributes.IndexOf("DISCARD") >= 0;

    // RFC 2965 section 3.2.2: Port="portlist", a comma-separated list in double quotes.
    const std::string ports = attributes.Values("Port");
    if (ports.empty()) {
        SetPortAt(0, 80);
        return;
    }
    if (ports.front() != '"' || ports.back() != '"') {
        return;
    }
    TStringList items;
    items.SetCommaText(ports.size() >= 2 ? ports.substr(1, ports.size() - 2) : std::string());
    if (items.Count() == 0) {
        SetPortAt(0, 80);
        return;
    }
    for (int i = 0; i < items.Count(); ++i) {
        SetPortAt(i, StrToInt(items[i]));
    }
}

void TIdCookieRFC2965::CopyFields(const TIdCookieRFC2109& source)
{
    TIdCookieRFC2109::CopyFields(source);
    if (const auto* other = dynamic_cast<const TIdCookieRFC2965*>(&source)) {
        CommentUrlText = other->CommentUrlText;
        DiscardFlag = other->DiscardFlag;
        Ports = other->Ports;
    } else {
        CommentUrlText.clear();
        DiscardFlag = false;
        Ports.clear();
    }
}

// --- TIdCookieList

TIdCookieRFC2109* TIdCookieList::CookieAt(int index) const
{
    return dynamic_cast<TIdCookieRFC2109*>(Objects(index));
}

TIdCookieList* TIdCookieList::DomainListAt(int index) const
{
    return dynamic_cast<TIdCookieList*>(Objects(index));
}

// --- TIdCookies

TIdCookies::TIdCookies() = default;

TIdCookies::~TIdCookies()
{
    while (!items_.empty()) {
        std::unique_ptr<TIdCookieRFC2109> doomed = std::move(items_.back());
        items_.pop_back();
        doomed.reset();
    }
}

template <class T> T* TIdCookies::NewCookie()
{
    auto cookie = std::make_unique<T>();
    T* made = cookie.get();
    TWriteLockGuard guard(IndexLock);
    items_.push_back(std::move(cookie));
    made->collection_ = this;
    return made;
}

TIdCookieRFC2109* TIdCookies::NewRfc2109Cookie()
{
    return NewCookie<TIdCookieRFC2109>();
}

TIdCookieRFC2965* TIdCookies::NewRfc2965Cookie()
{
    return NewCookie<TIdCookieRFC2965>();
}

std::vector<TIdDroppedCookie> TIdCookies::InsertCookie(TIdCookieRFC2109* cookie)
{
    TWriteLockGuard guard(IndexLock);
    std::vector<TIdDroppedCookie> dropped;
    if (cookie == nullptr || cookie->collection_ != this || cookie->filedIn_ != nullptr) {
        return dropped;
    }
    TIdCookieList* cookies = DomainIndex.DomainListAt(DomainLine(cookie->CookieDomain));
    for (int line = 0; line < cookies->Count(); ++line) {
        TIdCookieRFC2109* filed = cookies->CookieAt(line);
        if (SameText((*cookies)[line], cookie->CookieName) &&
            filed->CookiePath == cookie->CookiePath) {
            filed->Assign(*cookie);
            Delete(cookie);
            return dropped;
        }
    }
    cookies->AddObject(cookie->CookieName, cookie);
    cookie->filedIn_ = cookies;
    ++filedCount_;
    const auto drop = [&](TIdCookieRFC2109* doomed, bool domainFull) {
        dropped.push_back(
            {doomed->CookieDomain, doomed->CookieName, doomed->CookiePath, domainFull});
        Delete(doomed);
    };
    // The lines of a domain are in order of filing: the first is its oldest cookie.
    if (cookies->Count() > MaxCookiesPerDomain) {
        const TDateTime now = Now();
        int doomed = 0;
        for (int i = 0; i < cookies->Count(); ++i) {
            if (cookies->CookieAt(i)->ExpiredAt(now)) {
                doomed = i;
                break;
            }
        }
        drop(cookies->CookieAt(doomed), true);
    }
    if (filedCount_ > MaxCookies) {
        const auto oldest = std::find_if(items_.begin(), items_.end(), [](const auto& item) {
            return item->filedIn_ != nullptr;
        });
        drop(oldest->get(), false);
    }
    return dropped;
}

int TIdCookies::DomainLine(const std::string& domain)
{
    const std::string key = LowerCase(domain);
    const auto known = domainLines_.find(key);
    if (known != domainLines_.end() && known->second < DomainIndex.Count() &&
        SameText(DomainIndex[known->second], domain)) {
        return known->second;
    }
    if (known == domainLines_.end() && DomainIndex.Count() >= 2 * MaxCookies) {
        DropEmptyDomains();
    }
    // While the map holds every line and nothing else, a domain it does not know has no line.
    const bool mapComplete = known == domainLines_.end() &&
                             domainLines_.size() == static_cast<std::size_t>(DomainIndex.Count());
    int line = mapComplete ? -1 : DomainIndex.IndexOf(domain);
    if (line < 0) {
        auto list = std::make_unique<TIdCookieList>();
        line = DomainIndex.AddObject(domain, list.get());
        list.release(); // owned by DomainIndex now
    }
    domainLines_[key] = line;
    return line;
}

void TIdCookies::Delete(TIdCookieRFC2109* cookie)
{
    TWriteLockGuard guard(IndexLock);
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [cookie](const auto& item) { return item.get() == cookie; });
    if (found == items_.end()) {
        return;
    }
    std::unique_ptr<TIdCookieRFC2109> doomed = std::move(*found);
    items_.erase(found);
    doomed.reset(); // its destructor takes the write lock again to remove its index line
}

int TIdCookies::Count()
{
    TReadLockGuard guard(IndexLock);
    return static_cast<int>(items_.size());
}

TIdCookieRFC2109* TIdCookies::Items(int index)
{
    TReadLockGuard guard(IndexLock);
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        throw EIdException(RSListIndexOutOfRange);
    }
    return items_[static_cast<std::size_t>(index)].get();
}

TIdCookieList& TIdCookies::LockDomainIndex(TIdIndexAccess access)
{
    if (access == iaWrite) {
        IndexLock.BeginWrite();
    } else {
        IndexLock.BeginRead();
    }
    return DomainIndex;
}

void TIdCookies::UnlockDomainIndex(TIdIndexAccess access)
{
    if (access == iaWrite) {
        IndexLock.EndWrite();
    } else {
        IndexLock.EndRead();
    }
}

void TIdCookies::DropEmptyDomains()
{
    std::vector<std::pair<std::string, TIdCookieList*>> kept;
    kept.reserve(static_cast<std::size_t>(DomainIndex.Count()));
    DomainIndex.SetOwnsObjects(false);
    for (int i = 0; i < DomainIndex.Count(); ++i) {
        TIdCookieList* cookies = DomainIndex.DomainListAt(i);
        if (cookies->Count() == 0) {
            delete cookies; // owned by DomainIndex until now
        } else {
            kept.emplace_back(DomainIndex[i], cookies);
        }
    }
    DomainIndex.Clear();
    domainLines_.clear();
    for (auto& [domain, cookies] : kept) {
        domainLines_[LowerCase(domain)] = DomainIndex.AddObject(domain, cookies);
    }
    DomainIndex.SetOwnsObjects(true);
}

void TIdCookies::Unfile(TIdNetscapeCookie& cookie)
{
    TWriteLockGuard guard(IndexLock);
    TIdCookieList* cookies = cookie.filedIn_;
    if (cookies == nullptr) {
        return;
    }
    cookie.filedIn_ = nullptr;
    --filedCount_;
    int line = cookies->IndexOf(cookie.CookieName);
    if (line < 0 || cookies->Objects(line) != &cookie) {
        // Name or domain were changed after filing: find the line by the cookie itself, so
        // that no line is left pointing at a freed cookie.
        line = -1;
        for (int i = 0; i < cookies->Count(); ++i) {
            if (cookies->Objects(i) == &cookie) {
                line = i;
                break;
            }
        }
    }
    if (line >= 0) {
        cookies->Delete(line);
    }
}

} // namespace hostrix
