// The checks of hostrix-cli's options after the command line was read: what each option's
// text means, what the options ask for together, and the files they name. Each fault raises
// ECliUsage.
#pragma once

#include "cli/CliOptions.h"

#include <optional>
#include <string>

namespace hostrix {

// Option values that are kept as given until they are checked.
struct TCliGivenTexts
{
    std::string Proxy;   // --proxy HOST:PORT
    std::string Socks4;  // --socks4 HOST:PORT
    std::string Socks4A; // --socks4a HOST:PORT
    std::string Socks5;  // --socks5 HOST:PORT
    std::string Shard;   // --shard K/N
    std::optional<std::string> NoProxy;
    TSurveyGivenTexts Survey;
    bool InsecureGiven = false;
    bool CaFileGiven = false;
};

// Checks and splits HOST:PORT into `AEndpoint` (an IPv6 host in brackets, as given); gives
// what is wrong, or an empty text.
std::string SplitEndpoint(const std::string& AText, TCliEndpoint& AEndpoint);
// Reads a --resolve text HOST:PORT:ADDR[,ADDR...] (HOST:PORT as any host text, each ADDR a
// dotted IPv4 or an IPv6 address, brackets allowed).
TCliResolveEntry ParseResolveEntry(const std::string& AText);
// Checks and splits K/N (1 <= K <= N); gives what is wrong, or an empty text.
std::string SplitShard(const std::string& AText, int& AIndex, int& ACount);

// Completes `AOptions` from `AGiven`, the environment (`AGetEnv`) and the files the options
// name: the proxies, the host file (read later, as the survey needs its hosts), the -b
// file's text, the shard.
void CheckCliOptions(TCliOptions& AOptions, const TCliGivenTexts& AGiven,
                     const TEnvironmentLookup& AGetEnv);

} // namespace hostrix
