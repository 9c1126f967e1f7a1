/// @file
/// URL text split into its parts and composed back (RFC 3986 syntax, read leniently).
#pragma once

#include <string>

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

} // namespace hostrix
