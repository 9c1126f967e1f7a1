#include "http/IdURI.h"

#include "core/IdException.h"
#include "core/IdGlobal.h"

#include <algorithm>

namespace hostrix {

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
    std::string rest = UrlText;
    FileName.clear();
    Protocol.clear();
    Port.clear();
    Path.clear();
    Host.clear();
    Fragment.clear();
    Username.clear();
    Password.clear();
    Query.clear();

    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        Protocol = rest.substr(0, schemeEnd);
        rest.erase(0, schemeEnd + 3);
        std::string hostPart = CutToken(rest, "/", true, true);

        std::string userPart;
        if (const std::size_t at = hostPart.find('@'); at != std::string::npos) {
            userPart = hostPart.substr(0, at);
            hostPart.erase(0, at + 1);
        }
        Username = CutToken(userPart, ":", true, true);
        Password = Username.empty() ? std::string() : userPart;
        Host = CutToken(hostPart, ":", true, true);
        Port = hostPart;

        SplitPath(rest, "/");
        // Only the absolute form looks for a fragment in the file name.
        std::string afterHash = FileName;
        FileName = CutToken(afterHash, "#", true, true);
        Fragment = afterHash;
    } else {
        SplitPath(rest, "");
    }

    if (Fragment.empty()) {
        std::string afterHash = Query;
        Query = CutToken(afterHash, "#", true, true);
        Fragment = afterHash;
    }
}

// Splits `rest` into Path, FileName and Query. The query begins at the first "?", or at the
// first "=" when there is no "?", so a "/" inside the query does not end the directory.
void TIdURI::SplitPath(const std::string& rest, const std::string& leading)
{
    std::size_t q = TextPos("?", rest);
    if (q == 0) {
        q = TextPos("=", rest);
    }
    const std::size_t s = FindLastFrom("/", rest, q != 0 ? static_cast<int>(q) : -1);
    Path = leading + rest.substr(0, s);
    const std::string filePart = q != 0 ? rest.substr(0, q - 1) : rest;
    Query = q != 0 ? rest.substr(q - 1) : std::string();
    FileName = filePart.substr(s);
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
