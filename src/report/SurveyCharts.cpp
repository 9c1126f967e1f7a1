#include "report/SurveyCharts.h"

#include "report/ReportText.h"

#include <algorithm>
#include <array>

namespace hostrix {

namespace {

// Chart geometry (SVG user units).
constexpr int ChartWidth = 560;
constexpr int LabelWidth = 170;
constexpr int BarArea = 300;
constexpr int RowHeight = 22;
constexpr std::size_t MaxBars = 15; // further groups are folded into one bar

std::string Num(long long AValue)
{
    return std::to_string(AValue);
}

void OpenSvg(TMarkupWriter& AOut, int AHeight, const std::string& ALabel)
{
    AOut.Open("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                      {"viewBox", "0 0 " + Num(ChartWidth) + " " + Num(AHeight)},
                      {"role", "img"},
                      {"aria-label", ALabel}});
}

// A chart that has nothing to show: one line of text.
void WriteEmptyChart(TMarkupWriter& AOut, const std::string& ALabel, const std::string& AText)
{
    OpenSvg(AOut, 40, ALabel);
    AOut.Element("text", {{"x", "8"}, {"y", "24"}, {"class", "m"}}, AText);
    AOut.Close();
}

} // namespace

void WriteBarChart(TMarkupWriter& AOut, const std::string& ALabel,
                   const std::vector<TSurveyCount>& AGroups, std::size_t AUnlisted,
                   std::size_t ATotal, const char* AClass, const std::string& AEmpty)
{
    if (AGroups.empty() && AUnlisted == 0) {
        WriteEmptyChart(AOut, ALabel, AEmpty);
        return;
    }
    std::vector<TSurveyCount> bars(
        AGroups.begin(),
        AGroups.begin() + static_cast<std::ptrdiff_t>(std::min(AGroups.size(), MaxBars)));
    for (TSurveyCount& bar : bars) {
        bar.Name = bar.Name.empty() ? "(none)" : CleanText(bar.Name);
    }
    if (AGroups.size() > bars.size() || AUnlisted > 0) {
        TSurveyCount other{OthersName(AGroups.size() - bars.size(), AUnlisted), AUnlisted};
        for (std::size_t i = bars.size(); i < AGroups.size(); ++i) {
            other.Count += AGroups[i].Count;
        }
        bars.push_back(other);
    }
    OpenSvg(AOut, 8 + static_cast<int>(bars.size()) * RowHeight, ALabel);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const int y = 4 + static_cast<int>(i) * RowHeight;
        const double share =
            ATotal > 0 ? static_cast<double>(bars[i].Count) / static_cast<double>(ATotal) : 0.0;
        const double width = std::max(share > 0 ? 1.0 : 0.0, share * BarArea);
        const std::string count = Num(static_cast<long long>(bars[i].Count));
        AOut.Open("g");
        AOut.Element("title", bars[i].Name + ": " + count);
        AOut.Element("text",
                     {{"x", Num(LabelWidth - 6)}, {"y", Num(y + 15)}, {"text-anchor", "end"}},
                     TruncateText(bars[i].Name, 24));
        AOut.Empty("rect", {{"x", Num(LabelWidth)},
                            {"y", Num(y + 2)},
                            {"width", FixedText(width, 1)},
                            {"height", "16"},
                            {"class", AClass}});
        AOut.Element("text", {{"x", FixedText(LabelWidth + width + 6, 1)}, {"y", Num(y + 15)}},
                     count + " (" + FixedText(share * 100.0, 1) + " %)");
        AOut.Close();
    }
    AOut.Close();
}

void WriteTimeHistogram(TMarkupWriter& AOut, const TSurveyAccumulator& ATally)
{
    static const char* const Labels[] = {"<1",  "1",   "2",  "5",  "10", "20",  "50",  "100",
                                         "200", "500", "1k", "2k", "5k", "10k", "20k+"};
    const auto& counts = ATally.TimeBins();
    constexpr std::size_t Bins = QueryTimeEdges.size();
    static_assert(std::size(Labels) == Bins);
    const std::string label = "Query times";
    if (std::all_of(counts.begin(), counts.end(), [](std::size_t ACount) { return ACount == 0; })) {
        WriteEmptyChart(AOut, label, "no queries");
        return;
    }
    std::size_t first = 0;
    while (counts[first] == 0) {
        ++first;
    }
    std::size_t last = Bins - 1;
    while (counts[last] == 0) {
        --last;
    }
    const std::size_t highest = *std::max_element(counts.begin(), counts.end());
    const int top = 18;
    const int plot = 130;
    const int left = 10;
    const double step = static_cast<double>(ChartWidth - 2 * left) /
                        static_cast<double>(std::max<std::size_t>(last - first + 1, 6));
    OpenSvg(AOut, top + plot + 36, label);
    AOut.Empty("line", {{"x1", Num(left)},
                        {"y1", Num(top + plot)},
                        {"x2", Num(ChartWidth - left)},
                        {"y2", Num(top + plot)},
                        {"class", "a"}});
    for (std::size_t bin = first; bin <= last; ++bin) {
        const double x = left + step * static_cast<double>(bin - first);
        const double h = plot * static_cast<double>(counts[bin]) / static_cast<double>(highest);
        const std::string middle = FixedText(x + step / 2, 1);
        const std::string range = bin + 1 < Bins
                                      ? std::string(Labels[bin]) + "–" + Labels[bin + 1] + " ms"
                                      : std::string("20 s and more");
        AOut.Open("g");
        AOut.Element("title", range + ": " + Plural(counts[bin], "query", "queries"));
        AOut.Empty("rect", {{"x", FixedText(x + 3, 1)},
                            {"y", FixedText(top + plot - h, 1)},
                            {"width", FixedText(step - 6, 1)},
                            {"height", FixedText(h, 1)},
                            {"class", "q"}});
        AOut.Element(
            "text",
            {{"x", middle}, {"y", FixedText(top + plot - h - 4, 1)}, {"text-anchor", "middle"}},
            Num(static_cast<long long>(counts[bin])));
        AOut.Element("text",
                     {{"x", middle}, {"y", Num(top + plot + 16)}, {"text-anchor", "middle"}},
                     Labels[bin]);
        AOut.Close();
    }
    AOut.Element("text",
                 {{"x", Num(ChartWidth / 2)},
                  {"y", Num(top + plot + 32)},
                  {"text-anchor", "middle"},
                  {"class", "m"}},
                 "ms (each bin from its label to the next)");
    AOut.Close();
}

void WriteExpiryTimeline(TMarkupWriter& AOut, const TSurveyAccumulator& ATally)
{
    const std::string label = "Certificate expiry";
    if (ATally.CertEndCount() == 0) {
        WriteEmptyChart(AOut, label, "no TLS certificates in this survey");
        return;
    }
    const std::time_t now = ATally.Now();
    const double day = 86400;
    const double from = static_cast<double>(std::min(ATally.EarliestCertEnd(), now)) - 2 * day;
    const double to =
        static_cast<double>(std::max(ATally.LatestCertEnd(), now + CertExpiryWarning)) + 2 * day;
    constexpr int Columns = 90;
    constexpr int Left = 10;
    constexpr int Top = 36;
    constexpr int Plot = 90;
    const double width = ChartWidth - 2 * Left;
    const double columnWidth = width / Columns;
    // Per column: expired, within 30 days, later.
    std::vector<std::array<std::size_t, 3>> columns(Columns, {0, 0, 0});
    std::size_t expired = 0;
    std::size_t soon = 0;
    for (const auto& [end, counts] : ATally.CertEnds()) {
        const int column =
            std::clamp(static_cast<int>((static_cast<double>(end) - from) / (to - from) * Columns),
                       0, Columns - 1);
        for (std::size_t kind = 0; kind < 3; ++kind) {
            columns[static_cast<std::size_t>(column)][kind] += counts[kind];
        }
        expired += counts[0];
        soon += counts[1];
    }
    std::size_t tallest = 1;
    for (const auto& column : columns) {
        tallest = std::max(tallest, column[0] + column[1] + column[2]);
    }
    const auto xOf = [&](double ATime) { return Left + (ATime - from) / (to - from) * width; };
    OpenSvg(AOut, Top + Plot + 40, label);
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
            AOut.Open("rect", {{"x", FixedText(Left + c * columnWidth + 0.5, 1)},
                               {"y", FixedText(base, 1)},
                               {"width", FixedText(columnWidth - 1, 1)},
                               {"height", FixedText(h, 1)},
                               {"class", Classes[kind]}});
            AOut.Element("title",
                         Plural(count, "certificate", "certificates") + " ending " +
                             DateText(static_cast<std::time_t>(start)) + " to " +
                             DateText(static_cast<std::time_t>(start + (to - from) / Columns)));
            AOut.Close();
        }
    }
    // Labels on two lines, each running toward the wider side of its line.
    const auto marker = [&](double ATime, const char* AText, int ALabelY) {
        const double x = xOf(ATime);
        const bool leftHalf = x < ChartWidth / 2.0;
        AOut.Empty("line", {{"x1", FixedText(x, 1)},
                            {"y1", Num(ALabelY + 3)},
                            {"x2", FixedText(x, 1)},
                            {"y2", Num(Top + Plot)},
                            {"class", "t"}});
        AOut.Element("text",
                     {{"x", FixedText(leftHalf ? x + 3 : x - 3, 1)},
                      {"y", Num(ALabelY)},
                      {"text-anchor", leftHalf ? "start" : "end"},
                      {"class", "m"}},
                     AText);
    };
    marker(static_cast<double>(now), "today", 12);
    marker(static_cast<double>(now + CertExpiryWarning), "+30 days", 26);
    AOut.Empty("line", {{"x1", Num(Left)},
                        {"y1", Num(Top + Plot)},
                        {"x2", Num(ChartWidth - Left)},
                        {"y2", Num(Top + Plot)},
                        {"class", "a"}});
    AOut.Element("text", {{"x", Num(Left)}, {"y", Num(Top + Plot + 16)}},
                 DateText(static_cast<std::time_t>(from)));
    AOut.Element(
        "text",
        {{"x", Num(ChartWidth - Left)}, {"y", Num(Top + Plot + 16)}, {"text-anchor", "end"}},
        DateText(static_cast<std::time_t>(to)));
    AOut.Element("text",
                 {{"x", Num(ChartWidth / 2)},
                  {"y", Num(Top + Plot + 34)},
                  {"text-anchor", "middle"},
                  {"class", "m"}},
                 Plural(ATally.CertEndCount(), "certificate", "certificates") + ": " +
                     Num(static_cast<long long>(expired)) + " expired, " +
                     Num(static_cast<long long>(soon)) + " within 30 days");
    AOut.Close();
}

} // namespace hostrix
