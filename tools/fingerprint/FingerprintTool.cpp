// hostrix-fingerprint: records probe replies of a server, builds the fingerprint database
// from recordings, and measures how well the recordings are identified.
#include "identify/IdTranscripts.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

using namespace hostrix;

int main(int argc, char** argv)
{
    CLI::App app{"Records server behaviour and builds the fingerprint database."};
    app.require_subcommand(1);

    std::string host = "127.0.0.1";
    int port = 80;
    std::string out;
    int timeout = DefaultProbeTimeout;
    CLI::App* record = app.add_subcommand("record", "Probe one server and write its replies.");
    record->add_option("--host", host, "Address of the server")->capture_default_str();
    record->add_option("--port", port, "Port of the server")->required();
    record->add_option("--out", out, "Folder for <probe>.http and probes.json")->required();
    record->add_option("--probe-timeout", timeout, "Time-out of each probe (ms)")
        ->capture_default_str();

    CLI11_PARSE(app, argc, argv);
    try {
        if (record->parsed()) {
            const auto replies = RunProbes(host, port, timeout);
            WriteTranscript(out, replies, timeout);
            for (const TIdProbeReply& reply : replies) {
                std::printf("%-16s %-8s %6zu bytes %8.1f ms\n", reply.Probe.c_str(),
                            ProbeOutcomeName(reply.Outcome), reply.Raw.size(), reply.ElapsedMs);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hostrix-fingerprint: %s\n", e.what());
        return 1;
    }
    return 0;
}
