// Evaluation of the TLS recordings.
#include "identify/IdTlsEvaluation.h"

#include "identify/IdServerIdentifier.h"

#include <algorithm>
#include <map>

namespace hostrix {

namespace {

// Correct asks for the exact expected name, while Misnamed is narrower than wrong: the answer must
// be a name other than "unknown" and carry a confidence of at least 0.8. A wrong name at 0.75 is
// therefore neither correct nor misnamed.
TIdEvaluationRow Row(const std::string& AExpected, const std::string& AVariant,
                     const std::string& AAnswer, const std::string& ANearest, double AConfidence)
{
    TIdEvaluationRow row;
    row.Product = AExpected;
    row.Variant = AVariant;
    row.Answer = AAnswer;
    row.Nearest = ANearest;
    row.Confidence = AConfidence;
    row.Correct = AAnswer == AExpected;
    row.Misnamed = AAnswer != AExpected && AAnswer != "unknown" && AConfidence >= 0.8;
    return row;
}

// The product answer of a recording: the origin for a terminator, with the front named.
TIdEvaluationRow ProductRow(const TIdTlsDatabase& ADatabase, const TIdFingerprintDatabase& APlain,
                            const TIdTlsTranscript& AT)
{
    TIdServerIdentifier identifier(&APlain);
    identifier.TlsDatabase = &ADatabase;
    const TIdServerIdentity identity = identifier.IdentifyTlsRun(AT.Run);
    const bool front = AT.Terminator;
    const std::string product = AT.Family.empty() ? AT.Meta.Product : AT.Family;
    // With Product "stunnel" and Backend "nginx" the expected text is "stunnel+nginx". The answer
    // below is joined the same way, so Row's exact comparison needs both halves right. Without a
    // terminator a recorded family replaces the product name.
    const std::string expected = front ? AT.Meta.Product + "+" + AT.Meta.Backend : product;
    // A terminator is the outer layer, the HTTP behaviour its origin.
    const bool terminated = !identity.Tls.Terminator.empty();
    // Whichever layer holds the HTTP result is brought into one shape here, so the answer, the
    // nearest candidate and the confidence below are read from the same place.
    const TIdLayerIdentity http =
        terminated && identity.Origin
            ? *identity.Origin
            : TIdLayerIdentity{identity.Product, identity.Confidence, identity.Candidates, {}};
    const std::string answer =
        terminated ? identity.Tls.Terminator + "+" + http.Product : identity.Product;
    const std::string nearest =
        http.Candidates.empty() ? std::string("-") : http.Candidates.front().Product;
    TIdEvaluationRow row = Row(expected, AT.Meta.Variant, answer, nearest, http.Confidence);
    row.Probes = identity.Probes;
    // The second pass over the same recording sets Full, after the probe count was taken from the
    // first. EarlySame then tells whether both passes agree on product, terminator, stack,
    // versions and origin; confidences and candidates may differ. A missing origin compares as an
    // empty name.
    identifier.Full = true;
    const TIdServerIdentity all = identifier.IdentifyTlsRun(AT.Run);
    row.EarlySame =
        all.Product == identity.Product && all.Tls.Terminator == identity.Tls.Terminator &&
        all.Tls.Stack == identity.Tls.Stack && all.Tls.Versions == identity.Tls.Versions &&
        (all.Origin ? all.Origin->Product : "") ==
            (identity.Origin ? identity.Origin->Product : "");
    if (identity.Origin && !terminated) {
        row.OriginNamed = true;
        row.Origin = identity.Origin->Product;
        row.OriginConfidence = identity.Origin->Confidence;
    }
    // A terminator left unnamed before the right origin names nothing wrong.
    if (identity.Tls.Terminator == "unknown" && front && http.Product == AT.Meta.Backend) {
        // The answer here reads "unknown+nginx", which is not the bare word "unknown", so Row
        // marks it as misnamed once the confidence reaches 0.8. Correct stays false.
        row.Misnamed = false;
    }
    return row;
}

// The stack as the hellos a live identification asks name it; the same as all of them?
TIdEvaluationRow StackRow(const TIdTlsDatabase& ADatabase, const TIdTlsTranscript& AT)
{
    // The replay settles against the database passed in, so in the left-out pass the stop also
    // depends on the reduced stacks.
    const TIdTlsRun asked = TlsHellosAsAsked(ADatabase.Stacks, AT.Run);
    const TIdMatch match = ADatabase.Stacks.Match(ExtractStackFeatures(asked));
    // A recording without a stack name expects "unknown". The stack fills the Product column, so
    // the variant column carries both product and variant.
    TIdEvaluationRow row =
        Row(AT.Stack.empty() ? "unknown" : AT.Stack, AT.Meta.Product + "/" + AT.Meta.Variant,
            match.Product, match.Nearest, match.Confidence);
    // The replayed run still holds the HTTP/2 and plain-HTTP replies, so only names found among
    // the hello probes are counted.
    row.Probes = static_cast<int>(
        std::count_if(asked.Tls.begin(), asked.Tls.end(), [](const TIdProbeReply& AReply) {
            return std::any_of(
                TlsHelloProbes().begin(), TlsHelloProbes().end(),
                [&AReply](const TIdTlsHelloProbe& AHello) { return AHello.Name == AReply.Probe; });
        }));
    row.EarlySame = match.Product == ADatabase.Stacks.Match(ExtractStackFeatures(AT.Run)).Product &&
                    SpokenTlsVersions(asked) == SpokenTlsVersions(AT.Run);
    return row;
}

// Only the row from the full database feeds Correct and Misnamed; the left-out row is kept for
// display and counted when its whole answer is "unknown".
void Count(TIdEvaluation& AOut, const TIdEvaluationRow& AFull, const TIdEvaluationRow& ALeftOut)
{
    AOut.Rows.push_back(AFull);
    AOut.Correct += AFull.Correct ? 1 : 0;
    AOut.Misnamed += AFull.Misnamed ? 1 : 0;
    AOut.LeftOutRows.push_back(ALeftOut);
    AOut.LeftOutUnknown += ALeftOut.Answer == "unknown" ? 1 : 0;
}

} // namespace

TIdTlsEvaluation EvaluateTlsTranscripts(const TIdTlsDatabase& ADatabase,
                                        const std::vector<TIdTlsTranscript>& ATranscripts,
                                        const TIdFingerprintDatabase& APlain)
{
    TIdTlsEvaluation result;
    result.Products.Threshold = ADatabase.Products.Threshold;
    result.Stacks.Threshold = ADatabase.Stacks.Threshold;
    // Reduced databases are built once for each left-out name and reused by later recordings of
    // that name.
    std::map<std::string, TIdTlsDatabase> withoutProduct;
    std::map<std::string, TIdFingerprintDatabase> plainWithout;
    std::map<std::string, TIdTlsDatabase> withoutStack;
    for (const TIdTlsTranscript& t : ATranscripts) {
        // A terminator's recording is left out with its origin: that is what it names.
        const std::string product = t.Terminator ? t.Meta.Backend : t.Meta.Product;
        // This map and plainWithout are filled together under the same key, so finding the product
        // here guarantees that plainWithout.at below does not throw.
        auto p = withoutProduct.find(product);
        if (p == withoutProduct.end()) {
            p = withoutProduct.emplace(product, ADatabase.WithoutProduct(product)).first;
            plainWithout.emplace(product, APlain.Without(product));
        }
        auto s = withoutStack.find(t.Stack);
        if (s == withoutStack.end()) {
            s = withoutStack.emplace(t.Stack, ADatabase.WithoutStack(t.Stack)).first;
        }
        // Each recording is identified against the full databases and again with its own entry
        // removed. The product pass keeps all stacks, and the stack pass keeps all products.
        Count(result.Products, ProductRow(ADatabase, APlain, t),
              ProductRow(p->second, plainWithout.at(product), t));
        Count(result.Stacks, StackRow(ADatabase, t), StackRow(s->second, t));
    }
    return result;
}

std::string FormatTlsEvaluation(const TIdTlsEvaluation& AEvaluation)
{
    return "Products over TLS\n" + FormatEvaluation(AEvaluation.Products) + "\nTLS stacks\n" +
           FormatEvaluation(AEvaluation.Stacks);
}

} // namespace hostrix
