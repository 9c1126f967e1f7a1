/*
 * Describes the command line to CLI11, parses it and sorts the outcome into run, done or wrong
 * usage. ReadCliOptions binds most options straight to fields of `AOptions` and the texts that
 * need more work to a TCliGivenTexts; validators test single values during the parse, and
 * CheckCliOptions completes the whole afterwards. ParseCliOptions supplies the real environment
 * and sends help or version text to standard output and a fault to standard error.
 */
#include "cli/CliOptions.h"

#include "cli/CliOptionChecks.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace hostrix {

namespace {

constexpr const char* Description =
    "Sends an HTTP HEAD request for http://HOST and prints the reply's Server value, with the\n"
    "same lines as the Hostrix window. Each HOST is one query, in order, on one client; a HOST\n"
    "that starts with http:// or https:// is queried as that URL.\n";

// The option reference is the manual page; the help names the options and a few examples.
constexpr const char* Footer =
    "With --jobs N > 1 every worker has its own client: state carries over only between the\n"
    "queries that one worker runs. Output stays in input order. Proxies come from the options,\n"
    "else from http_proxy, https_proxy, all_proxy and no_proxy as curl reads them.\n"
    "\n"
    "Exit status: 0 every query showed the Server value (with --survey-exit: every host got\n"
    "its line), 1 a query showed the error line, 2 wrong usage, 3 the --report file could not\n"
    "be written, 4 a result line could not be written, 130 stopped by Ctrl-C (143 SIGTERM,\n"
    "129 SIGHUP).\n"
    "\n"
    "Examples:\n"
    "  hostrix-cli 127.0.0.1:8080 '[::1]:8080'              two hosts, one client\n"
    "  hostrix-cli --cacert ca.pem https://127.0.0.1:8443/  a URL over TLS\n"
    "  hostrix-cli -j 32 --json --summary -f hosts.txt      a survey, one JSON line a host\n"
    "  parallel hostrix-cli --json --shard {}/4 -o s{}.jsonl -f hosts.txt ::: 1 2 3 4\n"
    "  hostrix-cli --from s*.jsonl --summary --report survey.html   the four runs joined\n"
    "\n"
    "Every option, the environment and more examples: man hostrix-cli\n";

// A CLI11 validator returns a text: empty accepts the value, anything else is the fault, which is
// just what SplitEndpoint gives. The split endpoint is thrown away here; CheckCliOptions splits
// the text again to keep it.
CLI::Validator EndpointCheck()
{
    return CLI::Validator(
        [](std::string& AText) {
            TCliEndpoint unused;
            return SplitEndpoint(AText, unused);
        },
        "HOST:PORT");
}

CLI::Validator ResolveCheck()
{
    return CLI::Validator(
        [](std::string& AText) {
            // ParseResolveEntry throws where CLI11 expects a returned text. An ECliUsage let
            // through here would pass the ParseError handler of ReadCliOptions and lose the hint
            // to --help that is added there.
            try {
                ParseResolveEntry(AText);
                return std::string();
            } catch (const ECliUsage& e) {
                return e.Message();
            }
        },
        "");
}

CLI::Validator ShardCheck()
{
    return CLI::Validator(
        [](std::string& AText) {
            // Only the returned text counts here; CheckCliOptions stores the two numbers later.
            int index = 0;
            int count = 0;
            return SplitShard(AText, index, count);
        },
        "");
}

} // namespace

// CLI11 keeps references to the bound variables and writes to them during the parse, so the local
// ones must live until it ends, and options must be declared before it. `AText` is set only when
// the result is cpDone; wrong usage raises ECliUsage.
TCliParseResult ReadCliOptions(const std::vector<std::string>& AArgs, TCliOptions& AOptions,
                               std::string& AText, const TEnvironmentLookup& AGetEnv)
{
    CLI::App app{Description, "hostrix-cli"};
    app.footer(Footer);
    app.set_version_flag("--version", CliVersionText, "Print the version and exit");
    app.get_formatter()->column_width(34);

    TCliGivenTexts given;

    // A name without dashes makes a positional option. Bound to a vector, it collects the words
    // that no other option takes, in their order.
    app.add_option("HOST", AOptions.Hosts,
                   "Host name, dotted IPv4 address or IPv6 address in brackets, optionally "
                   ":PORT");
    app.add_option("-f,--file", AOptions.File,
                   "Read hosts one a line after the HOST arguments ('-': standard input; blank "
                   "lines and lines starting with # are skipped)")
        ->type_name("FILE");
    // An option that is not given leaves its field untouched, so the default named in this help
    // text is really the one `AOptions` arrives with; change both together. The same holds for the
    // other defaults below.
    app.add_option("-j,--jobs", AOptions.Jobs, "Run up to N queries at once (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    app.add_flag("--json", AOptions.Json, "Print one JSON object a line per host");
    app.add_flag("--chain", AOptions.Chain,
                 "After the lines of each query, one indented line per reply read: status, "
                 "URL, Server value");
    app.add_flag("-v,--verbose", AOptions.Verbose,
                 "Status events and dropped exceptions on standard error");
    // The upper bound is one day: 24 * 60 * 60 * 1000 = 86400000 ms. Range includes both ends, so
    // 0 passes and turns the limit off; --probe-timeout starts at 1 and has no such setting.
    app.add_option("--timeout", AOptions.Timeout,
                   "Read and connect time-out in ms (default 15000; 0: no limit)")
        ->type_name("MS")
        ->check(CLI::Range(0, 86400000));
    app.add_option("--max-time", AOptions.MaxTime,
                   "Bound on each whole query in ms, redirects and TLS included, as curl -m "
                   "(default 0: none)")
        ->type_name("MS")
        ->check(CLI::Range(0, 86400000));
    app.add_option("--max-redirects", AOptions.MaxRedirects,
                   "Follow at most N redirects (default 14, the window's limit)")
        ->type_name("N")
        ->check(CLI::Range(0, 1000));

    app.add_option("--resolve", AOptions.Resolve,
                   "Connect to these addresses (tried as a name's addresses are) for HOST:PORT "
                   "instead of resolving HOST, which the Host header and TLS still use; "
                   "repeatable")
        ->type_name("HOST:PORT:ADDR[,ADDR...]")
        ->allow_extra_args(false)
        ->check(ResolveCheck());
    app.add_option("--shard", given.Shard,
                   "Keep only the hosts of shard K of N (1 <= K <= N; see --shard-by), so "
                   "that N runs split one list")
        ->type_name("K/N")
        ->check(ShardCheck());

    AddSurveyOptions(app, AOptions.Survey, given.Survey);

    app.add_flag("--summary", AOptions.Summary,
                 "After the last query, a summary of the survey: hosts queried, answered and "
                 "failed, products by Server value, failures by exception class, with "
                 "--identify the products by behaviour, with TLS the certificates that expire "
                 "within 30 days or have expired (standard output; standard error with --json)");
    app.add_option("--report", AOptions.ReportFile,
                   "After the last query, write the survey as one self-contained HTML page "
                   "(charts and a sortable table of every host) to that file, replacing it at once")
        ->type_name("FILE.html");

    std::string identifyMode;
    // The 'on' in braces is the value CLI11 stores for a bare --identify; --identify=full stores
    // 'full', and the check refuses other values. Being a flag, it does not take the next word, so
    // '--identify full' would make 'full' a HOST. The pointer is kept for the rules between
    // options and for the count after the parse.
    CLI::Option* identifyOption =
        app.add_flag("--identify{on}", identifyMode,
                     "Also probe each host directly (a few small requests, over TLS for an "
                     "https host with its TLS stack named too, stopping once the answer is "
                     "settled; --identify=full asks every probe) and name the server software it "
                     "behaves like, whatever its Server header says")
            ->check(CLI::IsMember({"on", "full"}));
    app.add_option("--probe-timeout", AOptions.ProbeTimeout,
                   "Time-out of each identification probe in ms (default 2000)")
        ->type_name("MS")
        ->check(CLI::Range(1, 86400000))
        ->needs(identifyOption);

    CLI::Option* proxyOption =
        app.add_option("--proxy", given.Proxy, "Send the queries through this HTTP proxy")
            ->type_name("HOST:PORT")
            ->check(EndpointCheck());
    app.add_option("--proxy-user", AOptions.ProxyUser,
                   "User name for the proxy (password: HOSTRIX_PROXY_PASSWORD)")
        ->type_name("NAME")
        ->needs(proxyOption);
    CLI::Option* socks4Option = app.add_option("--socks4", given.Socks4, "Connect through SOCKS 4")
                                    ->type_name("HOST:PORT")
                                    ->check(EndpointCheck());
    CLI::Option* socks4aOption =
        app.add_option("--socks4a", given.Socks4A, "Connect through SOCKS 4A (the proxy resolves)")
            ->type_name("HOST:PORT")
            ->check(EndpointCheck());
    CLI::Option* socks5Option = app.add_option("--socks5", given.Socks5, "Connect through SOCKS 5")
                                    ->type_name("HOST:PORT")
                                    ->check(EndpointCheck());
    // An exclusion in CLI11 works both ways, so these three cover every pair of SOCKS options.
    // That matters because `AOptions` has room for one SOCKS endpoint and one version. An HTTP
    // proxy is not excluded here.
    socks4Option->excludes(socks4aOption)->excludes(socks5Option);
    socks4aOption->excludes(socks5Option);
    std::string noProxy;
    CLI::Option* noProxyOption =
        app.add_option("--noproxy", noProxy,
                       "Hosts that go straight to the target, as in NO_PROXY (which it "
                       "replaces): names, .domains, addresses, CIDR blocks, or * for all")
            ->type_name("LIST");
    // Any one of three options may go with this one, but `needs` would demand each option it is
    // given. The rule is therefore checked by counts after the parse.
    CLI::Option* socksUserOption =
        app.add_option("--socks-user", AOptions.SocksUser,
                       "SOCKS user name (SOCKS 5 password: HOSTRIX_SOCKS_PASSWORD)")
            ->type_name("NAME");

    app.add_option("-b,--cookie", AOptions.CookieFile,
                   "Load cookies from FILE (curl's cookie file format) before the first query")
        ->type_name("FILE");
    app.add_option("-c,--cookie-jar", AOptions.CookieJar,
                   "Write every cookie to FILE (curl's format, mode 0600) after the last query; "
                   "with --jobs the cookies of all workers")
        ->type_name("FILE");

    app.add_flag("--https", AOptions.Https,
                 "Query https://HOST instead of http://HOST (verifies the "
                 "certificate against the system's CAs); a HOST given as a URL keeps its "
                 "own scheme");
    app.add_flag("--follow-https", AOptions.FollowHttps,
                 "Follow redirects to https and show the final server");
    CLI::Option* insecureOption =
        app.add_flag("--insecure", AOptions.Insecure,
                     "UNSAFE: accept any TLS certificate for any name (no verification)");
    CLI::Option* cacertOption =
        app.add_option("--cacert", AOptions.CaFile,
                       "Trust the CA certificates in this PEM file instead of the system's")
            ->type_name("FILE");
    // The probes go straight to the host: never around a proxy or SOCKS route the user chose.
    // Where the query speaks TLS so do they, with its certificate checks.
    identifyOption->excludes(proxyOption)
        ->excludes(socks4Option)
        ->excludes(socks4aOption)
        ->excludes(socks5Option);

    // CLI11 reads an argv; the program's name comes first.
    std::vector<const char*> argv{"hostrix-cli"};
    // `argv` holds pointers into the strings of `AArgs`, so these must stay unchanged until the
    // parse is over.
    for (const std::string& arg : AArgs) {
        argv.push_back(arg.c_str());
    }
    try {
        // Help, version and faults all leave this call as exceptions, so the lines after it run
        // only for an accepted command line.
        app.parse(static_cast<int>(argv.size()), argv.data());
        AOptions.Identify = identifyOption->count() > 0;
        AOptions.IdentifyAll = identifyMode == "full";
        if (socksUserOption->count() > 0 &&
            socks4Option->count() + socks4aOption->count() + socks5Option->count() == 0) {
            // Raised as a CLI11 error inside the try, so the last handler gives it the same form
            // and hint as the parser's own faults.
            throw CLI::RequiresError("--socks-user", "--socks4, --socks4a or --socks5");
        }
    } catch (const CLI::CallForHelp&) {
        // The exceptions for help and version also derive from ParseError. Their handlers must
        // stay ahead of the general one, or asking for help would be reported as wrong usage.
        AText = app.help();
        return cpDone;
    } catch (const CLI::CallForVersion&) {
        AText = std::string(CliVersionText) + "\n";
        return cpDone;
    } catch (const CLI::ParseError& e) {
        throw ECliUsage(std::string(e.what()) + " (see hostrix-cli --help)");
    }
    // The count decides, not the text: an empty list that was given sets the optional, while a
    // missing option leaves it unset, so that Configure can tell the two apart.
    if (noProxyOption->count() > 0) {
        given.NoProxy = noProxy;
    }
    // Taken from the counts because the values cannot show whether an option was on the command
    // line, which is what the later checks ask.
    given.InsecureGiven = insecureOption->count() > 0;
    given.CaFileGiven = cacertOption->count() > 0;
    // Outside the try because its faults are ECliUsage already, with their own wording, and go
    // straight to the caller.
    CheckCliOptions(AOptions, given, AGetEnv);
    return cpRun;
}

TCliParseResult ParseCliOptions(int argc, char** argv, TCliOptions& AOptions)
{
    try {
        std::string text;
        // isatty gives 1 only for a terminal, so a pipe, a redirected file and a closed standard
        // input all count as a possible list. Set before the parse because CheckCliOptions reads
        // it when no host was named.
        AOptions.Survey.StdinIsList = ::isatty(STDIN_FILENO) != 1;
        // Starting at argv + 1 leaves out the program's name, which ReadCliOptions replaces with a
        // fixed one; `argc` must be at least 1.
        const TCliParseResult result =
            ReadCliOptions(std::vector<std::string>(argv + 1, argv + argc), AOptions, text,
                           [](const char* AName) { return std::getenv(AName); });
        // The text is empty when the result is cpRun, so nothing is printed ahead of the queries.
        std::fputs(text.c_str(), stdout);
        return result;
    } catch (const ECliUsage& e) {
        // Only wrong usage is handled here; other exceptions pass on to the caller.
        std::fprintf(stderr, "hostrix-cli: %s\n", e.Message().c_str());
        return cpUsage;
    }
}

} // namespace hostrix
