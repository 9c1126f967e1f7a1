#include "http/IdURI.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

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

namespace hostrix {

namespace {

int HexValue(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool IsIPv6Literal(const std::string& text)
{
    in6_addr address{};
    return !text.empty() && ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsIPv4Literal(const std::string& text)
{
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool IsNameChar(char c)
{
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_';
}

// `text` as a message quotes it: control bytes and DEL as \xNN, so that a reason stays one
// line and a terminal shows it as written.
std::string Shown(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string SchemeList(const std::vector<std::string>& schemes)
{
    if (schemes.empty()) {
        return "no scheme belongs here";
    }
    std::string list;
    for (std::size_t i = 0; i < schemes.size(); ++i) {
        list += i == 0 ? "" : i + 1 == schemes.size() ? " and " : ", ";
        list += schemes[i];
    }
    return list + (schemes.size() == 1 ? " is supported" : " are supported");
}

// "1" to "65535" in plain decimal (leading zeros dropped); empty for anything else.
std::string PortNumber(const std::string& text)
{
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c); })) {
        return {};
    }
    const long value = std::stol(text);
    return value >= 1 && value <= 65535 ? std::to_string(value) : std::string();
}

} // namespace

bool PercentDecode(const std::string& text, std::string& decoded)
{
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

TIdURI ParseHostText(const std::string& text, const TIdHostTextRules& rules)
{
    std::string rest = text;
    const std::size_t first = rest.find_first_not_of(" \t");
    rest = first == std::string::npos
               ? std::string()
               : rest.substr(first, rest.find_last_not_of(" \t") + 1 - first);
    TIdURI::NormalizeSlashes(rest);

    std::string scheme = rules.DefaultScheme;
    const std::size_t separator = rest.find("://");
    if (separator != std::string::npos && separator < rest.find_first_of("/?#")) {
        const std::string named = rest.substr(0, separator);
        // "127.0.0.1:abc://" names no scheme: its ":" starts a port.
        if (IsScheme(named)) {
            scheme = LowerCase(named);
            if (std::find(rules.Schemes.begin(), rules.Schemes.end(), scheme) ==
                rules.Schemes.end()) {
                throw EIdInvalidHost(RSHostTextScheme, {named, SchemeList(rules.Schemes)});
            }
            rest.erase(0, separator + 3);
        } else if (named.find(':') == std::string::npos) {
            throw EIdInvalidHost(RSHostTextBadScheme, {SchemeList(rules.Schemes)});
        }
    }

    // RFC 3986 section 3.2: the authority ends at the first "/", "?" or "#"; within it the
    // credentials end at the last "@".
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string hostPort = rest.substr(0, authorityEnd);
    const std::string after = rest.substr(authorityEnd);
    if (!rules.AllowPath && !after.empty() && after != "/") {
        throw EIdInvalidHost(RSHostTextNoPath, {Shown(after)});
    }
    std::string credentials;
    if (const std::size_t at = hostPort.rfind('@'); at != std::string::npos) {
        if (!rules.AllowCredentials) {
            throw EIdInvalidHost(RSHostTextNoCredentials);
        }
        // An "@" of the credentials themselves is kept encoded, so that the URL splits the
        // same way again.
        for (std::size_t i = 0; i < at; ++i) {
            credentials += hostPort[i] == '@' ? std::string("%40") : std::string(1, hostPort[i]);
        }
        credentials += '@';
        hostPort.erase(0, at + 1);
    }

    std::string host;
    std::string port;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            throw EIdInvalidHost(RSHostTextNoBracket, {Shown(hostPort)});
        }
        const std::string literal = hostPort.substr(1, close - 1);
        if (literal.find('%') != std::string::npos) {
            throw EIdInvalidHost(RSHostTextZoneId, {Shown(hostPort.substr(0, close + 1))});
        }
        if (!IsIPv6Literal(literal)) {
            throw EIdInvalidHost(RSHostTextNotIPv6, {Shown(literal)});
        }
        host = "[" + literal + "]";
        const std::string tail = hostPort.substr(close + 1);
        if (!tail.empty() && tail.front() != ':') {
            throw EIdInvalidHost(RSHostTextAfterBracket, {Shown(hostPort)});
        }
        hasPort = !tail.empty();
        port = hasPort ? tail.substr(1) : std::string();
    } else {
        const std::size_t colon = hostPort.find(':');
        if (colon != std::string::npos && hostPort.find(':', colon + 1) != std::string::npos) {
            if (IsIPv6Literal(hostPort)) {
                throw EIdInvalidHost(RSHostTextBrackets, {"[" + hostPort + "]"});
            }
            const std::size_t last = hostPort.rfind(':');
            if (IsIPv6Literal(hostPort.substr(0, last))) {
                throw EIdInvalidHost(RSHostTextBrackets, {"[" + hostPort.substr(0, last) + "]" +
                                                          hostPort.substr(last)});
            }
            throw EIdInvalidHost(RSHostTextColons, {Shown(hostPort)});
        }
        const std::string name = hostPort.substr(0, colon);
        hasPort = colon != std::string::npos;
        port = hasPort ? hostPort.substr(colon + 1) : std::string();
        if (!PercentDecode(name, host)) {
            throw EIdInvalidHost(RSHostTextBadEscape, {Shown(name)});
        }
        if (host.empty()) {
            throw EIdInvalidHost(RSHostTextEmpty);
        }
        if (!std::all_of(host.begin(), host.end(), IsNameChar)) {
            throw EIdInvalidHost(RSHostTextBadName, {Shown(host)});
        }
        // A name of digits and dots alone would go to the resolver as a number: only a
        // dotted address in full is one.
        if (host.find_first_not_of("0123456789.") == std::string::npos && !IsIPv4Literal(host)) {
            throw EIdInvalidHost(RSHostTextNotIPv4, {Shown(host)});
        }
    }
    // "host:" is refused too, though RFC 3986 section 3.2.3 allows it: a port was meant.
    if (hasPort) {
        const std::string number = PortNumber(port);
        if (number.empty()) {
            throw EIdInvalidHost(RSHostTextPort, {Shown(port)});
        }
        port = number;
    }
    if (rules.RequirePort && port.empty()) {
        throw EIdInvalidHost(RSHostTextNoPort, {Shown(hostPort)});
    }

    TIdURI uri(scheme + "://" + credentials + host + (port.empty() ? "" : ":" + port) + after);
    return uri;
}

} // namespace hostrix
