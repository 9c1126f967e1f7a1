#include "report/SurveyCompare.h"

#include "core/IdGlobal.h"
#include "report/ReportText.h"
#include "report/SurveyLines.h"

#include <algorithm>

namespace hostrix {

namespace {

std::string CertificateText(const TSurveyHost& AHost)
{
    if (!AHost.Tls) {
        return "none";
    }
    std::string text = AHost.CertName.empty() ? std::string() : "CN=" + AHost.CertName + " ";
    text += AHost.CertNotAfter != 0 ? "until " + DateText(AHost.CertNotAfter) : "without end date";
    return text;
}

// What tells a certificate apart: its fingerprint where the lines give one.
std::string CertificateKey(const TSurveyHost& AHost)
{
    if (!AHost.Tls) {
        return {};
    }
    return AHost.CertFingerprint.empty() ? CertificateText(AHost) : AHost.CertFingerprint;
}

std::string ProductOf(const TSurveyHost& AHost)
{
    return AHost.Identified ? AHost.Behaviour : std::string();
}

std::uint64_t ValuesOf(const TSurveyHost& AHost)
{
    std::string values = AHost.Server;
    values += '\0';
    values += std::to_string(AHost.Status);
    values += '\0';
    values += ProductOf(AHost);
    values += '\0';
    values += CertificateKey(AHost);
    return Fnv1a64(values);
}

std::string OrNone(const std::string& AText)
{
    return AText.empty() ? "(none)" : AText;
}

std::vector<std::string> DetailsOf(const TSurveyHost& AOld, const TSurveyHost& ANew)
{
    std::vector<std::string> details;
    if (AOld.Server != ANew.Server) {
        details.push_back("Server " + OrNone(AOld.Server) + " → " + OrNone(ANew.Server));
    }
    if (AOld.Status != ANew.Status) {
        const auto status = [](std::int32_t AStatus) {
            return AStatus >= 0 ? std::to_string(AStatus) : std::string("(none)");
        };
        details.push_back("status " + status(AOld.Status) + " → " + status(ANew.Status));
    }
    if (ProductOf(AOld) != ProductOf(ANew)) {
        details.push_back("product " + OrNone(ProductOf(AOld)) + " → " + OrNone(ProductOf(ANew)));
    }
    if (CertificateKey(AOld) != CertificateKey(ANew)) {
        std::string before = CertificateText(AOld);
        std::string after = CertificateText(ANew);
        if (before == after) {
            before += " (another key)";
        }
        details.push_back("certificate " + before + " → " + after);
    }
    return details;
}

const char* KindName(TSurveyChangeKind AKind)
{
    switch (AKind) {
    case ckChanged:
        return "changed";
    case ckNew:
        return "new";
    case ckGone:
        return "gone";
    }
    return "changed";
}

bool ByHost(const auto& ALeft, std::uint64_t AHost)
{
    return ALeft.Host < AHost;
}

} // namespace

std::string TSurveyComparer::Load(const std::string& AFile)
{
    FFile = AFile;
    FEarlier.clear();
    const std::string problem =
        ReadSurveyLines({AFile}, [&](const TSurveyHost& AHost, const std::string&) {
            FEarlier.push_back({Fnv1a64(AHost.Host), ValuesOf(AHost), false});
        });
    if (!problem.empty()) {
        FEarlier.clear();
        return problem;
    }
    std::sort(FEarlier.begin(), FEarlier.end(), [](const TEarlier& ALeft, const TEarlier& ARight) {
        return ALeft.Host < ARight.Host;
    });
    return {};
}

void TSurveyComparer::Add(const TSurveyHost& AHost)
{
    const std::uint64_t key = Fnv1a64(AHost.Host);
    const auto found = std::lower_bound(FEarlier.begin(), FEarlier.end(), key, ByHost<TEarlier>);
    TSurveyChangeKind kind = ckNew;
    if (found != FEarlier.end() && found->Host == key) {
        found->Seen = true;
        if (found->Values == ValuesOf(AHost)) {
            ++FUnchanged;
            return;
        }
        kind = ckChanged;
        ++FChanged;
    } else {
        ++FNew;
    }
    if (FListed.size() >= FMaxListed) {
        ++FLeftOut;
        return;
    }
    FListed.push_back({kind, AHost.Host, {}});
    if (kind == ckChanged) {
        FListedNew.push_back(AHost);
    }
}

std::string TSurveyComparer::Finish(TSurveyChanges& AChanges)
{
    AChanges = TSurveyChanges();
    AChanges.Since = FFile;
    // This survey's values of the listed changed hosts, by host, to meet their earlier ones.
    std::vector<std::pair<std::uint64_t, std::size_t>> changed; // host, index in FListed
    for (std::size_t i = 0, n = 0; i < FListed.size(); ++i) {
        if (FListed[i].Kind == ckChanged) {
            changed.emplace_back(Fnv1a64(FListed[i].Host), n++);
        }
    }
    std::sort(changed.begin(), changed.end());
    std::vector<std::size_t> listedOfChanged;
    for (std::size_t i = 0; i < FListed.size(); ++i) {
        if (FListed[i].Kind == ckChanged) {
            listedOfChanged.push_back(i);
        }
    }
    std::size_t gone = 0;
    std::vector<TSurveyChange> goneListed;
    const std::string problem =
        ReadSurveyLines({FFile}, [&](const TSurveyHost& AOld, const std::string&) {
            const std::uint64_t key = Fnv1a64(AOld.Host);
            const auto earlier =
                std::lower_bound(FEarlier.begin(), FEarlier.end(), key, ByHost<TEarlier>);
            if (earlier == FEarlier.end() || earlier->Host != key) {
                return; // the file changed since it was loaded
            }
            if (!earlier->Seen) {
                ++gone;
                if (FListed.size() + goneListed.size() < FMaxListed) {
                    goneListed.push_back({ckGone, AOld.Host, {}});
                }
                return;
            }
            const auto match = std::lower_bound(changed.begin(), changed.end(),
                                                std::make_pair(key, std::size_t{0}));
            if (match != changed.end() && match->first == key) {
                FListed[listedOfChanged[match->second]].Details =
                    DetailsOf(AOld, FListedNew[match->second]);
            }
        });
    if (!problem.empty()) {
        return problem;
    }
    AChanges.Changed = FChanged;
    AChanges.New = FNew;
    AChanges.Gone = gone;
    AChanges.Unchanged = FUnchanged;
    AChanges.Listed = FListed;
    AChanges.Listed.insert(AChanges.Listed.end(), goneListed.begin(), goneListed.end());
    AChanges.LeftOut = FLeftOut + (gone - goneListed.size());
    return {};
}

std::string FormatSurveyChanges(const TSurveyChanges& AChanges, std::size_t AMaxListed)
{
    std::string text = "\nChanges since " + CleanText(AChanges.Since) + ": " +
                       std::to_string(AChanges.Changed) + " changed, " +
                       std::to_string(AChanges.New) + " new, " + std::to_string(AChanges.Gone) +
                       " gone, " + std::to_string(AChanges.Unchanged) + " unchanged\n";
    const std::size_t shown = std::min(AChanges.Listed.size(), AMaxListed);
    std::size_t hostWidth = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        hostWidth =
            std::max(hostWidth, DisplayWidth(TruncateText(CleanText(AChanges.Listed[i].Host), 40)));
    }
    for (std::size_t i = 0; i < shown; ++i) {
        const TSurveyChange& change = AChanges.Listed[i];
        std::string line = "  " + PadRight(KindName(change.Kind), 7) + "  " +
                           PadRight(TruncateText(CleanText(change.Host), 40), hostWidth);
        for (std::size_t d = 0; d < change.Details.size(); ++d) {
            line += (d == 0 ? "  " : "; ") + CleanText(change.Details[d]);
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        text += line + "\n";
    }
    const std::size_t more = AChanges.LeftOut + (AChanges.Listed.size() - shown);
    if (more > 0) {
        text += "  (" + std::to_string(more) + " more)\n";
    }
    return text;
}

void WriteChanges(TMarkupWriter& AOut, const TSurveyChanges& AChanges)
{
    AOut.Element("h2", "Changes since " + AChanges.Since);
    AOut.Markup("\n");
    AOut.Open("ul", {{"class", "k"}});
    const std::pair<std::size_t, const char*> figures[] = {{AChanges.Changed, "changed"},
                                                           {AChanges.New, "new"},
                                                           {AChanges.Gone, "gone"},
                                                           {AChanges.Unchanged, "unchanged"}};
    for (const auto& [count, name] : figures) {
        AOut.Open("li");
        AOut.Element("b", std::to_string(count));
        AOut.Text(name);
        AOut.Close();
    }
    AOut.Close();
    AOut.Markup("\n");
    if (AChanges.Listed.empty()) {
        return;
    }
    AOut.Open("table", {{"class", "c"}});
    AOut.Open("thead");
    AOut.Open("tr");
    for (const char* heading : {"Change", "Host", "What changed"}) {
        AOut.Element("th", heading);
    }
    AOut.Close();
    AOut.Close();
    AOut.Markup("\n");
    AOut.Open("tbody");
    for (const TSurveyChange& change : AChanges.Listed) {
        AOut.Open("tr");
        AOut.Element("td", KindName(change.Kind));
        AOut.Element("td", change.Host);
        AOut.Open("td");
        for (std::size_t d = 0; d < change.Details.size(); ++d) {
            if (d > 0) {
                AOut.Void("br");
            }
            AOut.Text(change.Details[d]);
        }
        AOut.Close();
        AOut.Close();
        AOut.Markup("\n");
    }
    AOut.Close();
    AOut.Close();
    AOut.Markup("\n");
    if (AChanges.LeftOut > 0) {
        AOut.Element("p", {{"class", "meta"}},
                     std::to_string(AChanges.LeftOut) + " more changes are not listed here.");
        AOut.Markup("\n");
    }
}

} // namespace hostrix
