// hostrix-fingerprint record: the recording it writes is one the transcript reader reads
// back with the facts the recording script gave it.
#include "identify/IdTranscripts.h"
#include "support/ChildProcess.h"
#include "support/ScriptedServer.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using test::ReadFile;
using test::RunProgram;
using test::ScriptedPeer;
using test::ScriptedServer;
using test::TempFolder;

TEST(FingerprintToolRecord, WritesTheFactsItIsGivenBesideTheReplies)
{
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.ReadRequestHead();
        peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        peer.Close();
    });
    struct Case
    {
        std::string name;
        std::vector<std::string> facts;
        bool meta;
        std::string product, variant, backend, role;
        std::optional<std::string> server;
    };
    const Case cases[] = {
        {"a front before an origin",
         {"--product", "varnish", "--version", "7.1.1", "--variant", "default@neutral", "--role",
          "front", "--origin", "neutral"},
         true,
         "varnish",
         "default@neutral",
         "neutral",
         "front",
         std::nullopt},
        {"a forged Server value",
         {"--product", "nginx", "--variant", "forged", "--server", "Apache/2.4.41 (Ubuntu)"},
         true,
         "nginx",
         "forged",
         "",
         "",
         "Apache/2.4.41 (Ubuntu)"},
        {"no facts, no meta.json", {}, false, "", "", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("hostrix-fingerprint-test");
        const std::string out = folder.File("rec");
        std::vector<std::string> args = {
            "record", "--host", "127.0.0.1",       "--port", std::to_string(server.Port()),
            "--out",  out,      "--probe-timeout", "1000"};
        args.insert(args.end(), c.facts.begin(), c.facts.end());
        const auto run = RunProgram(HOSTRIX_FINGERPRINT_PATH, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;

        const TIdTranscript transcript = ReadTranscript(out);
        ASSERT_FALSE(transcript.Replies.empty());
        for (const TIdProbeReply& reply : transcript.Replies) {
            EXPECT_EQ(reply.Raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.Probe;
        }
        ASSERT_EQ(std::filesystem::exists(folder.Path() / "rec" / "meta.json"), c.meta);
        if (!c.meta) {
            continue;
        }
        EXPECT_EQ(transcript.Meta.Product, c.product);
        EXPECT_EQ(transcript.Meta.Variant, c.variant);
        EXPECT_EQ(transcript.Meta.Backend, c.backend);
        EXPECT_EQ(transcript.Meta.Server, c.server);
        const auto meta = nlohmann::json::parse(ReadFile(folder.Path() / "rec" / "meta.json"));
        EXPECT_EQ(meta.value("role", ""), c.role);
        EXPECT_TRUE(meta.at("server").is_null() == !c.server.has_value());
    }
}

} // namespace
} // namespace hostrix
