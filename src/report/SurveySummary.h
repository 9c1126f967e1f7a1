// The figures of a survey of many hosts, and the short table that tells them on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace hostrix {

// What a survey learnt about one host.
struct TSurveyHost
{
    std::string Host;         // as given
    std::string Url;          // the URL queried
    bool Answered = false;    // a reply was read
    std::string Server;       // the "Server" value of the last reply; empty when none
    std::int32_t Status = -1; // of the last reply; -1 when none or without a code
    std::string ErrorClass;   // the exception the query raised; empty when none
    std::string ErrorMessage;
    std::string Reason; // why it failed, in a few words ("refused: 127.0.0.1:1")
    double ElapsedMs = 0;
    bool Identified = false; // its behaviour was probed
    std::string Behaviour;   // the product it behaves like, "unknown" below the threshold
    double Confidence = 0;
    bool ServerDisagrees = false; // its "Server" value names another product
    bool Tls = false;             // a reply came over TLS
    std::time_t CertNotAfter = 0; // the last TLS reply's certificate; 0 when it has no date
    std::string CertName;         // its subject's common name
    std::string CertFingerprint;  // its SHA-256, as the JSON lines give it; empty when unknown
    int Attempts = 0;             // queries it took (retries included); 0 when not told
};

// A group of hosts and how many it holds.
struct TSurveyCount
{
    std::string Name; // empty: the hosts without a value ("(none)")
    std::size_t Count = 0;
};

// A certificate ends within this many seconds (or has ended): it is listed as expiring.
inline constexpr std::time_t CertExpiryWarning = 30 * 86400;

// A host whose certificate is expiring.
struct TSurveyExpiry
{
    std::string Host;
    std::string CertName;
    std::time_t NotAfter = 0;
};

struct TSurveyFigures
{
    std::size_t Queried = 0;
    std::size_t Answered = 0;             // a reply was read
    std::size_t Failed = 0;               // no reply was read
    std::vector<TSurveyCount> Products;   // the answered hosts by ServerProductOf
    std::vector<TSurveyCount> Failures;   // the failed hosts by exception class
    bool Identified = false;              // any host was probed
    std::vector<TSurveyCount> Behaviours; // the probed hosts by the product they behave like
    // Hosts counted without their group because too many distinct names came before.
    std::size_t UnlistedProducts = 0;
    std::size_t UnlistedFailures = 0;
    std::size_t UnlistedBehaviours = 0;
    std::size_t Disagreeing = 0; // probed hosts whose Server value disagrees
    std::size_t TlsHosts = 0;    // hosts with a TLS reply
    // Hosts whose certificate is expiring: how many, and the soonest (at most
    // MaxExpiringListed; equal dates by host).
    std::size_t ExpiringCount = 0;
    std::vector<TSurveyExpiry> Expiring;
};

class TSurveyAccumulator;

// The product that a "Server" value names, without its version: the text up to the first
// "/", blank or tab, blanks before it skipped ("nginx/1.22.1 (Debian)" → "nginx",
// "Microsoft-IIS/10.0" → "Microsoft-IIS"); empty when the value is empty or blank.
std::string ServerProductOf(const std::string& AServer);

// The name of the one group that folds the groups past those shown: "(3 others)", or
// "(3 others and more)" when hosts were counted without their group (`AUnlisted`).
std::string OthersName(std::size_t AOthers, std::size_t AUnlisted);

// Counts groups the way the figures do: most hosts first, then by name; a group without a
// name (empty) is kept as it is.
std::vector<TSurveyCount> CountGroups(const std::vector<std::string>& ANames);

// The figures of `AHosts`, certificates judged at `ANow`.
TSurveyFigures SurveyFiguresOf(const std::vector<TSurveyHost>& AHosts, std::time_t ANow);

// "12 days left", "expired 3 days ago" (whole days, counted toward zero), "no expiry date".
std::string CertDaysText(std::time_t ANotAfter, std::time_t ANow);

// The summary of `AHosts` for a terminal (UTF-8, aligned, every line ended by "\n"):
// counts, products by Server value, failures by class, with probed hosts the products by
// behaviour and the disagreeing hosts, with TLS the expiring certificates. `AListed` is
// the number of hosts the survey was given (more than AHosts.size() when it was stopped).
std::string FormatSurveySummary(const std::vector<TSurveyHost>& AHosts, std::size_t AListed,
                                std::time_t ANow);
// The same summary of the hosts fed to `ATally`.
std::string FormatSurveySummary(const TSurveyAccumulator& ATally, std::size_t AListed);

} // namespace hostrix
