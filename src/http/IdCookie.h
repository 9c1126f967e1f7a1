/// @file
/// Cookies received in "Set-cookie" (Netscape, RFC 2109) and "Set-cookie2" (RFC 2965) header
/// values, and the collection that files them by domain and name.
#pragma once

#include "../core/DateTime.h"
#include "../core/Locks.h"
#include "../core/StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace hostrix {

enum TIdCookieSpec
{
    csNetscape,
    csRfc2109,
    csRfc2965
};

enum TIdIndexAccess
{
    iaRead,  ///< shared
    iaWrite, ///< exclusive
};

class TIdCookies;
class TIdCookieList;
class TIdCookieRFC2109;

/// Text helpers of the server form. AppendAttribute gives `text` + "; " (when `text` is not
/// empty) + name "=" value, or `text` unchanged when the value is empty; AppendFlag gives
/// `text` + "; " (when `text` is not empty) + the flag word.
std::string AppendAttribute(const std::string& name, const std::string& value,
                            const std::string& text);
std::string AppendFlag(const std::string& flag, const std::string& text);

/// Whether `text` holds a control byte other than HTAB (0x00-0x08, 0x0A-0x1F, 0x7F). A
/// cookie with one is refused and never sent (RFC 6265 section 5.2, RFC 6265bis section
/// 5.6): a CR or LF in a "Cookie" value would start a header line of its own.
bool HoldsCookieControlByte(const std::string& text);

/// A cookie of the Netscape draft. Made on its own it belongs to whoever made it; made by
/// TIdCookies it is an item of that collection, which alone frees it.
class TIdNetscapeCookie : public TObject
{
public:
    TIdNetscapeCookie() = default;
    /// An item that is filed in its collection's domain index removes its own line first.
    ~TIdNetscapeCookie() override;

    TIdNetscapeCookie(const TIdNetscapeCookie&) = delete;
    TIdNetscapeCookie& operator=(const TIdNetscapeCookie&) = delete;

    std::string SourceText;   ///< the header value last parsed
    std::string CookieDomain; ///< the domain attribute, or the sending host when it had none
    std::string ExpiresText;  ///< the expires attribute as received (or derived from max-age)
    std::string CookieName;
    std::string CookiePath; ///< without enclosing double quotes
    bool SecureOnly = false;
    std::string CookieValue;
    TIdCookieSpec Spec = csNetscape; ///< decides whether the server form carries "expires"
    /// The HttpOnly flag (RFC 6265 section 5.2.6): kept so that a cookie file keeps it.
    bool HttpOnly = false;
    /// The expiry of a cookie read from a cookie file: its decimal seconds since 1970, kept as
    /// written, also beyond the year 9999 that ExpiresText can hold. Empty for a session
    /// cookie and for one received from a server; AssignExpires clears it.
    std::string ExpirySeconds;

    /// Parses a "Set-cookie" or "Set-cookie2" value: "name=value" and then "; "-separated
    /// attributes whose names are matched without regard to case. A text equal to SourceText
    /// is not parsed again. Fails as ApplyAttributes does.
    void LoadFromHeaderValue(const std::string& text);

    /// The cookie as a server would send it: name=value, path, expires (Netscape spec only),
    /// domain and secure.
    virtual std::string ServerForm() const;
    /// Stores the expires text and clears ExpirySeconds.
    virtual void AssignExpires(const std::string& text);
    virtual std::string ServerFormText() const { return ServerForm(); }
    /// "name=value", as a client sends it.
    virtual std::string ClientForm() const;
    /// Takes path, expires, domain and secure from normalised attribute lines ("NAME=value"
    /// or "FLAG").
    virtual void ApplyAttributes(const TStringList& attributes);
    /// Whether `host` may set this cookie for CookieDomain.
    virtual bool AcceptableFrom(const std::string& host) const;
    /// Whether the expiry (ExpirySeconds when set, else the date of ExpiresText) has passed
    /// at `now`; a cookie without one never expires.
    bool ExpiredAt(TDateTime now) const;
    /// Takes every field of an RFC 2109 cookie or a descendant; any other source is ignored.
    /// Membership in a collection is not copied.
    virtual void Assign(const TObject& source);

    /// The collection this cookie is an item of, or none.
    TIdCookies* Collection() const { return collection_; }

protected:
    /// Copies the fields this class and its ancestors declare.
    virtual void CopyFields(const TIdCookieRFC2109& source);

private:
    friend class TIdCookies;

    TIdCookies* collection_ = nullptr;
    TIdCookieList* filedIn_ = nullptr; ///< the per-domain list that holds this cookie
};

/// A cookie of RFC 2109 ("Set-cookie" with max-age, version and comment).
class TIdCookieRFC2109 : public TIdNetscapeCookie
{
public:
    TIdCookieRFC2109() { Spec = csRfc2109; }

    std::int64_t MaxAgeSeconds = -1; ///< -1: none
    std::string VersionText;
    std::string CommentText;

    /// The Netscape form, then max-age (only while there is no expires text), comment and
    /// version.
    std::string ServerForm() const override;
    /// A text that is not empty also sets MaxAgeSeconds to the whole seconds from now until
    /// its date (negative when it is past); it stays as it was when the date cannot be
    /// reckoned (no local time offset).
    void AssignExpires(const std::string& text) override;
    /// Adds max-age, version and comment. A cookie without expires counts as a Netscape
    /// cookie, and a max-age gives it an expires text that far ahead of now.
    void ApplyAttributes(const TStringList& attributes) override;

protected:
    void CopyFields(const TIdCookieRFC2109& source) override;
};

/// A cookie of RFC 2965 ("Set-cookie2").
class TIdCookieRFC2965 : public TIdCookieRFC2109
{
public:
    TIdCookieRFC2965() { Spec = csRfc2965; }

    std::string CommentUrlText;
    bool DiscardFlag = false;
    std::vector<std::int32_t> Ports;

    /// Sets entry `index` of Ports; an index one past the last entry appends. Any other index
    /// raises EIdException "Index out of range.".
    void SetPortAt(int index, std::int32_t port);
    /// Adds CommentURL, discard and the quoted port list (port 80 when it is absent or
    /// empty). A port that is not a decimal integer raises EIdException "'%s' is not a valid
    /// integer value".
    void ApplyAttributes(const TStringList& attributes) override;

protected:
    void CopyFields(const TIdCookieRFC2109& source) override;
};

/// An unsorted string list, compared without regard to case, whose lines carry objects. As the
/// domain index each line is a domain with its TIdCookieList attached; as a per-domain list
/// each line is a cookie name with its cookie attached.
class TIdCookieList : public TStringList
{
public:
    using TStringList::TStringList;

    /// The cookie attached to line `index`; none when the line carries something else.
    TIdCookieRFC2109* CookieAt(int index) const;
    /// The per-domain list attached to line `index` of a domain index.
    TIdCookieList* DomainListAt(int index) const;
};

/// A cookie that filing another one dropped to keep the store within its bounds.
struct TIdDroppedCookie
{
    std::string Domain;
    std::string Name;
    std::string Path;
    bool DomainFull = false; ///< dropped for MaxCookiesPerDomain; else for MaxCookies
};

/// All cookies of a cookie manager, and an index of the filed ones by domain, name and path.
///
/// The store is bounded as RFC 6265 section 6.1 asks of a user agent: at most
/// MaxCookiesPerDomain filed cookies per domain and MaxCookies in all; filing one more drops
/// an expired cookie of its domain, else its oldest, or the oldest of the whole store. A
/// cookie whose value takes
/// the place of an older one of the same name keeps that one's age.
///
/// Every operation may be called from several threads at once: the index, the per-domain lists
/// and the item list are guarded by one multi-reader, single-writer lock (IndexLock) that the
/// writing thread may take again. A cookie item that is not filed belongs to the thread that
/// made it until it is filed or freed.
class TIdCookies
{
public:
    static constexpr int MaxCookiesPerDomain = 50;
    static constexpr int MaxCookies = 3000;

    TIdCookies();
    /// Frees every item (each removes its own index line), then the index.
    ~TIdCookies();

    TIdCookies(const TIdCookies&) = delete;
    TIdCookies& operator=(const TIdCookies&) = delete;

    /// A new, unfiled item.
    TIdCookieRFC2109* NewRfc2109Cookie();
    TIdCookieRFC2965* NewRfc2965Cookie();

    /// Files an unfiled item under its domain and name. When that domain already has a cookie
    /// of that name (compared without regard to case) and the same path (RFC 6265 section
    /// 5.3, step 11) the filed cookie takes the content of `cookie`, keeps its place, and
    /// `cookie` is freed; a cookie of another path is another cookie. A new cookie beyond a
    /// bound drops the oldest filed one (see above): the result names what was dropped.
    std::vector<TIdDroppedCookie> InsertCookie(TIdCookieRFC2109* cookie);
    /// Frees an item of this collection, filed or not; anything else is left alone.
    void Delete(TIdCookieRFC2109* cookie);

    int Count();
    TIdCookieRFC2109* Items(int index);

    /// Takes IndexLock for reading or writing and gives the domain index. Each call must be
    /// paired with UnlockDomainIndex of the same access, also when the work in between fails
    /// (TIdDomainIndexLock does that).
    TIdCookieList& LockDomainIndex(TIdIndexAccess access);
    void UnlockDomainIndex(TIdIndexAccess access);

private:
    friend class TIdNetscapeCookie;

    template <class T> T* NewCookie();
    /// Removes the index line of a cookie that is being destroyed.
    void Unfile(TIdNetscapeCookie& cookie);

    /// The line of `domain` in DomainIndex, made when there is none.
    int DomainLine(const std::string& domain);
    /// Drops the lines of domains that hold no cookie any more (keeping the order of the
    /// others), so that selection does not pass over every domain ever seen.
    void DropEmptyDomains();

    TMultiReadExclusiveWriteSynchronizer IndexLock;
    /// Owns the per-domain lists. A line stays while its domain holds cookies; lines of empty
    /// domains go once there are twice MaxCookies lines.
    TIdCookieList DomainIndex{true};
    /// The line of each domain (in lower case) in DomainIndex, so that filing does not search.
    std::unordered_map<std::string, int> domainLines_;
    std::vector<std::unique_ptr<TIdCookieRFC2109>> items_; ///< in order of making
    int filedCount_ = 0;
};

/// Holds the domain index of a collection locked for its lifetime.
class TIdDomainIndexLock
{
public:
    TIdDomainIndexLock(TIdCookies& cookies, TIdIndexAccess access)
        : cookies_(cookies), access_(access), index_(cookies.LockDomainIndex(access))
    {
    }
    ~TIdDomainIndexLock() { cookies_.UnlockDomainIndex(access_); }
    TIdDomainIndexLock(const TIdDomainIndexLock&) = delete;
    TIdDomainIndexLock& operator=(const TIdDomainIndexLock&) = delete;

    TIdCookieList& Index() const { return index_; }

private:
    TIdCookies& cookies_;
    TIdIndexAccess access_;
    TIdCookieList& index_;
};

} // namespace hostrix
