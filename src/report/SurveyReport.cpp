#include "report/SurveyReport.h"

#include "core/IdGlobal.h"
#include "report/ReportText.h"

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

// Chart geometry (SVG user units).
constexpr int ChartWidth = 560;
constexpr int LabelWidth = 170;
constexpr int BarArea = 300;
constexpr int RowHeight = 22;
constexpr std::size_t MaxBars = 15; // further groups are folded into one bar

// Sorting: rows without a value in the column carry no rank and take this one, so that
// they come last in both directions.
constexpr const char* NoRank = "1000000000";

void AppendNumber(std::string& AOut, long long AValue)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, AValue);
    AOut.append(text, result.ptr);
}

std::string Fixed(double AValue, int ADigits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", ADigits, AValue);
    return text;
}

std::string SvgOpen(int AHeight, const std::string& ALabel)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(ChartWidth) +
           " " + std::to_string(AHeight) + "\" role=\"img\" aria-label=\"" + HtmlEscape(ALabel) +
           "\">";
}

// A chart that has nothing to show: one line of text.
std::string EmptyChart(const std::string& ALabel, const std::string& AText)
{
    return SvgOpen(40, ALabel) + "<text x=\"8\" y=\"24\" class=\"m\">" + HtmlEscape(AText) +
           "</text></svg>";
}

// Horizontal bars, one per group, longest first; their length is the share of `ATotal`.
std::string BarChart(const std::string& ALabel, const std::vector<TSurveyCount>& AGroups,
                     std::size_t ATotal, const char* AClass, const std::string& AEmpty)
{
    if (AGroups.empty()) {
        return EmptyChart(ALabel, AEmpty);
    }
    std::vector<TSurveyCount> bars(
        AGroups.begin(),
        AGroups.begin() + static_cast<std::ptrdiff_t>(std::min(AGroups.size(), MaxBars)));
    std::vector<std::string> names;
    for (const TSurveyCount& group : bars) {
        names.push_back(group.Name.empty() ? "(none)" : group.Name);
    }
    if (AGroups.size() > bars.size()) {
        TSurveyCount other;
        for (std::size_t i = bars.size(); i < AGroups.size(); ++i) {
            other.Count += AGroups[i].Count;
        }
        names.push_back("(" + Plural(AGroups.size() - bars.size(), "other", "others") + ")");
        bars.push_back(other);
    }
    const int height = 8 + static_cast<int>(bars.size()) * RowHeight;
    std::string svg = SvgOpen(height, ALabel);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const int y = 4 + static_cast<int>(i) * RowHeight;
        const double share =
            ATotal > 0 ? static_cast<double>(bars[i].Count) / static_cast<double>(ATotal) : 0.0;
        const double width = std::max(share > 0 ? 1.0 : 0.0, share * BarArea);
        const std::string name = CleanText(names[i]);
        svg += "<g><title>" + HtmlEscape(name) + ": " + std::to_string(bars[i].Count) +
               "</title><text x=\"" + std::to_string(LabelWidth - 6) + "\" y=\"" +
               std::to_string(y + 15) + "\" text-anchor=\"end\">" +
               HtmlEscape(TruncateText(name, 24)) + "</text><rect x=\"" +
               std::to_string(LabelWidth) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
               Fixed(width, 1) + "\" height=\"16\" class=\"" + AClass + "\"/><text x=\"" +
               Fixed(LabelWidth + width + 6, 1) + "\" y=\"" + std::to_string(y + 15) + "\">" +
               std::to_string(bars[i].Count) + " (" + Fixed(share * 100.0, 1) + " %)</text></g>";
    }
    return svg + "</svg>";
}

// Query times in bins of 1-2-5 steps, from the first bin that holds a query to the last.
std::string TimeHistogram(const std::vector<TSurveyHost>& AHosts)
{
    static const double Edges[] = {0,   1,   2,    5,    10,   20,    50,   100,
                                   200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char* const Labels[] = {"<1",  "1",   "2",  "5",  "10", "20",  "50",  "100",
                                         "200", "500", "1k", "2k", "5k", "10k", "20k+"};
    constexpr std::size_t Bins = std::size(Edges);
    const std::string label = "Query times";
    if (AHosts.empty()) {
        return EmptyChart(label, "no queries");
    }
    std::size_t counts[Bins] = {};
    for (const TSurveyHost& host : AHosts) {
        std::size_t bin = Bins - 1;
        while (bin > 0 && host.ElapsedMs < Edges[bin]) {
            --bin;
        }
        ++counts[bin];
    }
    std::size_t first = 0;
    while (counts[first] == 0) {
        ++first;
    }
    std::size_t last = Bins - 1;
    while (counts[last] == 0) {
        --last;
    }
    const std::size_t highest = *std::max_element(counts, counts + Bins);
    const int top = 18;
    const int plot = 130;
    const int left = 10;
    const double step = static_cast<double>(ChartWidth - 2 * left) /
                        static_cast<double>(std::max<std::size_t>(last - first + 1, 6));
    std::string svg = SvgOpen(top + plot + 36, label);
    svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + plot) +
           "\" x2=\"" + std::to_string(ChartWidth - left) + "\" y2=\"" +
           std::to_string(top + plot) + "\" class=\"a\"/>";
    for (std::size_t bin = first; bin <= last; ++bin) {
        const double x = left + step * static_cast<double>(bin - first);
        const double h = plot * static_cast<double>(counts[bin]) / static_cast<double>(highest);
        const double middle = x + step / 2;
        const std::string range = bin + 1 < Bins
                                      ? std::string(Labels[bin]) + "–" + Labels[bin + 1] + " ms"
                                      : std::string("20 s and more");
        svg += "<g><title>" + range + ": " + Plural(counts[bin], "query", "queries") +
               "</title><rect x=\"" + Fixed(x + 3, 1) + "\" y=\"" + Fixed(top + plot - h, 1) +
               "\" width=\"" + Fixed(step - 6, 1) + "\" height=\"" + Fixed(h, 1) +
               "\" class=\"q\"/><text x=\"" + Fixed(middle, 1) + "\" y=\"" +
               Fixed(top + plot - h - 4, 1) + "\" text-anchor=\"middle\">" +
               std::to_string(counts[bin]) + "</text><text x=\"" + Fixed(middle, 1) + "\" y=\"" +
               std::to_string(top + plot + 16) + "\" text-anchor=\"middle\">" + Labels[bin] +
               "</text></g>";
    }
    svg += "<text x=\"" + std::to_string(ChartWidth / 2) + "\" y=\"" +
           std::to_string(top + plot + 32) +
           "\" text-anchor=\"middle\" class=\"m\">ms (each bin from its label to the next)"
           "</text></svg>";
    return svg;
}

// Certificate end dates on a time axis: columns of certificates, red when expired, amber
// within 30 days, green later; lines mark today and today + 30 days.
std::string ExpiryTimeline(const std::vector<TSurveyHost>& AHosts, std::time_t ANow)
{
    const std::string label = "Certificate expiry";
    std::vector<std::time_t> ends;
    for (const TSurveyHost& host : AHosts) {
        if (host.Tls && host.CertNotAfter != 0) {
            ends.push_back(host.CertNotAfter);
        }
    }
    if (ends.empty()) {
        return EmptyChart(label, "no TLS certificates in this survey");
    }
    const auto [lowest, highest] = std::minmax_element(ends.begin(), ends.end());
    const double day = 86400;
    const double from = static_cast<double>(std::min(*lowest, ANow)) - 2 * day;
    const double to = static_cast<double>(std::max(*highest, ANow + CertExpiryWarning)) + 2 * day;
    constexpr int Columns = 90;
    constexpr int Left = 10;
    constexpr int Top = 36;
    constexpr int Plot = 90;
    const double width = ChartWidth - 2 * Left;
    const double columnWidth = width / Columns;
    // Per column: expired, within 30 days, later.
    std::vector<std::array<std::size_t, 3>> columns(Columns, {0, 0, 0});
    for (const std::time_t end : ends) {
        const int column =
            std::clamp(static_cast<int>((static_cast<double>(end) - from) / (to - from) * Columns),
                       0, Columns - 1);
        const int kind = end < ANow ? 0 : (end - ANow < CertExpiryWarning ? 1 : 2);
        ++columns[static_cast<std::size_t>(column)][static_cast<std::size_t>(kind)];
    }
    std::size_t tallest = 1;
    for (const auto& column : columns) {
        tallest = std::max(tallest, column[0] + column[1] + column[2]);
    }
    const auto xOf = [&](double ATime) { return Left + (ATime - from) / (to - from) * width; };
    std::string svg = SvgOpen(Top + Plot + 40, label);
    static const char* const Classes[] = {"x", "w", "g"};
    for (int c = 0; c < Columns; ++c) {
        double base = Top + Plot;
        for (std::size_t kind = 0; kind < 3; ++kind) {
            const std::size_t count = columns[static_cast<std::size_t>(c)][kind];
            if (count == 0) {
                continue;
            }
            const double h =
                std::max(2.0, Plot * static_cast<double>(count) / static_cast<double>(tallest));
            base -= h;
            const double start = from + (to - from) * c / Columns;
            svg += "<rect x=\"" + Fixed(Left + c * columnWidth + 0.5, 1) + "\" y=\"" +
                   Fixed(base, 1) + "\" width=\"" + Fixed(columnWidth - 1, 1) + "\" height=\"" +
                   Fixed(h, 1) + "\" class=\"" + Classes[kind] + "\"><title>" +
                   Plural(count, "certificate", "certificates") + " ending " +
                   DateText(static_cast<std::time_t>(start)) + " to " +
                   DateText(static_cast<std::time_t>(start + (to - from) / Columns)) +
                   "</title></rect>";
        }
    }
    // Labels on two lines, each running toward the wider side of its line.
    const auto marker = [&](double ATime, const std::string& AText, int ALabelY) {
        const double x = xOf(ATime);
        const std::string at = Fixed(x, 1);
        return "<line x1=\"" + at + "\" y1=\"" + std::to_string(ALabelY + 3) + "\" x2=\"" + at +
               "\" y2=\"" + std::to_string(Top + Plot) + "\" class=\"t\"/><text x=\"" +
               Fixed(x < ChartWidth / 2.0 ? x + 3 : x - 3, 1) + "\" y=\"" +
               std::to_string(ALabelY) + "\" text-anchor=\"" +
               (x < ChartWidth / 2.0 ? "start" : "end") + "\" class=\"m\">" + AText + "</text>";
    };
    svg += marker(static_cast<double>(ANow), "today", 12);
    svg += marker(static_cast<double>(ANow + CertExpiryWarning), "+30 days", 26);
    svg += "<line x1=\"" + std::to_string(Left) + "\" y1=\"" + std::to_string(Top + Plot) +
           "\" x2=\"" + std::to_string(ChartWidth - Left) + "\" y2=\"" +
           std::to_string(Top + Plot) + "\" class=\"a\"/>";
    svg += "<text x=\"" + std::to_string(Left) + "\" y=\"" + std::to_string(Top + Plot + 16) +
           "\">" + DateText(static_cast<std::time_t>(from)) + "</text><text x=\"" +
           std::to_string(ChartWidth - Left) + "\" y=\"" + std::to_string(Top + Plot + 16) +
           "\" text-anchor=\"end\">" + DateText(static_cast<std::time_t>(to)) + "</text>";
    std::size_t expired = 0;
    std::size_t soon = 0;
    for (const std::time_t end : ends) {
        expired += end < ANow ? 1 : 0;
        soon += end >= ANow && end - ANow < CertExpiryWarning ? 1 : 0;
    }
    svg += "<text x=\"" + std::to_string(ChartWidth / 2) + "\" y=\"" +
           std::to_string(Top + Plot + 34) + "\" text-anchor=\"middle\" class=\"m\">" +
           Plural(ends.size(), "certificate", "certificates") + ": " + std::to_string(expired) +
           " expired, " + std::to_string(soon) + " within 30 days</text></svg>";
    return svg;
}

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
)CSS";

} // namespace

std::string SurveyReportHtml(const std::vector<TSurveyHost>& AHosts, std::size_t AListed,
                             std::time_t ANow)
{
    const TSurveyFigures figures = SurveyFiguresOf(AHosts, ANow);
    std::string html;
    html.reserve(16384 + AHosts.size() * 420);
    html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Hostrix survey: " +
            Plural(figures.Queried, "host", "hosts") + "</title>\n<style>";
    html += Style;
    // One sorting rule per column and direction; the checked radio button picks one.
    for (const TColumn& column : Columns) {
        const std::string id(1, column.Letter);
        html += "#" + id + "1:checked~.b>.r{order:var(--" + id + "," + NoRank + ")}";
        html += "#" + id + "2:checked~.b>.r{order:calc(-1*var(--" + id + ",-" + NoRank + "))}";
        for (const char* way : {"1", "2"}) {
            html += "#" + id + way + ":checked~.h label[for=" + id + way +
                    "]{background:#1c7ed6;color:#fff}";
            html += "#" + id + way + ":focus-visible~.h label[for=" + id + way +
                    "]{outline:2px solid #1c7ed6}";
        }
    }
    html += "#o:checked~.s label[for=o]{background:#1c7ed6;color:#fff}"
            "#o:focus-visible~.s label[for=o]{outline:2px solid #1c7ed6}\n</style>\n</head>\n"
            "<body>\n<h1>Hostrix survey</h1>\n<p class=\"meta\">Made by hostrix-cli on " +
            DateText(ANow, "%Y-%m-%d %H:%M UTC");
    if (AListed > figures.Queried) {
        html += " · stopped after " + std::to_string(figures.Queried) + " of " +
                Plural(AListed, "host", "hosts");
    }
    html += "</p>\n<ul class=\"k\"><li><b>" + std::to_string(figures.Queried) +
            "</b>queried</li><li><b>" + std::to_string(figures.Answered) +
            "</b>answered</li><li><b>" + std::to_string(figures.Failed) + "</b>failed</li>";
    if (figures.Identified) {
        html +=
            "<li><b>" + std::to_string(figures.Disagreeing) + "</b>Server header disagrees</li>";
    }
    if (figures.TlsHosts > 0) {
        html += "<li><b>" + std::to_string(figures.Expiring.size()) +
                "</b>certificates expire within 30 days or expired</li>";
    }
    html += "</ul>\n<section class=\"charts\">\n";

    std::size_t probed = 0;
    for (const TSurveyCount& group : figures.Behaviours) {
        probed += group.Count;
    }
    const auto figure = [&](const std::string& ACaption, const std::string& ASvg) {
        html += "<figure><figcaption>" + ACaption + "</figcaption>" + ASvg + "</figure>\n";
    };
    figure("Products by Server value (" +
               Plural(figures.Answered, "answered host", "answered hosts") + ")",
           BarChart("Products by Server value", figures.Products, figures.Answered, "p",
                    "no host answered"));
    figure("Products by behaviour (" + Plural(probed, "probed host", "probed hosts") + ")",
           BarChart("Products by behaviour", figures.Behaviours, probed, "v",
                    "no host was probed (hostrix-cli --identify)"));
    figure("Failures by exception class (" + Plural(figures.Failed, "failed host", "failed hosts") +
               ")",
           BarChart("Failures by exception class", figures.Failures, figures.Failed, "f",
                    "no host failed"));
    figure("Query times", TimeHistogram(AHosts));
    figure("Certificate expiry", ExpiryTimeline(AHosts, ANow));
    html += "</section>\n";

    // The page's own order: disagreeing hosts first, each part in input order.
    std::vector<std::size_t> order;
    order.reserve(AHosts.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < AHosts.size(); ++i) {
            if (AHosts[i].ServerDisagrees == (pass == 0)) {
                order.push_back(i);
            }
        }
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
    const auto byText = [](const std::vector<std::string>& AKeys) {
        return std::make_pair(std::function<bool(std::size_t)>(
                                  [&AKeys](std::size_t AHost) { return !AKeys[AHost].empty(); }),
                              std::function<bool(std::size_t, std::size_t)>(
                                  [&AKeys](std::size_t ALeft, std::size_t ARight) {
                                      return AKeys[ALeft] < AKeys[ARight];
                                  }));
    };
    std::vector<long long> ranks[ColumnCount];
    {
        const auto [has, less] = byText(hostKeys);
        ranks[0] = RanksOf(order, has, less);
    }
    {
        const auto [has, less] = byText(urlKeys);
        ranks[1] = RanksOf(order, has, less);
    }
    {
        const auto [has, less] = byText(serverKeys);
        ranks[2] = RanksOf(order, has, less);
    }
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
    {
        const auto [has, less] = byText(errorKeys);
        ranks[5] = RanksOf(
            order, [&](std::size_t AHost) { return !AHosts[AHost].ErrorClass.empty(); }, less);
    }
    ranks[6] = RanksOf(
        order,
        [&](std::size_t AHost) { return AHosts[AHost].Tls && AHosts[AHost].CertNotAfter != 0; },
        [&](std::size_t ALeft, std::size_t ARight) {
            return AHosts[ALeft].CertNotAfter < AHosts[ARight].CertNotAfter;
        });

    html += "<h2>Hosts</h2>\n<div class=\"hosts\" role=\"table\" aria-label=\"Hosts\">\n"
            "<input type=\"radio\" name=\"sort\" id=\"o\" checked>";
    for (const TColumn& column : Columns) {
        for (const char* way : {"1", "2"}) {
            html += "<input type=\"radio\" name=\"sort\" id=\"";
            html += column.Letter;
            html += way;
            html += "\">";
        }
    }
    html += "\n<div class=\"s\">Sort by ▲ ▼ in a heading, or: <label for=\"o\">Server header "
            "disagrees first</label></div>\n<div class=\"h\" role=\"row\">";
    for (const TColumn& column : Columns) {
        html += "<span role=\"columnheader\">";
        html += column.Heading;
        for (const char* way : {"1", "2"}) {
            html += " <label for=\"";
            html += column.Letter;
            html += way;
            html += "\" title=\"";
            html += column.Heading;
            html += way[0] == '1' ? " ascending\">▲" : " descending\">▼";
            html += "</label>";
        }
        html += "</span>";
    }
    html += "</div>\n<div class=\"b\">\n";
    for (const std::size_t index : order) {
        const TSurveyHost& host = AHosts[index];
        html += host.ServerDisagrees ? "<div class=\"r d\" role=\"row\""
                                     : "<div class=\"r\" role=\"row\"";
        bool styled = false;
        for (std::size_t c = 0; c < ColumnCount; ++c) {
            if (ranks[c][index] < 0) {
                continue;
            }
            html += styled ? ";--" : " style=\"--";
            styled = true;
            html += Columns[c].Letter;
            html += ':';
            AppendNumber(html, ranks[c][index]);
        }
        html += styled ? "\"><span>" : "><span>";
        html += HtmlEscape(host.Host);
        html += "</span><span>";
        html += HtmlEscape(host.Url);
        html += "</span><span>";
        html += HtmlEscape(host.Server);
        html += "</span><span>";
        if (host.Identified) {
            html += HtmlEscape(host.Behaviour);
            html += " (";
            html += Fixed(host.Confidence, 2);
            html += ')';
            if (host.ServerDisagrees) {
                html += "<em>≠ Server</em>";
            }
        }
        html += "</span><span>";
        if (host.Status >= 0) {
            AppendNumber(html, host.Status);
        }
        html += "</span>";
        if (host.ErrorClass.empty()) {
            html += "<span></span>";
        } else {
            html += "<span title=\"";
            html += HtmlEscape(host.ErrorMessage);
            html += "\">";
            html += HtmlEscape(host.ErrorClass);
            html += "</span>";
        }
        if (host.Tls && host.CertNotAfter != 0) {
            html += host.CertNotAfter < ANow ? "<span class=\"x\" title=\""
                                             : (host.CertNotAfter - ANow < CertExpiryWarning
                                                    ? "<span class=\"w\" title=\""
                                                    : "<span title=\"");
            if (!host.CertName.empty()) {
                html += "CN=";
                html += HtmlEscape(host.CertName);
                html += ", ";
            }
            html += CertDaysText(host.CertNotAfter, ANow);
            html += "\">";
            html += DateText(host.CertNotAfter);
            html += "</span>";
        } else {
            html += "<span></span>";
        }
        html += "</div>\n";
    }
    html += "</div>\n</div>\n</body>\n</html>\n";
    return html;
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
