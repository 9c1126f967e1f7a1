#include "report/SurveyCsv.h"

#include "report/MarkupWriter.h"
#include "report/ReportText.h"

namespace hostrix {

std::string CsvField(std::string_view AText)
{
    if (AText.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(AText);
    }
    std::string field = "\"";
    for (const char c : AText) {
        field += c;
        if (c == '"') {
            field += '"';
        }
    }
    return field + "\"";
}

std::string CsvRow(const std::vector<std::string>& AFields)
{
    std::string row;
    for (std::size_t i = 0; i < AFields.size(); ++i) {
        if (i > 0) {
            row += ',';
        }
        row += CsvField(AFields[i]);
    }
    return row + "\n";
}

std::string SurveyCsvHeader()
{
    return CsvRow({"host", "url", "status", "server", "error_class", "reason", "product",
                   "confidence", "tls_not_after", "elapsed_ms"});
}

std::string SurveyCsvRow(const TSurveyHost& AHost)
{
    return CsvRow({CleanText(AHost.Host), CleanText(AHost.Url),
                   AHost.Status >= 0 ? std::to_string(AHost.Status) : std::string(),
                   CleanText(AHost.Server), CleanText(AHost.ErrorClass),
                   // Lines of earlier runs may carry no reason: their message says it.
                   CleanText(AHost.Reason.empty() ? AHost.ErrorMessage : AHost.Reason),
                   AHost.Identified ? CleanText(AHost.Behaviour) : "",
                   AHost.Identified ? FixedText(AHost.Confidence, 3) : "",
                   AHost.Tls && AHost.CertNotAfter != 0
                       ? DateText(AHost.CertNotAfter, "%Y-%m-%dT%H:%M:%SZ")
                       : "",
                   FixedText(AHost.ElapsedMs, 3)});
}

} // namespace hostrix
