// URL text split into its parts and composed back (RFC 3986 syntax, read leniently).
#pragma once

#include <string>

namespace hostrix {

// What ComposeUrl writes besides protocol, host, port, path, file name and query.
struct TIdURIOptions
{
    bool IncludeCredentials = false; // user name and password before "@"
    bool IncludeFragment = false;    // "#" and the fragment
};

// The parts of one URL as texts. Parsing is positional and never fails: it neither decodes
// nor validates, and fills in no defaults (a URL without a port leaves Port empty).
class TIdURI
{
public:
    TIdURI() = default;
    // Parses `text` when it is not empty.
    explicit TIdURI(const std::string& text);

    // Replaces every part by those of `text`.
    void ParseUrl(const std::string& text);

    // The URL of the current parts. Raises EIdURIException when Protocol or Host is empty
    // (Protocol tested first); the parts are left as they were.
    std::string ComposeUrl(TIdURIOptions options = {}) const;

    // Stores the URL with credentials and fragment in UrlText and gives it without either.
    std::string CurrentUrl();

    // Replaces every backslash by a slash, in place.
    static void NormalizeSlashes(std::string& text);

    std::string FileName; // last path segment, without query and fragment
    std::string Protocol; // text before "://"
    std::string UrlText;  // text last parsed (slashes normalised) or last composed in full
    std::string Port;     // text after ":" in the host part
    std::string Path;     // directory part of the path, up to and including its last "/"
    std::string Host;     // host part without user, password and port
    std::string Fragment; // text after "#"
    std::string Username; // user name before "@"
    std::string Password; // password after ":" in the user part
    std::string Query;    // from "?" (or, without one, from "=") on, without the fragment

private:
    void SplitPath(const std::string& rest, const std::string& leading);
};

} // namespace hostrix
