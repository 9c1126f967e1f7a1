/*
 * Turns query results into the flat records of a survey and puts out what is said about the survey
 * as a whole. SurveyHostOf copies the facts of one result; WriteSurveyOutputs formats a finished
 * tally, first as the summary and then as the HTML report. Both outputs use the same tally and the
 * same optional changes.
 */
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
    // Without a hop there is no status, which -1 marks; after redirects the last hop's status
    // counts.
    host.Status = AResult.Hops.empty() ? -1 : AResult.Hops.back().Status;
    host.ErrorClass = AResult.Outcome.ErrorClass;
    host.ErrorMessage = AResult.Outcome.ErrorMessage;
    host.Reason = AResult.Reason;
    host.ElapsedMs = AResult.ElapsedMs;
    host.Attempts = AResult.Attempts;
    if (AResult.Identity) {
        host.Identified = true;
        host.Behaviour = AResult.Identity->Product;
        host.Confidence = AResult.Identity->Confidence;
        host.ServerDisagrees = AResult.Identity->ServerHeader == shDisagrees;
    }
    // The search runs backwards and stops at the last hop that used TLS. After a redirect from
    // https to http the certificate is therefore that of the earlier hop, while Status is that of
    // the last.
    for (auto hop = AResult.Hops.rbegin(); hop != AResult.Hops.rend(); ++hop) {
        if (hop->Tls) {
            host.Tls = true;
            host.CertNotAfter = hop->Tls->NotAfter;
            host.CertName = hop->Tls->SubjectCommonName;
            host.CertFingerprint = hop->Tls->Sha256;
            break;
        }
    }
    return host;
}

bool WriteSurveyOutputs(const TCliOptions& AOptions, const TSurveyAccumulator& ATally,
                        std::size_t AListed, const TSurveyChanges* AChanges)
{
    if (AOptions.Summary) {
        // After JSON or CSV lines on standard output the summary goes to standard error, so
        // that they stay clean.
        const bool linesOnStdout =
            (AOptions.Json || AOptions.Survey.Csv) && AOptions.Survey.OutputFile.empty();
        std::FILE* out = linesOnStdout ? stderr : stdout;
        std::string text = (linesOnStdout ? "" : "\n") + FormatSurveySummary(ATally, AListed);
        if (AChanges != nullptr) {
            text += FormatSurveyChanges(*AChanges);
        }
        std::fwrite(text.data(), 1, text.size(), out);
        // TResultSink writes past the stdio buffer, so the summary is flushed at once to keep its
        // place in the output.
        std::fflush(out);
    }
    if (!AOptions.ReportFile.empty()) {
        const std::string problem =
            WriteFileAtomically(AOptions.ReportFile, SurveyReportHtml(ATally, AListed, AChanges));
        if (!problem.empty()) {
            std::fprintf(stderr, "hostrix-cli: --report: %s\n", problem.c_str());
            return false;
        }
    }
    return true;
}

} // namespace hostrix
