/// @file
/// Every message text of the network library, exactly as the program shows it.
#pragma once

namespace hostrix {

/// HTTP client
inline constexpr const char* RSURIHostEmpty = "Host field is empty";
inline constexpr const char* RSURIProtocolEmpty = "Protocol field is empty";
inline constexpr const char* RSHostTextEmpty = "no host";
// The two placeholders are filled in order, the quoted scheme first: 'ftp' and 'x' give
// "unsupported scheme 'ftp' (x)". Swapping the arguments still formats but misleads the reader.
inline constexpr const char* RSHostTextScheme = "unsupported scheme '%s' (%s)";
// Takes one argument where RSHostTextScheme takes two, so the two texts cannot share an argument
// list.
inline constexpr const char* RSHostTextBadScheme = "unsupported scheme (%s)";
// The port is passed as text, not as a number, so input such as 'abc' or '70000' can be quoted
// just as it was given. Port 0 lies outside the stated range, and 65535 is the largest value 16
// bits hold.
inline constexpr const char* RSHostTextPort = "port '%s' is not a number from 1 to 65535";
// HOST:PORT is literal text that shows the expected form; only the quoted part is filled in.
inline constexpr const char* RSHostTextNoPort = "no port in '%s' (HOST:PORT)";
// Brackets keep the colons of the address apart from the one before the port, as in [::1]:80.
inline constexpr const char* RSHostTextBrackets = "IPv6 addresses go in brackets: %s";
// Without brackets, ::1:80 could be an address alone or an address followed by a port, so the
// wording asks for brackets instead of settling on one reading.
inline constexpr const char* RSHostTextColons =
    "more than one ':' in '%s' (IPv6 addresses go in brackets)";
// Fits input such as '[::1', where the opening bracket has no partner.
inline constexpr const char* RSHostTextNoBracket = "no ']' after the IPv6 address in '%s'";
// After the closing bracket a port may follow, as in [::1]:80, while '[::1]80' would fit this
// text.
inline constexpr const char* RSHostTextAfterBracket = "unexpected text after ']' in '%s'";
inline constexpr const char* RSHostTextNotIPv6 = "'%s' is no IPv6 address";
// A zone id follows a percent sign, as in fe80::1%eth0. The sign arrives inside the argument, so
// the finished text must not be used as a format again, or %e would be read as a placeholder.
inline constexpr const char* RSHostTextZoneId =
    "IPv6 addresses with a zone id are not supported: %s";
inline constexpr const char* RSHostTextNotIPv4 = "'%s' is no IPv4 address (a.b.c.d)";
// The list in parentheses is shown to the user as the rule, so it must change together with the
// set of characters that is accepted.
inline constexpr const char* RSHostTextBadName =
    "'%s' is no host name (letters, digits, '-', '.' and '_' only)";
// Percent-encoding needs two hex digits after each percent sign, so '%4' and '%zz' are both
// malformed. The quoted text therefore usually holds percent signs itself and belongs in the
// argument, never in the format.
inline constexpr const char* RSHostTextBadEscape = "bad percent-encoding in '%s'";
inline constexpr const char* RSHostTextNoPath = "unexpected '%s' after the host";
// It has no placeholder, so the message cannot repeat a password that was typed into the address.
inline constexpr const char* RSHostTextNoCredentials = "no user name or password belongs here";
inline constexpr const char* RSUnevenSizeInDecodeStream = "Uneven size in DecodeToStream.";
inline constexpr const char* RSUnevenSizeInEncodeStream = "Uneven size in Encode.";
// The placeholder takes the name of a class, not the name of the authentication method.
inline constexpr const char* RSAuthMethodAlreadyRegistered =
    "This authentication method is already registered with class name %s.";
inline constexpr const char* RSIOHandlerPropInvalid = "IOHandler value is not valid";
inline constexpr const char* RSHTTPChunkStarted = "Chunk Started";
inline constexpr const char* RSHTTPMethodRequiresVersion =
    "This request method is supported in HTTP 1.1";
inline constexpr const char* RSHTTPUnknownResponseCode = "Undefined situation";
// Fits a reply that announces 100 bytes and ends after 60; the text gives neither number.
inline constexpr const char* RSHTTPBodyCut = "Connection closed before the whole body arrived.";
// Chunk sizes are written in hexadecimal, so a size line of 1A announces 26 bytes of data.
inline constexpr const char* RSHTTPChunkSizeInvalid = "Invalid chunk size line.";
// The CRLF after the data is not counted in the chunk size: a chunk of size 5 holding "hello"
// takes up 7 bytes after its size line.
inline constexpr const char* RSHTTPChunkDataEndInvalid =
    "Invalid chunk: its data is not followed by CRLF.";
inline constexpr const char* RSHTTPInvalidStatusLine = "Invalid status line";
inline constexpr const char* RSHTTPInvalidContentLength = "Invalid Content-Length";
// A NUL byte would end a C string early, so the text names the problem without quoting the line.
inline constexpr const char* RSHTTPHeaderLineNul = "Invalid header line: it contains a NUL byte";
inline constexpr const char* RSHTTPHeaderLineBareCR =
    "Invalid header line: it contains a CR that no LF follows";
// Interim replies such as 100 or 103 may come repeatedly before the final one, so only a bound
// ends the wait for a server that keeps sending them.
inline constexpr const char* RSHTTPTooManyInterimReplies = "Too many interim (1xx) replies";
/// A request field whose text would end its header line early: the field's name.
inline constexpr const char* RSHTTPFieldLineBreak = "Request field %s contains CR or LF";
/// A coded body (Content-Encoding) that does not decode: the coding, then zlib's reason.
inline constexpr const char* RSHTTPBodyDecodeFailed = "The %s body does not decode: %s";
/// A coded body whose compressed stream ends before its end: the coding.
inline constexpr const char* RSHTTPBodyDecodeTruncated =
    "The %s body ends before its compressed stream does";
/// A decoded body beyond MaxDecodedBodySize: the bound in bytes.
inline constexpr const char* RSHTTPDecodedBodyTooLarge =
    "The decoded body exceeds the limit of %d bytes";
// Cookie files (the Netscape format that curl reads and writes).
inline constexpr const char* RSCookieFileUnreadable = "Cannot read the cookie file %s: %s";
// Takes the file name first and the reason second, the same order as RSCookieFileUnreadable.
inline constexpr const char* RSCookieFileUnwritable = "Cannot write the cookie file %s: %s";
inline constexpr const char* RSListIndexOutOfRange = "Index out of range.";
/// A copy between records of different kinds: source class, then target class.
inline constexpr const char* RSAssignError = "Cannot assign a %s to a %s";

/// Status texts
inline constexpr const char* RSStatusResolving = "Resolving hostname %s.";
inline constexpr const char* RSStatusConnecting = "Connecting to %s.";
inline constexpr const char* RSStatusConnected = "Connected.";
inline constexpr const char* RSStatusDisconnecting = "Disconnecting.";
inline constexpr const char* RSStatusDisconnected = "Disconnected.";
// Passes a finished text through the formatter unchanged: "100% done" given as the argument stays
// as it is, while used as the format its percent sign would start a placeholder.
inline constexpr const char* RSStatusText = "%s";

/// TCP connection layer
inline constexpr const char* RSConnectTimeout = "Connect timed out.";
inline constexpr const char* RSAlreadyConnected = "Already connected.";
inline constexpr const char* RSOnlyOneAntiFreeze =
    "Only one TIdAntiFreeze can exist per application.";
inline constexpr const char* RSNotConnected = "Not Connected";
inline constexpr const char* RSReadTimeout = "Read Timeout";
inline constexpr const char* RSReadLnMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* RSNotEnoughDataInBuffer = "Not enough data in buffer.";
inline constexpr const char* RSNoDataToRead = "No data to read.";
// The file stream raises this when opening fails with ENOENT; its other system errors show the
// file name, a colon and the system's message. The quotes are part of the output, as in File
// "a.txt" not found.
inline constexpr const char* RSFileNotFound = "File \"%s\" not found";
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";

/// Socket layer
inline constexpr const char* RSCannotAllocateSocket = "Cannot allocate socket.";
// The wording equals that of RSHostTextZoneId, so a change to one has to be made in the other to
// keep them alike.
inline constexpr const char* RSIPv6ZoneIdRefused =
    "IPv6 addresses with a zone id are not supported: %s";
inline constexpr const char* RSNotAnIPAddress = "Not an IP address: %s";
inline constexpr const char* RSWinsockInitializationError = "Winsock Initialization Error.";
inline constexpr const char* RSSetSizeExceeded = "Set Size Exceeded.";
inline constexpr const char* RSInvalidServiceName = "%s is not a valid service.";
// The number comes first and must be an integer; the description follows on a line of its own.
// With 10061 and "Connection refused." the output is "Socket Error # 10061", a CRLF, then the
// description.
inline constexpr const char* RSStackError = "Socket Error # %d\r\n%s";
// HOST_NOT_FOUND is a name lookup error, not an errno value, so it stands apart from the errno
// texts further down.
inline constexpr const char* RSStackHOST_NOT_FOUND = "Host not found.";
inline constexpr const char* RSCouldNotBindSocket =
    "Could not bind socket. Address and port are already in use.";
// The numbers appear in the order they are passed, so 6000 and 5000 print as (6000 - 5000).
inline constexpr const char* RSInvalidPortRange = "Invalid Port Range (%d - %d)";
inline constexpr const char* RSCannotBindRange = "Can not bind in port range (%d - %d)";
inline constexpr const char* RSWS2CallError = "Error on call Winsock2 library function %s";
inline constexpr const char* RSWS2LoadError = "Error on loading Winsock2 library (%s)";

/// Text and date utilities
inline constexpr const char* RSFailedTimeZoneInfo =
    "Failed attempting to retrieve time zone information.";
// Takes the rejected text, not a number. The quotes make an empty or blank input visible, as in ''
// is not a valid integer value.
inline constexpr const char* RSInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* RSDateEncodeError = "Invalid argument to date encode";
inline constexpr const char* RSTimeEncodeError = "Invalid argument to time encode";

/// Socket error texts, by Winsock number.
inline constexpr const char* RSStackEINTR = "Interrupted system call.";
inline constexpr const char* RSStackEBADF = "Bad file number.";
inline constexpr const char* RSStackEACCES = "Access denied.";
inline constexpr const char* RSStackEFAULT = "Bad address.";
inline constexpr const char* RSStackEINVAL = "Invalid argument.";
inline constexpr const char* RSStackEMFILE = "Too many open files.";
// The blank after the full stop is part of the text, so trimming it changes what is shown. On
// Linux EWOULDBLOCK and EAGAIN are the same number, and a switch over errno can name just one of
// them.
inline constexpr const char* RSStackEWOULDBLOCK = "Operation would block. ";
// On POSIX systems a non-blocking connect reports EINPROGRESS when it has merely started, so this
// code alone does not mean the connection failed.
inline constexpr const char* RSStackEINPROGRESS = "Operation now in progress.";
// A second connect on a non-blocking socket gives EALREADY while the first attempt is still
// running.
inline constexpr const char* RSStackEALREADY = "Operation already in progress.";
inline constexpr const char* RSStackENOTSOCK = "Socket operation on non-socket.";
inline constexpr const char* RSStackEDESTADDRREQ = "Destination address required.";
// This concerns datagrams, which are sent whole or not at all: over IPv4 a UDP payload ends at
// 65535 - 20 - 8 = 65507 bytes.
inline constexpr const char* RSStackEMSGSIZE = "Message too long.";
inline constexpr const char* RSStackEPROTOTYPE = "Protocol wrong type for socket.";
inline constexpr const char* RSStackENOPROTOOPT = "Bad protocol option.";
inline constexpr const char* RSStackEPROTONOSUPPORT = "Protocol not supported.";
inline constexpr const char* RSStackESOCKTNOSUPPORT = "Socket type not supported.";
inline constexpr const char* RSStackEOPNOTSUPP = "Operation not supported on socket.";
inline constexpr const char* RSStackEPFNOSUPPORT = "Protocol family not supported.";
inline constexpr const char* RSStackEAFNOSUPPORT =
    "Address family not supported by protocol family.";
inline constexpr const char* RSStackEADDRINUSE = "Address already in use.";
// Typical of binding to an address that does not belong to this machine, unlike EADDRINUSE, where
// the address is fine but taken.
inline constexpr const char* RSStackEADDRNOTAVAIL = "Cannot assign requested address.";
inline constexpr const char* RSStackENETDOWN = "Network is down.";
inline constexpr const char* RSStackENETUNREACH = "Network is unreachable.";
inline constexpr const char* RSStackENETRESET = "Net dropped connection or reset.";
inline constexpr const char* RSStackECONNABORTED = "Software caused connection abort.";
inline constexpr const char* RSStackECONNRESET = "Connection reset by peer.";
inline constexpr const char* RSStackENOBUFS = "No buffer space available.";
inline constexpr const char* RSStackEISCONN = "Socket is already connected.";
inline constexpr const char* RSStackENOTCONN = "Socket is not connected.";
inline constexpr const char* RSStackESHUTDOWN = "Cannot send or receive after socket is closed.";
inline constexpr const char* RSStackETOOMANYREFS = "Too many references, cannot splice.";
// The system's own timeout, kept apart from RSConnectTimeout and RSReadTimeout of the connection
// layer.
inline constexpr const char* RSStackETIMEDOUT = "Connection timed out.";
// RSSocksServerConnectionRefusedError has the same words, so the text alone does not tell whether
// the system or a SOCKS server reported the refusal.
inline constexpr const char* RSStackECONNREFUSED = "Connection refused.";
inline constexpr const char* RSStackELOOP = "Too many levels of symbolic links.";
inline constexpr const char* RSStackENAMETOOLONG = "File name too long.";
inline constexpr const char* RSStackEHOSTDOWN = "Host is down.";
inline constexpr const char* RSStackEHOSTUNREACH = "No route to host.";
inline constexpr const char* RSStackENOTEMPTY = "Directory not empty";

/// TLS
inline constexpr const char* RSOSSLStatusString = "SSL status: \"%s\"";
inline constexpr const char* RSOSSLCouldNotLoadSSLLibrary = "Could not load SSL library.";
inline constexpr const char* RSOSSLModeNotSet = "Mode has not been set.";
inline constexpr const char* RSOSSLCouldNotGetSSLMethod = "Error geting SSL method.";
inline constexpr const char* RSOSSLCouldNotCreateSSLContext = "Error creating SSL context.";
inline constexpr const char* RSOSSLCouldNotLoadRootCert = "Could not load root certificate.";
inline constexpr const char* RSOSSLCouldNotLoadCert = "Could not load certificate.";
// An encrypted key file cannot be read with a wrong password, hence the hint in the text.
inline constexpr const char* RSOSSLCouldNotLoadKey = "Could not load key, check password.";
inline constexpr const char* RSOSSLSetCipherFailed = "SetCipher failed.";
inline constexpr const char* RSOSSLDataBindingError = "Error binding data to SSL socket.";
inline constexpr const char* RSOSSLAcceptError = "Error accepting connection with SSL.";
inline constexpr const char* RSOSSLConnectError = "Error connecting with SSL.";
inline constexpr const char* RSOSSLNoPeerHost = "No host name to verify the certificate against.";
// ALPN puts a single length byte before each name, which sets the upper bound of 255; "h2" travels
// as the bytes 02 68 32. An empty name is not allowed.
inline constexpr const char* RSOSSLBadAlpnProtocol =
    "An ALPN protocol name must be 1 to 255 bytes long.";
inline constexpr const char* RSOSSLNoCertificate = "The server sent no certificate.";
inline constexpr const char* RSOSSLNoCertificateInFile = "No certificate in the file.";

/// SOCKS
inline constexpr const char* RSSocksRequestFailed = "Request rejected or failed.";
inline constexpr const char* RSSocksRequestServerFailed =
    "Request rejected because SOCKS server cannot connect.";
// A SOCKS 4 request carries a user id that the server may compare with the answer of an identd
// service on the client's machine.
inline constexpr const char* RSSocksRequestIdentFailed =
    "Request rejected because the client program and identd report different user-ids.";
inline constexpr const char* RSSocksUnknownError = "Unknown socks error.";
inline constexpr const char* RSSocksServerRespondError = "Socks server did not respond.";
inline constexpr const char* RSSocksAuthMethodError = "Invalid socks authentication method.";
inline constexpr const char* RSSocksAuthError = "Authentication error to socks server.";
// From here to RSSocksServerAddressError the texts follow the order of the SOCKS 5 reply codes 1
// to 8, so RSSocksServerConnectionRefusedError matches code 5.
inline constexpr const char* RSSocksServerGeneralError = "General SOCKS server failure.";
inline constexpr const char* RSSocksServerPermissionError = "Connection not allowed by ruleset.";
inline constexpr const char* RSSocksServerNetUnreachableError = "Network unreachable.";
inline constexpr const char* RSSocksServerHostUnreachableError = "Host unreachable.";
inline constexpr const char* RSSocksServerConnectionRefusedError = "Connection refused.";
inline constexpr const char* RSSocksServerTTLExpiredError = "TTL expired.";
inline constexpr const char* RSSocksServerCommandError = "Command not supported.";
inline constexpr const char* RSSocksServerAddressError = "Address type not supported.";
// A SOCKS 4 request has four bytes for the target address, and an IPv6 address needs sixteen.
inline constexpr const char* RSSocksIPv6TargetError =
    "SOCKS 4 and 4A cannot connect to an IPv6 address.";

/// Server identification
inline constexpr const char* RSIdentifyCannotRead = "Cannot read %s.";
inline constexpr const char* RSIdentifyCannotWrite = "Cannot write %s.";
// There are no fixed words here, so both halves come from the caller: 'a.json' and 'bad value'
// give "a.json: bad value".
inline constexpr const char* RSIdentifyBadJson = "%s: %s";
inline constexpr const char* RSIdentifyBadDatabase = "Not a fingerprint database: %s";
inline constexpr const char* RSIdentifyReplyTooLong = "Reply longer than the probe keeps.";
inline constexpr const char* RSIdentifyInvalidHost = "Invalid host: %s";

} // namespace hostrix
