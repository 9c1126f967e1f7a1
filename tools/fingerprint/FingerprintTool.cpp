// hostrix-fingerprint: records probe replies of a server, builds the fingerprint database
// from recordings, and measures how well the recordings are identified.
#include "identify/IdFingerprintEvaluation.h"
#include "identify/IdTranscripts.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

using namespace hostrix;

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

    CLI11_PARSE(app, argc, argv);
    try {
        if (record->parsed()) {
            const auto replies = RunProbes(host, port, timeout);
            WriteTranscript(out, replies, timeout);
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
