#include "cli/QueryScheduler.h"

#include "cli/ErrorLog.h"
#include "cli/QueryOutput.h"
#include "cli/QueryWorker.h"
#include "cli/SurveyIO.h"
#include "cli/SurveyOutput.h"
#include "core/IdException.h"
#include "core/IdFinally.h"
#include "http/IdCookieManager.h"
#include "report/SurveyCsv.h"
#include "report/SurveyLines.h"
#include "survey/RateLimiter.h"
#include "survey/ResumeFile.h"
#include "survey/RetryPolicy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hostrix {

namespace {

using Clock = std::chrono::steady_clock;

// The Winsock number in a socket error's message ("Socket Error # 10061\r\n..."); 0 when none.
int SocketErrorOf(const std::string& AMessage)
{
    const std::string mark = "Socket Error # ";
    const std::size_t at = AMessage.find(mark);
    return at == std::string::npos ? 0 : std::atoi(AMessage.c_str() + at + mark.size());
}

// Sleeps `AWait`, waking early once `AStop` is set.
void PauseUnlessStopped(std::chrono::milliseconds AWait, const std::atomic<bool>& AStop)
{
    const Clock::time_point until = Clock::now() + AWait;
    while (!AStop.load() && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    }
}

// --from: the results of earlier runs, written and summed as a survey would.
int RunFromFiles(const TCliOptions& AOptions)
{
    const TSurveyOptions& survey = AOptions.Survey;
    TCliOptions options = AOptions;
    // Without another choice, what the lines hold is told as the summary.
    if (!options.Summary && options.ReportFile.empty() && !options.Json && !survey.Csv) {
        options.Summary = true;
    }
    TResultSink sink;
    if (const std::string problem = sink.Open(survey.OutputFile, false); !problem.empty()) {
        std::fprintf(stderr, "hostrix-cli: -o: %s\n", problem.c_str());
        return 2;
    }
    std::optional<TSurveyComparer> comparer;
    if (!survey.CompareFile.empty()) {
        comparer.emplace();
        if (const std::string problem = comparer->Load(survey.CompareFile); !problem.empty()) {
            std::fprintf(stderr, "hostrix-cli: --compare: %s\n", problem.c_str());
            return 2;
        }
    }
    if (survey.Csv) {
        sink.Write(SurveyCsvHeader());
    }
    TSurveyAccumulator tally(std::time(nullptr));
    std::size_t count = 0;
    const std::string problem =
        ReadSurveyLines(survey.FromFiles, [&](const TSurveyHost& AHost, const std::string& ALine) {
            ++count;
            if (options.Json) {
                sink.Write(ALine + "\n");
            } else if (survey.Csv) {
                sink.Write(SurveyCsvRow(AHost));
            }
            tally.Add(AHost);
            if (comparer) {
                comparer->Add(AHost);
            }
        });
    if (!problem.empty()) {
        std::fprintf(stderr, "hostrix-cli: --from: %s\n", problem.c_str());
        return 2;
    }
    if (!sink.Close()) {
        std::fprintf(stderr, "hostrix-cli: %s\n", sink.Problem().c_str());
        return ExitOutputFailed;
    }
    TSurveyChanges changes;
    if (comparer) {
        if (const std::string why = comparer->Finish(changes); !why.empty()) {
            std::fprintf(stderr, "hostrix-cli: --compare: %s\n", why.c_str());
            return 2;
        }
    }
    return WriteSurveyOutputs(options, tally, count, comparer ? &changes : nullptr)
               ? 0
               : ExitReportFailed;
}

} // namespace

std::size_t ReorderWindowOf(int AJobs)
{
    return std::max<std::size_t>(64, 4 * static_cast<std::size_t>(AJobs));
}

int RunQueryBatch(const TCliOptions& AOptions, const std::atomic<bool>& AStop)
{
    const TSurveyOptions& survey = AOptions.Survey;
    if (!survey.FromFiles.empty()) {
        return RunFromFiles(AOptions);
    }
    TErrorLog log;
    if (AOptions.Verbose && !AOptions.CookieText.empty()) {
        TIdCookieManager check;
        for (const TIdCookieFileProblem& problem : check.LoadCookieText(AOptions.CookieText)) {
            log.WriteLine("hostrix-cli: --cookie: " + AOptions.CookieFile + " line " +
                          std::to_string(problem.Line) + " skipped: " + problem.Reason);
        }
    }

    const bool tallied = AOptions.Summary || !AOptions.ReportFile.empty();
    TSurveyAccumulator tally(std::time(nullptr));
    std::optional<TSurveyComparer> comparer;
    if (!survey.CompareFile.empty()) {
        comparer.emplace();
        if (const std::string problem = comparer->Load(survey.CompareFile); !problem.empty()) {
            log.WriteLine("hostrix-cli: --compare: " + problem);
            return 2;
        }
    }
    const auto feed = [&](const TSurveyHost& AHost) {
        if (tallied) {
            tally.Add(AHost);
        }
        if (comparer) {
            comparer->Add(AHost);
        }
    };
    // The hosts of an earlier, interrupted run are counted as done.
    TFingerprintSet done;
    if (survey.Resume) {
        if (const std::string problem = ReadResumeFile(survey.OutputFile, done, feed);
            !problem.empty()) {
            log.WriteLine("hostrix-cli: --resume: " + problem);
            return 2;
        }
    }
    TResultSink sink;
    if (const std::string problem = sink.Open(survey.OutputFile, survey.Resume); !problem.empty()) {
        log.WriteLine("hostrix-cli: -o: " + problem);
        return 2;
    }
    std::unique_ptr<THostSource> source;
    try {
        source = OpenHostSource(AOptions, survey.Resume ? &done : nullptr);
    } catch (const ECliUsage& e) {
        log.WriteLine("hostrix-cli: " + e.Message());
        return 2;
    }
    if (survey.Csv) {
        sink.Write(SurveyCsvHeader());
    }

    std::optional<TRateLimiter> limiter;
    if (survey.Rate > 0) {
        limiter.emplace(survey.Rate);
    }
    const TRetryPolicy retries(survey.Retries);
    // Set by a failed write: no further query starts, as after a signal.
    std::atomic<bool> halted{false};
    std::atomic<bool> stop{false};
    const auto stopped = [&] { return AStop.load() || halted.load(); };

    std::mutex lock;    // the window and the counts below
    std::mutex reading; // the host list, read by one worker at a time
    std::condition_variable changed;
    const std::size_t window = ReorderWindowOf(AOptions.Jobs);
    // From host number `printed` on: its result, or that it was not asked (stopped first).
    struct TSlot
    {
        std::optional<TQueryResult> Result;
        bool Skipped = false;
        bool Written = false; // written ahead of a slower host before it, once stopped
    };
    std::deque<TSlot> results;
    std::deque<std::string> hosts;
    std::uint64_t taken = 0;   // hosts given to workers
    std::uint64_t printed = 0; // results written
    bool listEnded = false;
    std::size_t running = 0;  // workers that still run
    std::size_t inFlight = 0; // hosts taken whose result is not in yet
    const std::size_t workers = static_cast<std::size_t>(AOptions.Jobs);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    std::vector<std::string> jars; // each worker's cookies at its end, for -c
    bool jarFailed = false;

    bool workerFailed = false;  // a worker could not be set up
    std::function<void()> work; // serve() below, its failure caught
    const auto serve = [&] {
        TQueryWorker worker(AOptions, log);
        if (limiter) {
            // Probes are queries to their host too.
            worker.SetBeforeProbe([&] { limiter->Acquire(stop); });
        }
        TIdFinally keepCookies([&] {
            if (AOptions.CookieJar.empty()) {
                return;
            }
            std::string text;
            try {
                text = worker.CookieFileText();
            } catch (const EIdException& e) {
                // Without the local time offset no expiry can be judged; this worker's
                // cookies are not written rather than written wrong.
                log.WriteLine("hostrix-cli: --cookie-jar: " + e.Message());
                const std::lock_guard<std::mutex> guard(lock);
                jarFailed = true;
                return;
            }
            const std::lock_guard<std::mutex> guard(lock);
            jars.push_back(std::move(text));
        });
        std::string host;
        for (;;) {
            std::uint64_t number;
            {
                std::unique_lock<std::mutex> guard(lock);
                // A full window: the hosts behind a slow one wait until it is written.
                changed.wait(guard,
                             [&] { return stopped() || listEnded || taken - printed < window; });
                if (stopped() || listEnded) {
                    break;
                }
            }
            {
                const std::lock_guard<std::mutex> order(reading);
                const bool more = source->Next(host);
                const std::lock_guard<std::mutex> guard(lock);
                if (!more) {
                    listEnded = true;
                    changed.notify_all();
                    break;
                }
                number = taken++;
                results.emplace_back();
                hosts.push_back(host);
                // Workers start as the list needs them: a short list with many --jobs starts
                // few, a long one all of them soon.
                if (++inFlight == threads.size() && threads.size() < workers) {
                    ++running;
                    threads.emplace_back(work);
                }
            }
            std::optional<TQueryResult> asked;
            for (int attempt = 1;; ++attempt) {
                if (limiter && !limiter->Acquire(stop)) {
                    break; // stopped while it waited: this host was not asked (again)
                }
                TQueryResult& result = asked.emplace();
                result = worker.Run(host);
                const TQueryFailure failure{result.Outcome.ErrorClass,
                                            SocketErrorOf(result.Outcome.ErrorMessage),
                                            !result.Hops.empty()};
                if (retries.Retries() > 0) {
                    result.Attempts = attempt;
                }
                if (result.Outcome.ErrorClass.empty() || !retries.ShouldRetry(failure, attempt) ||
                    stopped()) {
                    break;
                }
                PauseUnlessStopped(retries.PauseAfter(attempt), stop);
                if (stop.load()) {
                    break;
                }
            }
            const std::lock_guard<std::mutex> guard(lock);
            --inFlight;
            TSlot& slot = results[number - printed];
            slot.Skipped = !asked.has_value();
            slot.Result = std::move(asked);
            changed.notify_all();
        }
    };
    // A query catches what it raises; what is left is a worker that could not be set up,
    // whose hosts the other workers take.
    work = [&] {
        try {
            serve();
        } catch (const std::exception& e) {
            log.WriteLine(std::string("hostrix-cli: ") + e.what());
            const std::lock_guard<std::mutex> guard(lock);
            workerFailed = true;
        }
        const std::lock_guard<std::mutex> guard(lock);
        --running;
        changed.notify_all();
    };

    {
        const std::lock_guard<std::mutex> first(lock);
        running = 1;
        threads.emplace_back(work);
    }

    const bool progress = !AOptions.File.empty() && ::isatty(STDERR_FILENO) == 1;
    const Clock::time_point start = Clock::now();
    Clock::time_point shown = start - std::chrono::seconds(1);
    bool anyError = false;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        std::string output;
        std::size_t lines = 0;
        const auto write = [&](const std::string& AHost, const TQueryResult& AResult) {
            anyError = anyError || !AResult.Outcome.ServerFound;
            if (AOptions.Json) {
                output += FormatQueryJson(AHost, AResult);
            } else if (survey.Csv) {
                output += SurveyCsvRow(SurveyHostOf(AHost, AResult));
            } else {
                output += FormatQueryText(AResult, AOptions.Chain);
            }
            if (tallied || comparer) {
                feed(SurveyHostOf(AHost, AResult));
            }
            ++lines;
        };
        while (!results.empty() &&
               (results.front().Result || results.front().Skipped || results.front().Written)) {
            // A host not asked (stopped first) leaves no line: a resumed run asks it.
            if (results.front().Result && !results.front().Written) {
                write(hosts.front(), *results.front().Result);
            }
            results.pop_front();
            hosts.pop_front();
            ++printed;
        }
        // Once stopped, what is done is not held back behind a host that may never answer:
        // it is written at once, in input order, and the queries still in flight follow as
        // they end.
        if (stopped()) {
            for (std::size_t i = 0; i < results.size(); ++i) {
                if (results[i].Result && !results[i].Written) {
                    write(hosts[i], *results[i].Result);
                    results[i].Written = true;
                    results[i].Result.reset();
                }
            }
        }
        if (lines > 0) {
            changed.notify_all();
        }
        // Workers finish what they took, so once none runs, everything taken is written.
        const bool finished = running == 0;
        const std::uint64_t done = printed;
        guard.unlock();
        if (!output.empty() && !sink.Write(output)) {
            halted = true;
            stop = true;
        }
        stop = stop.load() || AStop.load();
        // Redrawn at most ten times a second.
        if (progress && (finished || Clock::now() - shown >= std::chrono::milliseconds(100))) {
            shown = Clock::now();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            char line[96];
            std::snprintf(line, sizeof line, "%llu done, %.1f queries/s",
                          static_cast<unsigned long long>(done),
                          seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
            log.ShowProgress(finished ? "" : line);
        }
        guard.lock();
        if (finished) {
            break;
        }
        if (stopped()) {
            changed.notify_all();
        }
        changed.wait_for(guard, std::chrono::milliseconds(100));
    }
    guard.unlock();
    for (std::thread& thread : threads) {
        thread.join();
    }
    const bool wasStopped = AStop.load();
    if (!sink.Close() || halted.load()) {
        log.WriteLine("hostrix-cli: " + sink.Problem());
    }
    if (survey.HostsFromStdin && source->Listed() == 0 && !wasStopped) {
        log.WriteLine("hostrix-cli: no HOST given (see hostrix-cli --help)");
        return 2;
    }
    if (!AOptions.CookieJar.empty()) {
        // The union of the workers' stores; a cookie that two workers hold comes from the
        // one that ended last.
        TIdCookieManager jar;
        for (const std::string& text : jars) {
            jar.LoadCookieText(text);
        }
        try {
            jar.SaveCookieFile(AOptions.CookieJar);
        } catch (const EIdException& e) {
            log.WriteLine("hostrix-cli: --cookie-jar: " + e.Message());
            jarFailed = true;
        }
    }
    bool surveyWritten = true;
    if (tallied) {
        // A stopped survey still tells how many hosts its list held (a file is read to its
        // end; a pipe could run on forever).
        std::string rest;
        if ((wasStopped || halted.load()) && AOptions.File != "-") {
            while (source->Next(rest)) {
            }
        }
        TSurveyChanges changes;
        if (comparer) {
            if (const std::string why = comparer->Finish(changes); !why.empty()) {
                log.WriteLine("hostrix-cli: --compare: " + why);
            }
        }
        surveyWritten =
            WriteSurveyOutputs(AOptions, tally, static_cast<std::size_t>(source->Listed()),
                               comparer ? &changes : nullptr);
    }
    // The summary goes to standard output too.
    bool summaryFailed = false;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        log.WriteLine(std::string("hostrix-cli: cannot write standard output: ") +
                      std::strerror(errno != 0 ? errno : EIO));
        summaryFailed = true;
    }
    if (wasStopped) {
        return ExitStopped;
    }
    if (halted.load() || !sink.Problem().empty() || summaryFailed) {
        return ExitOutputFailed;
    }
    if (!surveyWritten) {
        return ExitReportFailed;
    }
    if (!source->Problem().empty()) {
        log.WriteLine("hostrix-cli: --file: " + source->Problem());
        return 2;
    }
    // Workers that could not be set up may have left hosts of the list unasked.
    const bool incomplete = workerFailed && !listEnded;
    if (survey.SurveyExit) {
        return jarFailed || incomplete ? 1 : 0;
    }
    return anyError || jarFailed || workerFailed ? 1 : 0;
}

} // namespace hostrix
