#include "cli/SurveyOutput.h"

#include "core/Files.h"
#include "report/SurveyReport.h"

#include <cstdio>

namespace hostrix {

TSurveyHost SurveyHostOf(const std::string& AHost, const TQueryResult& AResult)
{
    TSurveyHost host;
    host.Host = AHost;
    host.Url = AResult.Url;
    host.Answered = !AResult.Hops.empty();
    host.Server = AResult.Outcome.Server;
    host.Status = AResult.Hops.empty() ? -1 : AResult.Hops.back().Status;
    host.ErrorClass = AResult.Outcome.ErrorClass;
    host.ErrorMessage = AResult.Outcome.ErrorMessage;
    host.ElapsedMs = AResult.ElapsedMs;
    if (AResult.Identity) {
        host.Identified = true;
        host.Behaviour = AResult.Identity->Product;
        host.Confidence = AResult.Identity->Confidence;
        host.ServerDisagrees = AResult.Identity->ServerHeader == shDisagrees;
    }
    for (auto hop = AResult.Hops.rbegin(); hop != AResult.Hops.rend(); ++hop) {
        if (hop->Tls) {
            host.Tls = true;
            host.CertNotAfter = hop->Tls->NotAfter;
            host.CertName = hop->Tls->SubjectCommonName;
            break;
        }
    }
    return host;
}

bool WriteSurveyOutputs(const TCliOptions& AOptions, const std::vector<TSurveyHost>& AHosts,
                        std::time_t ANow)
{
    if (AOptions.Summary) {
        // After the JSON lines the summary goes to standard error, so that they stay clean.
        std::FILE* out = AOptions.Json ? stderr : stdout;
        const std::string text =
            (AOptions.Json ? "" : "\n") + FormatSurveySummary(AHosts, AOptions.Hosts.size(), ANow);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }
    if (!AOptions.ReportFile.empty()) {
        const std::string problem = WriteFileAtomically(
            AOptions.ReportFile, SurveyReportHtml(AHosts, AOptions.Hosts.size(), ANow));
        if (!problem.empty()) {
            std::fprintf(stderr, "hostrix-cli: --report: %s\n", problem.c_str());
            return false;
        }
    }
    return true;
}

} // namespace hostrix
