#include "report/SurveyReport.h"

#include "core/IdGlobal.h"
#include "report/MarkupWriter.h"
#include "report/ReportText.h"
#include "report/SurveyAccumulator.h"
#include "report/SurveyCharts.h"
#include "report/SurveyCompare.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace hostrix {

namespace {

// Sorting: rows without a value in the column carry no rank and take this one, so that
// they come last in both directions.
constexpr const char* NoRank = "1000000000";

// The columns of the table: the letter of its custom property and radio buttons, heading.
struct TColumn
{
    char Letter;
    const char* Heading;
};
constexpr TColumn Columns[] = {{'a', "Host"},         {'b', "URL"},    {'c', "Server"},
                               {'d', "Behaves like"}, {'e', "Status"}, {'f', "Error"},
                               {'g', "TLS expiry"}};
constexpr std::size_t ColumnCount = std::size(Columns);

// Dense ranks of the hosts in `AOrder` by `ALess` among those that `AHas` a value: equal
// values share a rank, so that the page's own order breaks ties in both directions. -1: no
// value.
std::vector<long long> RanksOf(const std::vector<std::size_t>& AOrder,
                               const std::function<bool(std::size_t)>& AHas,
                               const std::function<bool(std::size_t, std::size_t)>& ALess)
{
    std::vector<long long> ranks(AOrder.size(), -1);
    std::vector<std::size_t> sorted;
    for (const std::size_t host : AOrder) {
        if (AHas(host)) {
            sorted.push_back(host);
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(), ALess);
    long long rank = -1;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i == 0 || ALess(sorted[i - 1], sorted[i])) {
            ++rank;
        }
        ranks[sorted[i]] = rank;
    }
    return ranks;
}

constexpr const char* Style = R"CSS(
:root{color-scheme:light}
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;margin:24px;color:#1d2330;background:#f5f6f8}
h1{font-size:22px;margin:0 0 2px}
h2{font-size:17px;margin:22px 0 8px}
.meta{color:#5b6472;margin:0 0 14px}
.k{display:flex;flex-wrap:wrap;gap:10px;margin:0 0 16px;padding:0;list-style:none}
.k li{background:#fff;border:1px solid #dde1e7;border-radius:6px;padding:6px 14px;color:#5b6472}
.k b{display:block;font-size:20px;color:#1d2330}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(430px,1fr));gap:14px}
figure{margin:0;background:#fff;border:1px solid #dde1e7;border-radius:6px;padding:10px 12px}
figcaption{font-weight:600;margin-bottom:6px}
svg{display:block;width:100%;height:auto}
svg text{font-size:12px;fill:#1d2330}
svg .m{fill:#5b6472}
.p{fill:#1c7ed6}.v{fill:#7048e8}.f{fill:#e03131}.q{fill:#0ca678}
rect.x{fill:#e03131}rect.w{fill:#f59f00}rect.g{fill:#37b24d}
line.a{stroke:#adb5bd}line.t{stroke:#495057;stroke-dasharray:3 3}
.hosts{background:#fff;border:1px solid #dde1e7;border-radius:6px;position:relative}
.hosts>input{position:absolute;opacity:0;width:1px;height:1px;margin:0}
.s{padding:6px 10px;color:#5b6472;border-bottom:1px solid #dde1e7}
.h,.r{display:grid;grid-template-columns:minmax(7em,1.1fr) minmax(9em,1.3fr) minmax(7em,1.1fr) minmax(8em,1.1fr) 6.5em minmax(14em,1.2fr) 9em;gap:0 10px;padding:4px 10px}
.h{font-weight:600;white-space:nowrap;background:#eef1f5;border-bottom:1px solid #dde1e7;position:sticky;top:0}
.b{display:flex;flex-direction:column}
.r{border-bottom:1px solid #eef0f3}
.r>span{overflow-wrap:break-word;min-width:0}
.r.d{background:#fff4e6;box-shadow:inset 3px 0 #e8590c}
.r em{font-style:normal;font-size:12px;color:#d9480f;margin-left:4px}
label{cursor:pointer;color:#5b6472;padding:0 3px;border-radius:3px;white-space:nowrap}
label:hover{background:#dbe4ff}
span.x{color:#c92a2a;font-weight:600}span.w{color:#e67700;font-weight:600}
.n{color:#9aa1ac}
table.c{background:#fff;border:1px solid #dde1e7;border-collapse:collapse;width:100%}
table.c th,table.c td{padding:4px 10px;text-align:left;vertical-align:top;border-bottom:1px solid #eef0f3}
)CSS";

// The sorting rules of the style sheet: one per column and direction; the checked radio
// button picks one.
std::string SortingRules()
{
    std::string css;
    for (const TColumn& column : Columns) {
        const std::string id(1, column.Letter);
        css += "#" + id + "1:checked~.b>.r{order:var(--" + id + "," + NoRank + ")}";
        css += "#" + id + "2:checked~.b>.r{order:calc(-1*var(--" + id + ",-" + NoRank + "))}";
        for (const char* way : {"1", "2"}) {
            css += "#" + id + way + ":checked~.h label[for=" + id + way +
                   "]{background:#1c7ed6;color:#fff}";
            css += "#" + id + way + ":focus-visible~.h label[for=" + id + way +
                   "]{outline:2px solid #1c7ed6}";
        }
    }
    return css + "#o:checked~.s label[for=o]{background:#1c7ed6;color:#fff}"
                 "#o:focus-visible~.s label[for=o]{outline:2px solid #1c7ed6}\n";
}

void WriteKeyFigure(TMarkupWriter& AOut, std::size_t AValue, const char* AText)
{
    AOut.Open("li");
    AOut.Element("b", std::to_string(AValue));
    AOut.Text(AText);
    AOut.Close();
}

void WriteFigure(TMarkupWriter& AOut, const std::string& ACaption,
                 const std::function<void()>& AChart)
{
    AOut.Open("figure");
    AOut.Element("figcaption", ACaption);
    AChart();
    AOut.Close();
    AOut.Markup("\n");
}

void WriteCharts(TMarkupWriter& AOut, const TSurveyAccumulator& ATally,
                 const TSurveyFigures& AFigures)
{
    std::size_t probed = AFigures.UnlistedBehaviours;
    for (const TSurveyCount& group : AFigures.Behaviours) {
        probed += group.Count;
    }
    AOut.Open("section", {{"class", "charts"}});
    AOut.Markup("\n");
    WriteFigure(AOut,
                "Products by Server value (" +
                    Plural(AFigures.Answered, "answered host", "answered hosts") + ")",
                [&] {
                    WriteBarChart(AOut, "Products by Server value", AFigures.Products,
                                  AFigures.UnlistedProducts, AFigures.Answered, "p",
                                  "no host answered");
                });
    WriteFigure(
        AOut, "Products by behaviour (" + Plural(probed, "probed host", "probed hosts") + ")", [&] {
            WriteBarChart(AOut, "Products by behaviour", AFigures.Behaviours,
                          AFigures.UnlistedBehaviours, probed, "v",
                          "no host was probed (hostrix-cli --identify)");
        });
    WriteFigure(AOut,
                "Failures by exception class (" +
                    Plural(AFigures.Failed, "failed host", "failed hosts") + ")",
                [&] {
                    WriteBarChart(AOut, "Failures by exception class", AFigures.Failures,
                                  AFigures.UnlistedFailures, AFigures.Failed, "f",
                                  "no host failed");
                });
    WriteFigure(AOut, "Query times", [&] { WriteTimeHistogram(AOut, ATally); });
    WriteFigure(AOut, "Certificate expiry", [&] { WriteExpiryTimeline(AOut, ATally); });
    AOut.Close();
    AOut.Markup("\n");
}

// Per column, the rank of each row (-1: no value in it).
std::vector<std::vector<long long>> ColumnRanks(const std::vector<TSurveyHost>& AHosts)
{
    std::vector<std::size_t> order(AHosts.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::vector<std::string> hostKeys(AHosts.size());
    std::vector<std::string> urlKeys(AHosts.size());
    std::vector<std::string> serverKeys(AHosts.size());
    std::vector<std::string> behaviourKeys(AHosts.size());
    std::vector<std::string> errorKeys(AHosts.size());
    for (std::size_t i = 0; i < AHosts.size(); ++i) {
        hostKeys[i] = LowerCase(AHosts[i].Host);
        urlKeys[i] = LowerCase(AHosts[i].Url);
        serverKeys[i] = LowerCase(AHosts[i].Server);
        behaviourKeys[i] = LowerCase(AHosts[i].Behaviour);
        errorKeys[i] = AHosts[i].ErrorClass + '\n' + AHosts[i].ErrorMessage;
    }
    const auto byText = [&](const std::vector<std::string>& AKeys) {
        return RanksOf(
            order, [&AKeys](std::size_t AHost) { return !AKeys[AHost].empty(); },
            [&AKeys](std::size_t ALeft, std::size_t ARight) {
                return AKeys[ALeft] < AKeys[ARight];
            });
    };
    std::vector<std::vector<long long>> ranks(ColumnCount);
    ranks[0] = byText(hostKeys);
    ranks[1] = byText(urlKeys);
    ranks[2] = byText(serverKeys);
    ranks[3] = RanksOf(
        order, [&](std::size_t AHost) { return AHosts[AHost].Identified; },
        [&](std::size_t ALeft, std::size_t ARight) {
            if (behaviourKeys[ALeft] != behaviourKeys[ARight]) {
                return behaviourKeys[ALeft] < behaviourKeys[ARight];
            }
            return AHosts[ALeft].Confidence > AHosts[ARight].Confidence;
        });
    ranks[4] = RanksOf(
        order, [&](std::size_t AHost) { return AHosts[AHost].Status >= 0; },
        [&](std::size_t ALeft, std::size_t ARight) {
            return AHosts[ALeft].Status < AHosts[ARight].Status;
        });
    ranks[5] = RanksOf(
        order, [&](std::size_t AHost) { return !AHosts[AHost].ErrorClass.empty(); },
        [&](std::size_t ALeft, std::size_t ARight) {
            return errorKeys[ALeft] < errorKeys[ARight];
        });
    ranks[6] = RanksOf(
        order,
        [&](std::size_t AHost) { return AHosts[AHost].Tls && AHosts[AHost].CertNotAfter != 0; },
        [&](std::size_t ALeft, std::size_t ARight) {
            return AHosts[ALeft].CertNotAfter < AHosts[ARight].CertNotAfter;
        });
    return ranks;
}

void WriteHostRow(TMarkupWriter& AOut, const TSurveyHost& AHost, std::time_t ANow,
                  const std::string& ARanks)
{
    const char* rowClass = AHost.ServerDisagrees ? "r d" : "r";
    if (ARanks.empty()) {
        AOut.Open("div", {{"class", rowClass}, {"role", "row"}});
    } else {
        AOut.Open("div", {{"class", rowClass}, {"role", "row"}, {"style", ARanks}});
    }
    AOut.Element("span", AHost.Host);
    AOut.Element("span", AHost.Url);
    AOut.Element("span", AHost.Server);
    AOut.Open("span");
    if (AHost.Identified) {
        AOut.Text(AHost.Behaviour + " (" + FixedText(AHost.Confidence, 2) + ")");
        if (AHost.ServerDisagrees) {
            AOut.Element("em", "≠ Server");
        }
    }
    AOut.Close();
    AOut.Element("span", AHost.Status >= 0 ? std::to_string(AHost.Status) : std::string());
    if (AHost.ErrorClass.empty()) {
        AOut.Element("span", "");
    } else {
        AOut.Element("span", {{"title", AHost.ErrorMessage}}, AHost.ErrorClass);
    }
    if (AHost.Tls && AHost.CertNotAfter != 0) {
        const std::string title =
            (AHost.CertName.empty() ? std::string() : "CN=" + AHost.CertName + ", ") +
            CertDaysText(AHost.CertNotAfter, ANow);
        const std::string date = DateText(AHost.CertNotAfter);
        if (AHost.CertNotAfter < ANow) {
            AOut.Element("span", {{"class", "x"}, {"title", title}}, date);
        } else if (AHost.CertNotAfter - ANow < CertExpiryWarning) {
            AOut.Element("span", {{"class", "w"}, {"title", title}}, date);
        } else {
            AOut.Element("span", {{"title", title}}, date);
        }
    } else {
        AOut.Element("span", "");
    }
    AOut.Close();
    AOut.Markup("\n");
}

void WriteHostTable(TMarkupWriter& AOut, const TSurveyAccumulator& ATally)
{
    const std::vector<TSurveyHost> rows = ATally.Rows();
    const std::vector<std::vector<long long>> ranks = ColumnRanks(rows);
    AOut.Element("h2", "Hosts");
    AOut.Markup("\n");
    if (ATally.RowsLeftOut() > 0) {
        AOut.Element("p", {{"class", "meta"}},
                     "The table shows " + Plural(rows.size(), "host", "hosts") +
                         " (those whose Server header disagrees first); " +
                         std::to_string(ATally.RowsLeftOut()) +
                         " more are left out here and kept in the JSON lines.");
        AOut.Markup("\n");
    }
    AOut.Open("div", {{"class", "hosts"}, {"role", "table"}, {"aria-label", "Hosts"}});
    AOut.Markup("\n");
    AOut.Void("input", {{"type", "radio"}, {"name", "sort"}, {"id", "o"}, {"checked", "", true}});
    for (const TColumn& column : Columns) {
        for (const char* way : {"1", "2"}) {
            AOut.Void(
                "input",
                {{"type", "radio"}, {"name", "sort"}, {"id", column.Letter + std::string(way)}});
        }
    }
    AOut.Markup("\n");
    AOut.Open("div", {{"class", "s"}});
    AOut.Text("Sort by ▲ ▼ in a heading, or: ");
    AOut.Element("label", {{"for", "o"}}, "Server header disagrees first");
    AOut.Close();
    AOut.Markup("\n");
    AOut.Open("div", {{"class", "h"}, {"role", "row"}});
    for (const TColumn& column : Columns) {
        AOut.Open("span", {{"role", "columnheader"}});
        AOut.Text(column.Heading);
        for (const char* way : {"1", "2"}) {
            const bool ascending = way[0] == '1';
            AOut.Text(" ");
            AOut.Element("label",
                         {{"for", column.Letter + std::string(way)},
                          {"title", std::string(column.Heading) +
                                        (ascending ? " ascending" : " descending")}},
                         ascending ? "▲" : "▼");
        }
        AOut.Close();
    }
    AOut.Close();
    AOut.Markup("\n");
    AOut.Open("div", {{"class", "b"}});
    AOut.Markup("\n");
    std::string style;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        style.clear();
        for (std::size_t c = 0; c < ColumnCount; ++c) {
            if (ranks[c][index] < 0) {
                continue;
            }
            style += style.empty() ? "--" : ";--";
            style += Columns[c].Letter;
            style += ':';
            style += std::to_string(ranks[c][index]);
        }
        WriteHostRow(AOut, rows[index], ATally.Now(), style);
    }
    AOut.Close();
    AOut.Markup("\n");
    AOut.Close();
    AOut.Markup("\n");
}

} // namespace

std::string SurveyReportHtml(const std::vector<TSurveyHost>& AHosts, std::size_t AListed,
                             std::time_t ANow)
{
    TSurveyAccumulator tally(ANow, AHosts.size());
    for (const TSurveyHost& host : AHosts) {
        tally.Add(host);
    }
    return SurveyReportHtml(tally, AListed);
}

std::string SurveyReportHtml(const TSurveyAccumulator& ATally, std::size_t AListed,
                             const TSurveyChanges* AChanges)
{
    const TSurveyFigures figures = ATally.Figures();
    TMarkupWriter out;
    out.Reserve(16384 + (figures.Queried - ATally.RowsLeftOut()) * 420);
    out.Markup("<!DOCTYPE html>\n");
    out.Open("html", {{"lang", "en"}});
    out.Markup("\n");
    out.Open("head");
    out.Markup("\n");
    out.Void("meta", {{"charset", "utf-8"}});
    out.Markup("\n");
    out.Void("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
    out.Markup("\n");
    out.Element("title", "Hostrix survey: " + Plural(figures.Queried, "host", "hosts"));
    out.Markup("\n");
    out.Open("style");
    out.Markup(Style);
    out.Markup(SortingRules());
    out.Close();
    out.Markup("\n");
    out.Close();
    out.Markup("\n");
    out.Open("body");
    out.Markup("\n");
    out.Element("h1", "Hostrix survey");
    out.Markup("\n");
    std::string made = "Made by hostrix-cli on " + DateText(ATally.Now(), "%Y-%m-%d %H:%M UTC");
    if (AListed > figures.Queried) {
        made += " · stopped after " + std::to_string(figures.Queried) + " of " +
                Plural(AListed, "host", "hosts");
    }
    out.Element("p", {{"class", "meta"}}, made);
    out.Markup("\n");
    out.Open("ul", {{"class", "k"}});
    WriteKeyFigure(out, figures.Queried, "queried");
    WriteKeyFigure(out, figures.Answered, "answered");
    WriteKeyFigure(out, figures.Failed, "failed");
    if (figures.Identified) {
        WriteKeyFigure(out, figures.Disagreeing, "Server header disagrees");
    }
    if (figures.TlsHosts > 0) {
        WriteKeyFigure(out, figures.ExpiringCount, "certificates expire within 30 days or expired");
    }
    out.Close();
    out.Markup("\n");
    WriteCharts(out, ATally, figures);
    if (AChanges != nullptr) {
        WriteChanges(out, *AChanges);
    }
    WriteHostTable(out, ATally);
    out.Close();
    out.Markup("\n");
    out.Close();
    out.Markup("\n");
    return out.Take();
}

std::string ReportFileProblem(const std::string& AFile)
{
    if (AFile.empty()) {
        return "no file name";
    }
    struct stat info
    {
    };
    if (::stat(AFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return "'" + AFile + "' is a folder";
    }
    const std::size_t slash = AFile.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : AFile.substr(0, slash));
    if (::stat(folder.c_str(), &info) != 0) {
        return "cannot use folder '" + folder + "': " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return "'" + folder + "' is not a folder";
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot write into '" + folder + "': " + std::strerror(errno);
    }
    return {};
}

} // namespace hostrix
