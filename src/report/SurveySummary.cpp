#include "report/SurveySummary.h"

#include "report/ReportText.h"
#include "report/SurveyAccumulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace hostrix {

namespace {

constexpr std::size_t MaxGroupsShown = 15; // further groups are folded into one line
constexpr std::size_t MaxNameWidth = 30;
constexpr std::size_t BarWidth = 30; // cells of a bar at 100 %
constexpr std::size_t MaxCertsShown = 20;

// A bar of `AShare` (0 to 1) of BarWidth cells in eighths of a cell; a share above zero
// shows at least one eighth.
std::string TextBar(double AShare)
{
    static const char* const Eighths[] = {"",
                                          "\xE2\x96\x8F",
                                          "\xE2\x96\x8E",
                                          "\xE2\x96\x8D",
                                          "\xE2\x96\x8C",
                                          "\xE2\x96\x8B",
                                          "\xE2\x96\x8A",
                                          "\xE2\x96\x89"};
    long eighths = std::lround(AShare * static_cast<double>(BarWidth) * 8.0);
    if (eighths == 0 && AShare > 0) {
        eighths = 1;
    }
    std::string bar;
    for (long i = 0; i < eighths / 8; ++i) {
        bar += "\xE2\x96\x88"; // full block
    }
    return bar + Eighths[eighths % 8];
}

std::string ShareText(std::size_t ACount, std::size_t ATotal)
{
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f %%",
                  ATotal > 0 ? 100.0 * static_cast<double>(ACount) / static_cast<double>(ATotal)
                             : 0.0);
    return text;
}

// The groups a table shows and their names: at most MaxGroupsShown, the rest summed into
// one "(N others)" group.
struct TGroupRows
{
    std::vector<std::string> Names;
    std::vector<std::size_t> Counts;
};

TGroupRows GroupRowsOf(const std::vector<TSurveyCount>& AGroups, std::size_t AUnlisted)
{
    TGroupRows rows;
    const std::size_t shown = std::min(AGroups.size(), MaxGroupsShown);
    for (std::size_t i = 0; i < shown; ++i) {
        rows.Names.push_back(AGroups[i].Name.empty()
                                 ? "(none)"
                                 : TruncateText(CleanText(AGroups[i].Name), MaxNameWidth));
        rows.Counts.push_back(AGroups[i].Count);
    }
    if (AGroups.size() > shown || AUnlisted > 0) {
        std::size_t other = AUnlisted;
        for (std::size_t i = shown; i < AGroups.size(); ++i) {
            other += AGroups[i].Count;
        }
        rows.Names.push_back(OthersName(AGroups.size() - shown, AUnlisted));
        rows.Counts.push_back(other);
    }
    return rows;
}

std::size_t NameWidthOf(const TGroupRows& ARows)
{
    std::size_t width = 0;
    for (const std::string& name : ARows.Names) {
        width = std::max(width, DisplayWidth(name));
    }
    return width;
}

// One aligned line per group: name, count, share of `ATotal`, bar.
std::string GroupTable(const TGroupRows& ARows, std::size_t ATotal, std::size_t ANameWidth,
                       std::size_t ACountWidth)
{
    if (ARows.Names.empty()) {
        return "  (no hosts)\n";
    }
    const std::size_t countWidth = ACountWidth;
    std::string text;
    for (std::size_t i = 0; i < ARows.Names.size(); ++i) {
        const std::size_t count = ARows.Counts[i];
        const double share =
            ATotal > 0 ? static_cast<double>(count) / static_cast<double>(ATotal) : 0.0;
        text += "  " + PadRight(ARows.Names[i], ANameWidth) + "  " +
                PadLeft(std::to_string(count), countWidth) + "  " + ShareText(count, ATotal) +
                "  " + TextBar(share) + "\n";
    }
    return text;
}

} // namespace

std::string OthersName(std::size_t AOthers, std::size_t AUnlisted)
{
    return AUnlisted > 0 ? "(" + std::to_string(AOthers) + " others and more)"
                         : "(" + Plural(AOthers, "other", "others") + ")";
}

std::string ServerProductOf(const std::string& AServer)
{
    const std::size_t start = AServer.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = AServer.find_first_of("/ \t", start);
    return AServer.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<TSurveyCount> CountGroups(const std::vector<std::string>& ANames)
{
    std::map<std::string, std::size_t> counts;
    for (const std::string& name : ANames) {
        ++counts[name];
    }
    std::vector<TSurveyCount> groups;
    groups.reserve(counts.size());
    for (const auto& [name, count] : counts) {
        groups.push_back({name, count});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TSurveyCount& ALeft, const TSurveyCount& ARight) {
                         return ALeft.Count > ARight.Count;
                     });
    return groups;
}

TSurveyFigures SurveyFiguresOf(const std::vector<TSurveyHost>& AHosts, std::time_t ANow)
{
    TSurveyAccumulator tally(ANow, 0);
    for (const TSurveyHost& host : AHosts) {
        tally.Add(host);
    }
    return tally.Figures();
}

std::string CertDaysText(std::time_t ANotAfter, std::time_t ANow)
{
    if (ANotAfter == 0) {
        return "no expiry date";
    }
    const long long days = (static_cast<long long>(ANotAfter) - ANow) / 86400;
    const auto count = [](long long ADays) {
        return std::to_string(ADays) + (ADays == 1 ? " day" : " days");
    };
    if (ANotAfter < ANow) {
        return "expired " + count(-days) + " ago";
    }
    return count(days) + " left";
}

std::string FormatSurveySummary(const std::vector<TSurveyHost>& AHosts, std::size_t AListed,
                                std::time_t ANow)
{
    TSurveyAccumulator tally(ANow, 0);
    for (const TSurveyHost& host : AHosts) {
        tally.Add(host);
    }
    return FormatSurveySummary(tally, AListed);
}

std::string FormatSurveySummary(const TSurveyAccumulator& ATally, std::size_t AListed)
{
    const std::time_t now = ATally.Now();
    const TSurveyFigures figures = ATally.Figures();
    const TGroupRows products = GroupRowsOf(figures.Products, figures.UnlistedProducts);
    const TGroupRows failures = GroupRowsOf(figures.Failures, figures.UnlistedFailures);
    const TGroupRows behaviours =
        GroupRowsOf(figures.Behaviours,
                    figures.UnlistedBehaviours); // One name and one count column for all tables, so
                                                 // that their bars start together.
    const std::size_t nameWidth =
        std::max({NameWidthOf(products), NameWidthOf(failures), NameWidthOf(behaviours)});
    const std::size_t countWidth = std::to_string(figures.Queried).size();
    std::string text;
    if (AListed > figures.Queried) {
        text += "Survey stopped after " + std::to_string(figures.Queried) + " of " +
                Plural(AListed, "host", "hosts");
    } else {
        text += "Survey of " + Plural(figures.Queried, "host", "hosts");
    }
    text += ": " + std::to_string(figures.Answered) + " answered, " +
            std::to_string(figures.Failed) + " failed\n";

    text +=
        "\nServer products (" + Plural(figures.Answered, "answered host", "answered hosts") + ")\n";
    text += GroupTable(products, figures.Answered, nameWidth, countWidth);

    text += "\nFailures by exception class (" +
            Plural(figures.Failed, "failed host", "failed hosts") + ")\n";
    text += GroupTable(failures, figures.Failed, nameWidth, countWidth);

    if (figures.Identified) {
        std::size_t probed = figures.UnlistedBehaviours;
        for (const TSurveyCount& group : figures.Behaviours) {
            probed += group.Count;
        }
        text += "\nProducts by behaviour (" + Plural(probed, "probed host", "probed hosts") + ")\n";
        text += GroupTable(behaviours, probed, nameWidth, countWidth);
        text += "  Server header disagrees with behaviour: " +
                Plural(figures.Disagreeing, "host", "hosts") + "\n";
    }

    if (figures.TlsHosts > 0) {
        text += "\nTLS certificates (" + Plural(figures.TlsHosts, "host", "hosts") +
                "): " + std::to_string(figures.ExpiringCount) +
                (figures.ExpiringCount == 1 ? " expires" : " expire") +
                " within 30 days or expired\n";
        const std::size_t shown = std::min(figures.Expiring.size(), MaxCertsShown);
        std::vector<std::string> hosts;
        std::vector<std::string> names;
        std::size_t hostWidth = 0;
        std::size_t nameWidth = 0;
        for (std::size_t i = 0; i < shown; ++i) {
            const TSurveyExpiry& host = figures.Expiring[i];
            hosts.push_back(TruncateText(CleanText(host.Host), 40));
            names.push_back(host.CertName.empty()
                                ? "-"
                                : "CN=" + TruncateText(CleanText(host.CertName), MaxNameWidth));
            hostWidth = std::max(hostWidth, DisplayWidth(hosts.back()));
            nameWidth = std::max(nameWidth, DisplayWidth(names.back()));
        }
        for (std::size_t i = 0; i < shown; ++i) {
            const TSurveyExpiry& host = figures.Expiring[i];
            text += "  " + PadRight(hosts[i], hostWidth) + "  " + PadRight(names[i], nameWidth) +
                    "  " + DateText(host.NotAfter) + "  " + CertDaysText(host.NotAfter, now) + "\n";
        }
        if (figures.ExpiringCount > shown) {
            text += "  (" + std::to_string(figures.ExpiringCount - shown) + " more)\n";
        }
    }
    return text;
}

} // namespace hostrix
