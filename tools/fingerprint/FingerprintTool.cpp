// hostrix-fingerprint: records probe replies of a server, builds the fingerprint database
// from recordings, and measures how well the recordings are identified.
#include "identify/IdFingerprintEvaluation.h"
#include "identify/IdTlsEvaluation.h"
#include "identify/IdTranscripts.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

using namespace hostrix;

namespace {

// What the recording script knows about the server it started (see IdTranscripts.h).
struct TRecordingFacts
{
    std::string Product, Version, Variant, Server, Role, Origin, OriginVersion, Family, Config;
};

void WriteMeta(const std::string& ADir, const TRecordingFacts& AFacts)
{
    nlohmann::ordered_json meta;
    meta["product"] = AFacts.Product;
    meta["version"] = AFacts.Version;
    meta["variant"] = AFacts.Variant;
    meta["server"] =
        AFacts.Server.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(AFacts.Server);
    if (!AFacts.Role.empty()) {
        meta["role"] = AFacts.Role;
    }
    if (!AFacts.Origin.empty()) {
        meta["backend"] = AFacts.Origin;
        meta["backend_version"] = AFacts.OriginVersion;
    }
    if (!AFacts.Family.empty()) {
        meta["family"] = AFacts.Family;
    }
    if (!AFacts.Config.empty()) {
        meta["config"] = AFacts.Config;
    }
    const std::string path = ADir + "/meta.json";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << meta.dump(2) << "\n";
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Records server behaviour and builds the fingerprint database."};
    app.require_subcommand(1);

    std::string host = "127.0.0.1";
    int port = 80;
    std::string out;
    std::string transcripts;
    std::string database;
    int timeout = DefaultProbeTimeout;
    CLI::App* record = app.add_subcommand("record", "Probe one server and write its replies.");
    record->add_option("--host", host, "Address of the server")->capture_default_str();
    record->add_option("--port", port, "Port of the server")->required();
    record->add_option("--out", out, "Folder for <probe>.http and probes.json")->required();
    record->add_option("--probe-timeout", timeout, "Time-out of each probe (ms)")
        ->capture_default_str();
    TRecordingFacts facts;
    record->add_option("--product", facts.Product, "Write meta.json naming this product");
    record->add_option("--version", facts.Version, "Version of the product");
    record->add_option("--variant", facts.Variant, "Configuration recorded")
        ->default_val("default");
    record->add_option("--server", facts.Server, "The Server value configured, if any");
    record->add_option("--role", facts.Role, "front for a cache or proxy, else empty");
    record->add_option("--origin", facts.Origin, "The product behind a front, if any");
    record->add_option("--origin-version", facts.OriginVersion, "Version of the origin");
    record->add_option("--family", facts.Family, "Products sharing its HTTP code");
    record->add_option("--config", facts.Config, "What the configuration changes");

    CLI::App* build =
        app.add_subcommand("build", "Build the database from the default and removed recordings.");
    build->add_option("--transcripts", transcripts, "Folder of <product>/<variant>/ recordings")
        ->required();
    build->add_option("--out", out, "Database file to write")->required();

    CLI::App* evaluate = app.add_subcommand(
        "evaluate", "Identify every recording; also with its product left out of the database.");
    evaluate->add_option("--transcripts", transcripts, "Folder of <product>/<variant>/ recordings")
        ->required();
    evaluate->add_option("--db", database,
                         "Database file (default: built from the recordings themselves)");

    std::string caFile;
    bool insecure = false;
    CLI::App* recordTls =
        app.add_subcommand("record-tls", "Probe one TLS port and write its replies.");
    recordTls->add_option("--host", host, "Address or name of the server")->capture_default_str();
    recordTls->add_option("--port", port, "Port of the server")->required();
    recordTls->add_option("--out", out, "Folder for the recording")->required();
    recordTls->add_option("--cacert", caFile, "CA file the certificate is checked against");
    recordTls->add_flag("--insecure", insecure, "Accept any certificate");
    recordTls->add_option("--probe-timeout", timeout, "Time-out of each probe (ms)")
        ->capture_default_str();
    CLI::App* buildTls = app.add_subcommand(
        "build-tls", "Build the TLS databases from the default, removed and tuned recordings.");
    buildTls->add_option("--transcripts", transcripts, "Folder of <product>/<variant>/ recordings")
        ->required();
    buildTls->add_option("--out", out, "Database file to write")->required();
    CLI::App* evaluateTls = app.add_subcommand(
        "evaluate-tls", "Identify every TLS recording, also with its product or stack left out.");
    evaluateTls
        ->add_option("--transcripts", transcripts, "Folder of <product>/<variant>/ recordings")
        ->required();
    evaluateTls->add_option("--db", database,
                            "Database file (default: built from the recordings themselves)");

    CLI11_PARSE(app, argc, argv);
    try {
        if (record->parsed()) {
            const auto replies = RunProbes(host, port, timeout);
            WriteTranscript(out, replies, timeout);
            if (!facts.Product.empty()) {
                WriteMeta(out, facts);
            }
            for (const TIdProbeReply& reply : replies) {
                std::printf("%-16s %-8s %6zu bytes %8.1f ms\n", reply.Probe.c_str(),
                            ProbeOutcomeName(reply.Outcome), reply.Raw.size(), reply.ElapsedMs);
            }
        } else if (build->parsed()) {
            const auto db = TIdFingerprintDatabase::Build(ReadTranscriptTree(transcripts));
            std::ofstream file(out, std::ios::binary | std::ios::trunc);
            file << db.ToJson();
            if (!file) {
                throw std::runtime_error("cannot write " + out);
            }
            std::printf("%zu products, threshold %.2f\n", db.Products.size(), db.Threshold);
        } else if (recordTls->parsed()) {
            TIdProbeTls tls;
            tls.CAFile = caFile;
            tls.VerifyPeer = !insecure;
            const TIdTlsRun run = RunTlsProbes(host, port, tls, timeout);
            WriteTlsTranscript(out, run, timeout);
            std::printf("handshake %s, %s, ALPN %s\n", run.Handshake ? "done" : "failed",
                        run.Version.c_str(), run.Alpn.empty() ? "none" : run.Alpn.c_str());
            for (const auto* replies : {&run.Tls, &run.Http}) {
                for (const TIdProbeReply& reply : *replies) {
                    std::printf("%-16s %-8s %6zu bytes %8.1f ms\n", reply.Probe.c_str(),
                                ProbeOutcomeName(reply.Outcome), reply.Raw.size(), reply.ElapsedMs);
                }
            }
        } else if (buildTls->parsed()) {
            const auto db = TIdTlsDatabase::Build(ReadTlsTranscriptTree(transcripts));
            std::ofstream file(out, std::ios::binary | std::ios::trunc);
            file << db.ToJson();
            if (!file) {
                throw std::runtime_error("cannot write " + out);
            }
            std::printf("%zu products (threshold %.2f), %zu stacks (threshold %.2f)\n",
                        db.Products.Products.size(), db.Products.Threshold,
                        db.Stacks.Products.size(), db.Stacks.Threshold);
        } else if (evaluateTls->parsed()) {
            const auto all = ReadTlsTranscriptTree(transcripts);
            const auto db =
                database.empty() ? TIdTlsDatabase::Build(all) : TIdTlsDatabase::LoadFile(database);
            std::fputs(FormatTlsEvaluation(EvaluateTlsTranscripts(db, all)).c_str(), stdout);
        } else if (evaluate->parsed()) {
            const auto all = ReadTranscriptTree(transcripts);
            const auto db = database.empty() ? TIdFingerprintDatabase::Build(all)
                                             : TIdFingerprintDatabase::LoadFile(database);
            std::fputs(FormatEvaluation(EvaluateTranscripts(db, all)).c_str(), stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hostrix-fingerprint: %s\n", e.what());
        return 1;
    }
    return 0;
}
