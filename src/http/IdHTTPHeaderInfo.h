/// @file
/// Typed HTTP header records: the entity, request and response fields and the proxy settings,
/// turned into header lines and read back from them (RFC 2616 sections 7 and 14).
#pragma once

#include "../core/DateTime.h"
#include "../core/StringList.h"
#include "IdHeaderList.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hostrix {

class TIdAuthentication;

/// Root of the header records: a class name and copying from another record. Copying from a
/// record of a kind the target does not take fails with "Cannot assign a %s to a %s".
class TIdHeaderRecord : public TObject
{
public:
    TIdHeaderRecord() = default;
    TIdHeaderRecord(const TIdHeaderRecord&) = delete;
    TIdHeaderRecord& operator=(const TIdHeaderRecord&) = delete;

    virtual std::string ClassName() const = 0;
    /// Copies what the copy rules of the target's class take from `source`.
    virtual void Assign(const TIdHeaderRecord& source);

protected:
    [[noreturn]] void AssignError(const TIdHeaderRecord& source) const;
};

/// The fields that requests and responses share, the raw header lines and the caller's extra
/// lines.
class TIdEntityHeaderInfo : public TIdHeaderRecord
{
public:
    /// Each record class's constructor applies its own ResetFields (a virtual call made from a
    /// base constructor would not reach it); a derived record with defaults of its own does
    /// the same in its constructor.
    TIdEntityHeaderInfo();
    ~TIdEntityHeaderInfo() override;

    std::string ClassName() const override { return "TIdEntityHeaderInfo"; }
    /// Takes from any entity, request or response record: the header lines and the content,
    /// range and date fields.
    void Assign(const TIdHeaderRecord& source) override;

    /// Reads the fields from HeaderLines; every field is overwritten.
    virtual void ParseHeaderLines();
    /// Replaces HeaderLines by the lines of the fields, then appends CustomHeaders.
    virtual void ComposeHeaderLines();
    virtual void ResetFields();

    TIdHeaderList& HeaderLines() { return *headerLines_; }
    const TIdHeaderList& HeaderLines() const { return *headerLines_; }
    TIdHeaderList& CustomHeaders() { return *customHeaders_; }
    const TIdHeaderList& CustomHeaders() const { return *customHeaders_; }
    /// Copies the lines of `value`.
    void SetCustomHeaders(const TStringList& value);

    std::int64_t ContentLength() const { return contentLength_; }
    /// Also sets ContentLengthKnown to (value >= 0).
    void SetContentLength(std::int64_t value);

    std::string CacheControl;
    std::string Connection;
    std::string ContentEncoding;
    std::string ContentLanguage;
    std::int64_t ContentRangeEnd = 0;
    std::int64_t ContentRangeStart = 0;
    std::string ContentType;
    std::string ContentVersion;
    /// Date-times: days since 30 December 1899, local time; 0 = none.
    TDateTime Date = 0;
    TDateTime Expires = 0;
    TDateTime LastModified = 0;
    std::string Pragma;
    bool ContentLengthKnown = false;

private:
    void CopyEntityFields(const TIdEntityHeaderInfo& source);

    std::unique_ptr<TIdHeaderList> headerLines_;
    std::unique_ptr<TIdHeaderList> customHeaders_;
    std::int64_t contentLength_ = -1;
};

/// The request fields. The request owns its active authentication scheme.
class TIdRequestHeaderInfo : public TIdEntityHeaderInfo
{
public:
    TIdRequestHeaderInfo();
    ~TIdRequestHeaderInfo() override;

    std::string ClassName() const override { return "TIdRequestHeaderInfo"; }
    /// From another request record only the request's own fields (not Host, ProxyConnection
    /// or the active scheme); from an entity or response record the entity fields.
    void Assign(const TIdHeaderRecord& source) override;

    void ParseHeaderLines() override;
    /// The entity's lines, then the request's lines (replacing lines of the same name where
    /// they stand, so also custom ones) and "Authorization".
    void ComposeHeaderLines() override;
    void ResetFields() override;

    std::string Accept;
    std::string AcceptCharSet;
    std::string AcceptEncoding;
    std::string AcceptLanguage;
    std::string From;
    /// The credentials for the server (with BasicAuthentication, or a challenge answered
    /// through TIdCustomHTTP::OnAuthorization). A URL with user information sets them.
    std::string Password;
    std::string Referer;
    /// The "User-Agent" value; empty sends none.
    std::string UserAgent;
    std::string Username;
    std::string Host;
    /// Makes a Basic scheme on the next composition when no scheme is active.
    bool BasicAuthentication = false;
    std::string ProxyConnection;
    /// The scheme that gives "Authorization"; reused by every later composition, with the
    /// Username and Password the record holds at that time.
    std::unique_ptr<TIdAuthentication> ActiveAuthentication;

private:
    void ResetRequestFields();

    /// The scheme that BasicAuthentication made; it goes when the flag is switched off.
    const TIdAuthentication* flagScheme_ = nullptr;
};

/// The response fields, including the collected authentication challenges.
class TIdResponseHeaderInfo : public TIdEntityHeaderInfo
{
public:
    TIdResponseHeaderInfo();
    ~TIdResponseHeaderInfo() override;

    std::string ClassName() const override { return "TIdResponseHeaderInfo"; }

    void ParseHeaderLines() override;
    void ResetFields() override;

    TIdHeaderList& ProxyAuthenticate() { return *proxyAuthenticate_; }
    const TIdHeaderList& ProxyAuthenticate() const { return *proxyAuthenticate_; }
    /// Copies the lines of `value`.
    void SetProxyAuthenticate(const TStringList& value);
    TIdHeaderList& WWWAuthenticate() { return *wwwAuthenticate_; }
    const TIdHeaderList& WWWAuthenticate() const { return *wwwAuthenticate_; }
    /// Copies the lines of `value`.
    void SetWWWAuthenticate(const TStringList& value);

    std::string Location;
    std::string Server;
    std::string ProxyConnection;

private:
    void ResetResponseFields();

    std::unique_ptr<TIdHeaderList> proxyAuthenticate_;
    std::unique_ptr<TIdHeaderList> wwwAuthenticate_;
};

/// The proxy settings of the HTTP client (TIdCustomHTTP::ProxyParams) and the proxy's
/// authentication. An empty ProxyServer() means no proxy.
///
/// @code
/// http.ProxyParams->SetProxyServer("127.0.0.1");
/// http.ProxyParams->SetProxyPort(8888);
/// http.ProxyParams->ProxyUsername = "me";
/// http.ProxyParams->ProxyPassword = password;
/// http.ProxyParams->BasicAuthentication = true;
/// @endcode
class TIdProxyConnectionInfo : public TIdHeaderRecord
{
public:
    TIdProxyConnectionInfo();
    ~TIdProxyConnectionInfo() override;

    std::string ClassName() const override { return "TIdProxyConnectionInfo"; }
    /// Takes the settings of another proxy record. A scheme that was active for another proxy
    /// server or port is dropped, so its credentials never go to the new proxy.
    void Assign(const TIdHeaderRecord& source) override;

    virtual void ResetFields();
    /// Sets "Proxy-Authorization" in `headers` from the active scheme, or from a new Basic
    /// scheme when BasicAuthentication is set. The scheme gets the ProxyUsername and
    /// ProxyPassword held at that time. Does not test whether a proxy is in use.
    void ComposeProxyAuthorization(TIdHeaderList& headers);

    std::int32_t ProxyPort() const { return proxyPort_; }
    /// A different port drops the active scheme.
    void SetProxyPort(std::int32_t value);
    const std::string& ProxyServer() const { return proxyServer_; }
    /// A server that differs other than in letter case drops the active scheme.
    void SetProxyServer(const std::string& value);

    std::unique_ptr<TIdAuthentication> ActiveAuthentication;
    /// The credentials for the proxy; they go to the proxy only, never to the target.
    std::string ProxyPassword;
    std::string ProxyUsername;
    /// Sends "Proxy-Authorization" (Basic) with ProxyUsername and ProxyPassword from the
    /// first request on, without waiting for a 407 challenge.
    bool BasicAuthentication = false;

private:
    std::int32_t proxyPort_ = 0;
    std::string proxyServer_;
    /// The scheme that BasicAuthentication made; it goes when the flag is switched off.
    const TIdAuthentication* flagScheme_ = nullptr;
};

} // namespace hostrix
