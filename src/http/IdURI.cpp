#include "http/IdURI.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <algorithm>

namespace hostrix {

namespace {

bool IsAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

// RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsScheme(const std::string& text)
{
    if (text.empty() || !IsAlpha(text.front())) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

// Whether `c` may stand unencoded in a path (pchar and "/") or, with `inQuery`, a query
// (also "?"): unreserved, sub-delims, ":" and "@" (RFC 3986 sections 2.2, 2.3, 3.3, 3.4).
bool AllowedInUrlPart(char c, bool inQuery)
{
    if (IsAlpha(c) || IsDigit(c)) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    case '?':
        return inQuery;
    default:
        return false;
    }
}

} // namespace

TIdURIReference TIdURIReference::Parse(const std::string& text)
{
    TIdURIReference ref;
    std::size_t at = 0;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && colon < text.find_first_of("/?#") &&
        IsScheme(text.substr(0, colon))) {
        ref.HasScheme = true;
        ref.Scheme = text.substr(0, colon);
        at = colon + 1;
    }
    if (text.compare(at, 2, "//") == 0) {
        at += 2;
        const std::size_t end = std::min(text.find_first_of("/?#", at), text.size());
        ref.HasAuthority = true;
        ref.Authority = text.substr(at, end - at);
        at = end;
    }
    const std::size_t pathEnd = std::min(text.find_first_of("?#", at), text.size());
    ref.Path = text.substr(at, pathEnd - at);
    at = pathEnd;
    if (at < text.size() && text[at] == '?') {
        const std::size_t end = std::min(text.find('#', at), text.size());
        ref.HasQuery = true;
        ref.Query = text.substr(at + 1, end - at - 1);
        at = end;
    }
    if (at < text.size()) { // text[at] is "#"
        ref.HasFragment = true;
        ref.Fragment = text.substr(at + 1);
    }
    return ref;
}

std::string TIdURIReference::Recompose() const
{
    std::string text;
    if (HasScheme) {
        text += Scheme + ":";
    }
    if (HasAuthority) {
        text += "//" + Authority;
    }
    text += Path;
    if (HasQuery) {
        text += "?" + Query;
    }
    if (HasFragment) {
        text += "#" + Fragment;
    }
    return text;
}

TIdURIReference ResolveReference(const TIdURIReference& base, const TIdURIReference& reference)
{
    TIdURIReference target;
    if (reference.HasScheme) {
        target = reference;
        target.Path = RemoveDotSegments(reference.Path);
    } else {
        if (reference.HasAuthority) {
            target = reference;
            target.Path = RemoveDotSegments(reference.Path);
        } else {
            target.HasAuthority = base.HasAuthority;
            target.Authority = base.Authority;
            if (reference.Path.empty()) {
                target.Path = base.Path;
                target.HasQuery = reference.HasQuery || base.HasQuery;
                target.Query = reference.HasQuery ? reference.Query : base.Query;
            } else {
                // Section 5.2.3: the base's directory, or "/" under an authority without a path.
                std::string directory;
                if (base.HasAuthority && base.Path.empty()) {
                    directory = "/";
                } else if (const std::size_t slash = base.Path.rfind('/');
                           slash != std::string::npos) {
                    directory = base.Path.substr(0, slash + 1);
                }
                target.Path = MergeUrlPath(directory, reference.Path, '/');
                target.HasQuery = reference.HasQuery;
                target.Query = reference.Query;
            }
        }
        target.HasScheme = base.HasScheme;
        target.Scheme = base.Scheme;
    }
    target.HasFragment = reference.HasFragment;
    target.Fragment = reference.Fragment;
    return target;
}

std::string ResolveUrlReference(const std::string& base, const std::string& reference)
{
    return ResolveReference(TIdURIReference::Parse(base), TIdURIReference::Parse(reference))
        .Recompose();
}

std::string PercentEncodeUrlPart(const std::string& text, bool inQuery)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escape =
            c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
        if (AllowedInUrlPart(c, inQuery) || escape) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += HexDigitsUpper[byte >> 4];
            encoded += HexDigitsUpper[byte & 0x0F];
        }
    }
    return encoded;
}

TIdURI::TIdURI(const std::string& text)
{
    if (!text.empty()) {
        ParseUrl(text);
    }
}

void TIdURI::NormalizeSlashes(std::string& text)
{
    // Single-byte code page: every byte is a character of its own.
    std::replace(text.begin(), text.end(), '\\', '/');
}

void TIdURI::ParseUrl(const std::string& text)
{
    UrlText = text;
    NormalizeSlashes(UrlText);
    const TIdURIReference ref = TIdURIReference::Parse(UrlText);

    Protocol = ref.Scheme;
    Username.clear();
    Password.clear();
    Host.clear();
    Port.clear();
    std::string path = ref.Path;
    if (ref.HasAuthority) {
        std::string hostPart = ref.Authority;
        std::string userPart;
        if (const std::size_t at = hostPart.find('@'); at != std::string::npos) {
            userPart = hostPart.substr(0, at);
            hostPart.erase(0, at + 1);
        }
        Username = CutToken(userPart, ":", true, true);
        Password = Username.empty() ? std::string() : userPart;
        // An IP literal in brackets holds colons of its own (RFC 3986 section 3.2.2).
        const std::size_t literalEnd =
            !hostPart.empty() && hostPart.front() == '[' ? hostPart.find(']') : 0;
        const std::size_t colon =
            hostPart.find(':', literalEnd == std::string::npos ? hostPart.size() : literalEnd);
        Host = hostPart.substr(0, colon);
        Port = colon == std::string::npos ? std::string() : hostPart.substr(colon + 1);
        if (path.empty()) {
            path = "/";
        }
    }
    const std::size_t slash = path.rfind('/');
    Path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    FileName = slash == std::string::npos ? path : path.substr(slash + 1);
    Query = ref.HasQuery ? "?" + ref.Query : std::string();
    Fragment = ref.Fragment;
}

std::string TIdURI::ComposeUrl(TIdURIOptions options) const
{
    if (Protocol.empty()) {
        throw EIdURIException(RSURIProtocolEmpty);
    }
    std::string text = Protocol + "://";
    if (!Username.empty() && options.IncludeCredentials) {
        text += Username;
        if (!Password.empty()) {
            text += ':';
            text += Password;
        }
        text += '@';
    }
    if (Host.empty()) {
        throw EIdURIException(RSURIHostEmpty);
    }
    text += Host;
    if (!Port.empty()) {
        text += ':';
        text += Port;
    }
    text += Path;
    text += FileName;
    text += Query;
    if (!Fragment.empty() && options.IncludeFragment) {
        text += '#';
        text += Fragment;
    }
    return text;
}

std::string TIdURI::CurrentUrl()
{
    UrlText = ComposeUrl({.IncludeCredentials = true, .IncludeFragment = true});
    return ComposeUrl();
}

} // namespace hostrix
