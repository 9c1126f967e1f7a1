#include "http/IdHTTPHeaderInfo.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdAuthentication.h"

namespace hostrix {

namespace {

// A range bound: a decimal integer or the platform's conversion error. A negative number
// cannot be a byte position and fails the same way instead of wrapping around.
std::uint32_t RangeBound(const std::string& text)
{
    const std::int32_t value = StrToInt(text);
    if (value < 0) {
        throw EIdException(RSInvalidInteger, {text});
    }
    return static_cast<std::uint32_t>(value);
}

// A range bound of a received request: 0 when it is not a number (nor a byte position).
std::uint32_t RangeBoundDef(const std::string& text)
{
    const std::int32_t value = StrToIntDef(text, 0);
    return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

// A received date; an absent header is no date (0), not the local offset that reading an
// empty text would give.
TDateTime HeaderDate(const std::string& value)
{
    return value.empty() ? 0.0 : ParseInternetDate(value);
}

std::string HeaderDateText(TDateTime value)
{
    return FormatInternetDate(value, false);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TIdHeaderRecord::Assign(const TIdHeaderRecord& source)
{
    AssignError(source);
}

void TIdHeaderRecord::AssignError(const TIdHeaderRecord& source) const
{
    throw EIdException(RSAssignError, {source.ClassName(), ClassName()});
}

// ---------------------------------------------------------------------------------------------

TIdEntityHeaderInfo::TIdEntityHeaderInfo()
    : headerLines_(std::make_unique<TIdHeaderList>()),
      customHeaders_(std::make_unique<TIdHeaderList>())
{
    headerLines_->FoldWidth = 1024;
    TIdEntityHeaderInfo::ResetFields();
}

TIdEntityHeaderInfo::~TIdEntityHeaderInfo() = default;

void TIdEntityHeaderInfo::SetCustomHeaders(const TStringList& value)
{
    customHeaders_->Assign(value);
}

void TIdEntityHeaderInfo::SetContentLength(std::int64_t value)
{
    contentLength_ = value;
    ContentLengthKnown = value >= 0;
}

void TIdEntityHeaderInfo::ResetFields()
{
    headerLines_->Clear();
    Connection.clear();
    ContentEncoding.clear();
    ContentLanguage.clear();
    contentLength_ = -1;
    ContentRangeEnd = 0;
    ContentRangeStart = 0;
    ContentType = "text/html";
    ContentVersion.clear();
    Date = 0;
    Expires = 0;
    LastModified = 0;
}

void TIdEntityHeaderInfo::CopyEntityFields(const TIdEntityHeaderInfo& source)
{
    headerLines_->Assign(*source.headerLines_);
    ContentEncoding = source.ContentEncoding;
    ContentLanguage = source.ContentLanguage;
    contentLength_ = source.contentLength_;
    ContentRangeEnd = source.ContentRangeEnd;
    ContentRangeStart = source.ContentRangeStart;
    ContentType = source.ContentType;
    ContentVersion = source.ContentVersion;
    Date = source.Date;
    Expires = source.Expires;
    LastModified = source.LastModified;
}

void TIdEntityHeaderInfo::Assign(const TIdHeaderRecord& source)
{
    const auto* entity = dynamic_cast<const TIdEntityHeaderInfo*>(&source);
    if (entity == nullptr) {
        AssignError(source);
    }
    if (entity != this) {
        CopyEntityFields(*entity);
    }
}

void TIdEntityHeaderInfo::ComposeHeaderLines()
{
    TIdHeaderList& lines = *headerLines_;
    lines.Clear();
    if (!Connection.empty()) {
        lines.SetValueOf("Connection", Connection);
    }
    if (!ContentVersion.empty()) {
        lines.SetValueOf("Content-Version", ContentVersion);
    }
    if (!ContentEncoding.empty()) {
        lines.SetValueOf("Content-Encoding", ContentEncoding);
    }
    if (!ContentLanguage.empty()) {
        lines.SetValueOf("Content-Language", ContentLanguage);
    }
    if (!ContentType.empty()) {
        lines.SetValueOf("Content-Type", ContentType);
    }
    if (contentLength_ >= 0) {
        lines.SetValueOf("Content-Length", std::to_string(contentLength_));
    }
    if (!CacheControl.empty()) {
        lines.SetValueOf("Cache-control", CacheControl);
    }
    if (Date > 0) {
        lines.SetValueOf("Date", HeaderDateText(Date));
    }
    if (Expires > 0) {
        lines.SetValueOf("Expires", HeaderDateText(Expires));
    }
    if (!Pragma.empty()) {
        lines.SetValueOf("Pragma", Pragma);
    }
    // Custom lines go in as they stand: no folding, no replacing of lines of the same name.
    if (customHeaders_->Count() > 0) {
        lines.SetText(lines.Text() + customHeaders_->Text());
    }
}

void TIdEntityHeaderInfo::ParseHeaderLines()
{
    const TIdHeaderList& lines = *headerLines_;
    Connection = lines.ValueOf("Connection");
    ContentVersion = lines.ValueOf("Content-Version");
    ContentEncoding = lines.ValueOf("Content-Encoding");
    ContentLanguage = lines.ValueOf("Content-Language");
    ContentType = lines.ValueOf("Content-Type");
    SetContentLength(StrToIntDef(Trim(lines.ValueOf("Content-Length")), -1));
    Date = HeaderDate(lines.ValueOf("Date"));
    LastModified = HeaderDate(lines.ValueOf("Last-Modified"));

    // A bare number of seconds (other than -1) counts from now (RFC 2616 section 14.21 asks
    // for a date; some servers send a delta instead).
    const std::string expires = lines.ValueOf("Expires");
    const std::int32_t seconds = StrToIntDef(expires, -1);
    if (seconds != -1) {
        Expires = Now() + EncodeTime(seconds / 3600, (seconds % 3600) / 60, seconds % 60, 0);
    } else {
        Expires = HeaderDate(expires);
    }
    Pragma = lines.ValueOf("Pragma");
}

// ---------------------------------------------------------------------------------------------

TIdRequestHeaderInfo::TIdRequestHeaderInfo()
{
    ResetRequestFields();
}

TIdRequestHeaderInfo::~TIdRequestHeaderInfo() = default;

void TIdRequestHeaderInfo::ResetRequestFields()
{
    Accept = "text/html, */*";
    AcceptCharSet.clear();
    UserAgent = "Mozilla/3.0 (compatible; Vaxo Library)";
    BasicAuthentication = false;
}

void TIdRequestHeaderInfo::ResetFields()
{
    ResetRequestFields();
    TIdEntityHeaderInfo::ResetFields();
}

void TIdRequestHeaderInfo::Assign(const TIdHeaderRecord& source)
{
    const auto* request = dynamic_cast<const TIdRequestHeaderInfo*>(&source);
    if (request == nullptr) {
        TIdEntityHeaderInfo::Assign(source);
        return;
    }
    if (request == this) {
        return;
    }
    Accept = request->Accept;
    AcceptCharSet = request->AcceptCharSet;
    AcceptEncoding = request->AcceptEncoding;
    AcceptLanguage = request->AcceptLanguage;
    From = request->From;
    Password = request->Password;
    Referer = request->Referer;
    UserAgent = request->UserAgent;
    Username = request->Username;
    BasicAuthentication = request->BasicAuthentication;
}

namespace {

// The authorization value of a record (request or proxy) from its active scheme, brought up
// to date with the record's credentials first: credentials the caller changed since the
// scheme was made replace those in it, and the scheme restarts; a scheme that the
// BasicAuthentication flag made goes when the flag is switched off. Without a scheme, the
// flag makes a Basic one. Empty when there is no scheme.
std::string CurrentAuthorization(std::unique_ptr<TIdAuthentication>& scheme,
                                 const TIdAuthentication*& flagScheme, bool basic,
                                 const std::string& username, const std::string& password)
{
    if (scheme == nullptr || scheme.get() != flagScheme) {
        flagScheme = nullptr;
    }
    if (scheme != nullptr && flagScheme != nullptr && !basic) {
        scheme.reset();
        flagScheme = nullptr;
    }
    if (scheme != nullptr && (scheme->Username() != username || scheme->Password() != password)) {
        scheme->AssignUsername(username);
        scheme->AssignPassword(password);
        scheme->Restart();
    }
    if (scheme == nullptr && basic) {
        scheme = std::make_unique<TIdBasicAuthentication>();
        scheme->Parameters.SetValueOf("Username", username);
        scheme->Parameters.SetValueOf("Password", password);
        flagScheme = scheme.get();
    }
    return scheme != nullptr ? scheme->AuthorizationValue() : std::string();
}

} // namespace

void TIdRequestHeaderInfo::ComposeHeaderLines()
{
    TIdEntityHeaderInfo::ComposeHeaderLines();
    TIdHeaderList& lines = HeaderLines();
    const std::pair<const char*, const std::string*> texts[] = {
        {"Proxy-Connection", &ProxyConnection},
        {"Host", &Host},
        {"Accept", &Accept},
        {"Accept-Charset", &AcceptCharSet},
        {"Accept-Encoding", &AcceptEncoding},
        {"Accept-Language", &AcceptLanguage},
        {"From", &From},
        {"Referer", &Referer},
        {"User-Agent", &UserAgent},
    };
    for (const auto& [name, value] : texts) {
        if (!value->empty()) {
            lines.SetValueOf(name, *value);
        }
    }
    if (LastModified > 0) {
        lines.SetValueOf("If-Modified-Since", HeaderDateText(LastModified));
    }
    // RFC 2616 section 14.35.1: "bytes=first-last", or "bytes=first-" to the end.
    if (ContentRangeStart != 0 || ContentRangeEnd != 0) {
        std::string range = "bytes=" + std::to_string(ContentRangeStart) + "-";
        if (ContentRangeEnd != 0) {
            range += std::to_string(ContentRangeEnd);
        }
        lines.SetValueOf("Range", range);
    }

    const std::string value = CurrentAuthorization(ActiveAuthentication, flagScheme_,
                                                   BasicAuthentication, Username, Password);
    if (!value.empty()) {
        lines.SetValueOf("Authorization", value);
    }
}

void TIdRequestHeaderInfo::ParseHeaderLines()
{
    const TIdHeaderList& lines = HeaderLines();
    Accept = lines.ValueOf("Accept");
    AcceptCharSet = lines.ValueOf("Accept-Charset");
    AcceptEncoding = lines.ValueOf("Accept-Encoding");
    AcceptLanguage = lines.ValueOf("Accept-Language");
    Host = lines.ValueOf("Host");
    From = lines.ValueOf("From");
    Referer = lines.ValueOf("Referer");
    UserAgent = lines.ValueOf("User-Agent");

    std::string range = lines.ValueOf("Range");
    if (!range.empty()) {
        CutToken(range, "=", true, true);
        ContentRangeStart = RangeBoundDef(CutToken(range, "-", true, true));
        ContentRangeEnd = RangeBoundDef(CutToken(range, " ", true, true));
    }
    TIdEntityHeaderInfo::ParseHeaderLines();
}

// ---------------------------------------------------------------------------------------------

TIdResponseHeaderInfo::TIdResponseHeaderInfo()
    : proxyAuthenticate_(std::make_unique<TIdHeaderList>()),
      wwwAuthenticate_(std::make_unique<TIdHeaderList>())
{
    ResetResponseFields();
}

TIdResponseHeaderInfo::~TIdResponseHeaderInfo() = default;

void TIdResponseHeaderInfo::ResetResponseFields()
{
    Location.clear();
    Server.clear();
    proxyAuthenticate_->Clear();
    wwwAuthenticate_->Clear();
}

void TIdResponseHeaderInfo::ResetFields()
{
    TIdEntityHeaderInfo::ResetFields();
    ResetResponseFields();
}

void TIdResponseHeaderInfo::SetProxyAuthenticate(const TStringList& value)
{
    proxyAuthenticate_->Assign(value);
}

void TIdResponseHeaderInfo::SetWWWAuthenticate(const TStringList& value)
{
    wwwAuthenticate_->Assign(value);
}

void TIdResponseHeaderInfo::ParseHeaderLines()
{
    const TIdHeaderList& lines = HeaderLines();
    Location = lines.ValueOf("Location");
    Server = lines.ValueOf("Server");
    ProxyConnection = lines.ValueOf("Proxy-Connection");

    // RFC 2616 section 14.16: "bytes first-last/total"; the total is not kept.
    std::string range = lines.ValueOf("Content-Range");
    if (!range.empty()) {
        CutToken(range, " ", true, true);
        ContentRangeStart = RangeBound(CutToken(range, "-", true, true));
        ContentRangeEnd = RangeBound(CutToken(range, "/", true, true));
    }

    wwwAuthenticate_->Clear();
    lines.CollectValues("WWW-Authenticate", wwwAuthenticate_.get());
    proxyAuthenticate_->Clear();
    lines.CollectValues("Proxy-Authenticate", proxyAuthenticate_.get());

    TIdEntityHeaderInfo::ParseHeaderLines();
}

// ---------------------------------------------------------------------------------------------

TIdProxyConnectionInfo::TIdProxyConnectionInfo()
{
    TIdProxyConnectionInfo::ResetFields();
}

TIdProxyConnectionInfo::~TIdProxyConnectionInfo() = default;

void TIdProxyConnectionInfo::ResetFields()
{
    ProxyPassword.clear();
    proxyPort_ = 0;
    proxyServer_.clear();
    ProxyUsername.clear();
}

void TIdProxyConnectionInfo::SetProxyPort(std::int32_t value)
{
    if (value != proxyPort_) {
        ActiveAuthentication.reset();
    }
    proxyPort_ = value;
}

void TIdProxyConnectionInfo::SetProxyServer(const std::string& value)
{
    if (!SameText(value, proxyServer_)) {
        ActiveAuthentication.reset();
    }
    proxyServer_ = value;
}

void TIdProxyConnectionInfo::Assign(const TIdHeaderRecord& source)
{
    const auto* proxy = dynamic_cast<const TIdProxyConnectionInfo*>(&source);
    if (proxy == nullptr) {
        AssignError(source);
    }
    if (proxy == this) {
        return;
    }
    ProxyPassword = proxy->ProxyPassword;
    ProxyUsername = proxy->ProxyUsername;
    BasicAuthentication = proxy->BasicAuthentication;
    SetProxyPort(proxy->proxyPort_);
    SetProxyServer(proxy->proxyServer_);
}

void TIdProxyConnectionInfo::ComposeProxyAuthorization(TIdHeaderList& headers)
{
    const std::string value = CurrentAuthorization(
        ActiveAuthentication, flagScheme_, BasicAuthentication, ProxyUsername, ProxyPassword);
    if (!value.empty()) {
        headers.SetValueOf("Proxy-Authorization", value);
    }
}

} // namespace hostrix
