/// @file
/// URL text split into its parts and composed back (RFC 3986 syntax, read leniently).
#pragma once

#include <string>
#include <vector>

namespace hostrix {

/// What ComposeUrl writes besides protocol, host, port, path, file name and query.
struct TIdURIOptions
{
    bool IncludeCredentials = false; ///< user name and password before "@"
    bool IncludeFragment = false;    ///< "#" and the fragment
};

/// The five components of a URI reference as RFC 3986 (section 3, Appendix B) splits them.
/// A component that is present but empty ("http://h/p?" has an empty query) is told from an
/// absent one by its flag; the path is always present, possibly empty.
struct TIdURIReference
{
    std::string Scheme;
    std::string Authority;
    std::string Path;
    std::string Query;
    std::string Fragment;
    bool HasScheme = false;
    bool HasAuthority = false;
    bool HasQuery = false;
    bool HasFragment = false;

    /// Splits `text` without decoding or validating anything. A scheme is only taken when
    /// the text before the first ":" is one (a letter, then letters, digits, "+", "-" or
    /// "."), so "127.0.0.1:80/x" is a path. The authority ends at the first "/", "?" or "#".
    static TIdURIReference Parse(const std::string& text);
    /// The reference text of the components (RFC 3986 section 5.3).
    std::string Recompose() const;
};

/// RFC 3986 section 5.2.2 (the strict form): the target of `reference` resolved against the
/// absolute URI `base`, with its dot segments removed and the reference's fragment.
TIdURIReference ResolveReference(const TIdURIReference& base, const TIdURIReference& reference);
/// The same on texts.
std::string ResolveUrlReference(const std::string& base, const std::string& reference);

/// `text` with every byte that may not stand in a request-target path (or, with `inQuery`,
/// query) percent-encoded (RFC 3986 sections 2.1, 3.3 and 3.4; RFC 9112 section 3.2). An
/// existing "%XX" stays as it is; a "%" not followed by two hexadecimal digits is encoded.
std::string PercentEncodeUrlPart(const std::string& text, bool inQuery);

/// `text` with every "%XX" replaced by its byte (RFC 3986 section 2.1) into `decoded`; false
/// for a "%" not followed by two hexadecimal digits.
bool PercentDecode(const std::string& text, std::string& decoded);

/// The parts of one URL as texts. Parsing follows the component boundaries of RFC 3986 and
/// never fails: it neither decodes nor validates, and fills in no defaults (a URL without a
/// port leaves Port empty).
class TIdURI
{
public:
    TIdURI() = default;
    /// Parses `text` when it is not empty.
    explicit TIdURI(const std::string& text);

    /// Replaces every part by those of `text`.
    void ParseUrl(const std::string& text);

    /// The URL of the current parts. Raises EIdURIException when Protocol or Host is empty
    /// (Protocol tested first); the parts are left as they were.
    std::string ComposeUrl(TIdURIOptions options = {}) const;

    /// Stores the URL with credentials and fragment in UrlText and gives it without either.
    std::string CurrentUrl();

    /// Replaces every backslash by a slash, in place.
    static void NormalizeSlashes(std::string& text);

    std::string FileName; ///< last path segment, without query and fragment
    std::string Protocol; ///< text before "://"
    std::string UrlText;  ///< text last parsed (slashes normalised) or last composed in full
    std::string Port;     ///< text after ":" in the host part
    std::string Path;     ///< directory part of the path, up to and including its last "/"
    std::string Host;     ///< host part without user, password and port
    std::string Fragment; ///< text after "#"
    std::string Username; ///< user name before "@"
    std::string Password; ///< password after ":" in the user part
    std::string Query;    ///< from "?" on, without the fragment
};

/// What a host text may hold around its host (see ParseHostText).
struct TIdHostTextRules
{
    /// The schemes it may name, in lower case; a scheme is matched in any case.
    std::vector<std::string> Schemes = {"http", "https"};
    /// The scheme of a text that names none.
    std::string DefaultScheme = "http";
    /// A path, query or fragment after the host ("/" alone is always allowed).
    bool AllowPath = true;
    /// A user name and password before "@".
    bool AllowCredentials = true;
    /// A port must be given.
    bool RequirePort = false;
};

/// Reads a host text as a user gives one: "host", "host:port", or a URL
/// "scheme://[user[:password]@]host[:port][/path][?query][#fragment]", with spaces and tabs
/// around it ignored and backslashes read as slashes. The host is a dotted IPv4 address, an
/// IPv6 address in brackets without a zone id, or a name of letters, digits, "-", "." and
/// "_" after percent-decoding (as curl and browsers decode it); an empty host is refused
/// (RFC 9110 section 4.2.1), and so is a port outside 1 to 65535. The result has Protocol
/// in lower case, Host decoded (an IPv6 address in brackets), Port in plain decimal or empty,
/// the rest as TIdURI splits it, and UrlText the URL of these parts with the path, query and
/// fragment as the text held them (read again, it gives the same parts). Raises
/// EIdInvalidHost, whose message says what is wrong; never looks anything up.
TIdURI ParseHostText(const std::string& text, const TIdHostTextRules& rules = {});

} // namespace hostrix
