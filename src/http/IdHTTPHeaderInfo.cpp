#include "http/IdHTTPHeaderInfo.h"

#include "core/DateTime.h"
#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/IdAuthentication.h"

namespace hostrix {

namespace {

// A 64-bit decimal integer as TryStrToInt reads a 32-bit one: leading spaces, an optional
// sign, then digits only.
bool TryStrToInt64(const std::string& text, std::int64_t& value)
{
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos) {
        return false;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A byte position: one or more decimal digits, nothing else, within 64 bits.
bool ReadBytePosition(const std::string& text, std::int64_t& value)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
           TryStrToInt64(text, value);
}

// RFC 9110 section 14.4: "unit first-last/length", the length a number or "*". A value of
// another form (such as "bytes */1234" of a 416 reply) gives false.
bool ReadContentRange(std::string value, std::int64_t& first, std::int64_t& last)
{
    CutToken(value, " ", true, true);
    const std::string firstText = CutToken(value, "-", true, true);
    const std::string lastText = CutToken(value, "/", true, true);
    std::int64_t length = 0;
    return ReadBytePosition(firstText, first) && ReadBytePosition(lastText, last) &&
           first <= last && (value == "*" || (ReadBytePosition(value, length) && last < length));
}

// A range bound of a received request: 0 when it is not a number (nor a byte position).
std::int64_t RangeBoundDef(const std::string& text)
{
    std::int64_t value = 0;
    return TryStrToInt64(text, value) && value >= 0 ? value : 0;
}

// A received date; an absent header, or a value that is no date (such as "-1"), is no date
// (0), not the local offset that reading such a text would give.
TDateTime HeaderDate(const std::string& value)
{
    if (value.empty()) {
        return 0;
    }
    // ParseInternetDate's reading, done once.
    std::string zone = value;
    const TDateTime written = ParseRawInternetDate(zone);
    if (written == 0) {
        return 0;
    }
    const TDateTime offset = zone.size() >= 5 ? ParseUtcOffset(zone) : 0;
    return written - offset + LocalUtcOffset();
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
    std::int64_t length = -1;
    SetContentLength(TryStrToInt64(Trim(lines.ValueOf("Content-Length")), length) ? length : -1);
    Date = HeaderDate(lines.ValueOf("Date"));
    LastModified = HeaderDate(lines.ValueOf("Last-Modified"));

    // A bare number of seconds counts from now (RFC 9111 section 5.3 asks for a date; some
    // servers send a delta instead). A negative one, such as the common "-1", means already
    // expired, which is no date.
    const std::string expires = lines.ValueOf("Expires");
    std::int32_t seconds = 0;
    if (TryStrToInt(expires, seconds)) {
        Expires = seconds < 0 ? 0.0 : Now() + static_cast<TDateTime>(seconds) / SecsPerDay;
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

    // "bytes first-last/length"; the length is not kept. A value that does not read so
    // leaves both fields at 0, as a date that does not read leaves its field.
    const std::string range = lines.ValueOf("Content-Range");
    if (!range.empty()) {
        std::int64_t first = 0;
        std::int64_t last = 0;
        const bool read = ReadContentRange(range, first, last);
        ContentRangeStart = read ? first : 0;
        ContentRangeEnd = read ? last : 0;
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
