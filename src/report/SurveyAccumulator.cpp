#include "report/SurveyAccumulator.h"

#include <algorithm>
#include <tuple>

namespace hostrix {

void TGroupCounter::Add(const std::string& AName)
{
    ++FTotal;
    const auto found = FCounts.find(AName);
    if (found != FCounts.end()) {
        ++found->second;
    } else if (FCounts.size() < FMaxNames) {
        FCounts.emplace(AName, 1);
    } else {
        ++FUnlisted;
    }
}

std::vector<TSurveyCount> TGroupCounter::Groups() const
{
    std::vector<TSurveyCount> groups;
    groups.reserve(FCounts.size());
    for (const auto& [name, count] : FCounts) {
        groups.push_back({name, count});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const TSurveyCount& ALeft, const TSurveyCount& ARight) {
                         return ALeft.Count > ARight.Count;
                     });
    return groups;
}

TSurveyAccumulator::TSurveyAccumulator(std::time_t ANow, std::size_t AMaxRows)
    : FNow(ANow), FMaxRows(AMaxRows)
{
}

void TSurveyAccumulator::Add(const TSurveyHost& AHost)
{
    ++FQueried;
    if (AHost.Answered) {
        FProducts.Add(ServerProductOf(AHost.Server));
    } else {
        FFailures.Add(AHost.ErrorClass);
    }
    if (AHost.Identified) {
        FBehaviours.Add(AHost.Behaviour);
        FDisagreeing += AHost.ServerDisagrees ? 1 : 0;
    }

    std::size_t bin = QueryTimeEdges.size() - 1;
    while (bin > 0 && AHost.ElapsedMs < QueryTimeEdges[bin]) {
        --bin;
    }
    ++FTimeBins[bin];

    if (AHost.Tls) {
        ++FTlsHosts;
        const std::time_t end = AHost.CertNotAfter;
        if (end != 0 && end - FNow < CertExpiryWarning) {
            ++FExpiringCount;
            // Equal dates by host, so that the list does not depend on the order of the hosts.
            const auto before = [](const TSurveyExpiry& ALeft, const TSurveyExpiry& ARight) {
                return std::tie(ALeft.NotAfter, ALeft.Host) <
                       std::tie(ARight.NotAfter, ARight.Host);
            };
            TSurveyExpiry entry{AHost.Host, AHost.CertName, end};
            if (FExpiring.size() < MaxExpiringListed || before(entry, FExpiring.back())) {
                FExpiring.insert(
                    std::upper_bound(FExpiring.begin(), FExpiring.end(), entry, before),
                    std::move(entry));
                if (FExpiring.size() > MaxExpiringListed) {
                    FExpiring.pop_back();
                }
            }
        }
        if (end != 0) {
            const std::size_t kind = end < FNow ? 0 : (end - FNow < CertExpiryWarning ? 1 : 2);
            FEarliestEnd = FCertEndCount == 0 ? end : std::min(FEarliestEnd, end);
            FLatestEnd = FCertEndCount == 0 ? end : std::max(FLatestEnd, end);
            ++FCertEndCount;
            ++FCertEnds[FCertEndsByDay ? end - end % 86400 : end][kind];
            if (!FCertEndsByDay && FCertEnds.size() > MaxCertEndTimes) {
                // Too many distinct moments: the chart's columns are days wide or wider anyway.
                std::map<std::time_t, std::array<std::size_t, 3>> days;
                for (const auto& [time, counts] : FCertEnds) {
                    auto& day = days[time - time % 86400];
                    for (std::size_t k = 0; k < 3; ++k) {
                        day[k] += counts[k];
                    }
                }
                FCertEnds = std::move(days);
                FCertEndsByDay = true;
            }
        }
    }

    if (AHost.ServerDisagrees) {
        if (FDisagreeingRows.size() < FMaxRows) {
            FDisagreeingRows.push_back(AHost);
            if (FDisagreeingRows.size() + FOtherRows.size() > FMaxRows) {
                FOtherRows.pop_back();
            }
        }
    } else if (FDisagreeingRows.size() + FOtherRows.size() < FMaxRows) {
        FOtherRows.push_back(AHost);
    }
}

TSurveyFigures TSurveyAccumulator::Figures() const
{
    TSurveyFigures figures;
    figures.Queried = FQueried;
    figures.Answered = FProducts.Total();
    figures.Failed = FFailures.Total();
    figures.Products = FProducts.Groups();
    figures.Failures = FFailures.Groups();
    figures.Identified = FBehaviours.Total() > 0;
    figures.Behaviours = FBehaviours.Groups();
    figures.UnlistedProducts = FProducts.Unlisted();
    figures.UnlistedFailures = FFailures.Unlisted();
    figures.UnlistedBehaviours = FBehaviours.Unlisted();
    figures.Disagreeing = FDisagreeing;
    figures.TlsHosts = FTlsHosts;
    figures.ExpiringCount = FExpiringCount;
    figures.Expiring = FExpiring;
    return figures;
}

std::vector<TSurveyHost> TSurveyAccumulator::Rows() const
{
    std::vector<TSurveyHost> rows;
    rows.reserve(FDisagreeingRows.size() + FOtherRows.size());
    rows.insert(rows.end(), FDisagreeingRows.begin(), FDisagreeingRows.end());
    rows.insert(rows.end(), FOtherRows.begin(), FOtherRows.end());
    return rows;
}

} // namespace hostrix
