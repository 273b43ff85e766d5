/*
 * Implements `Quillan watch`. watch_main parses the command, takes the data directory lock, and
 * then adds, lists or removes watches in the store, or hands run-due to WatchRunner. WatchRunner
 * picks the due watches and runs each one as a child `Quillan run` process. While the child runs,
 * the runner closes the store and releases the lock, and it takes both back afterwards. It reads
 * the child's stdout for the run summary, links the run named there to the watch, works out the
 * alerts the run calls for and posts them through an AlertSender whose claim hook records sent
 * alerts in the store. After the last watch it waits for the sender to go idle and pushes the
 * leftover outbox rows to the team database.
 */
#include "desk/cli/cli_watch.h"

#include <QCoreApplication>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desk/app/desk_startup.h"
#include "desk/core/data_dir.h"
#include "desk/app/desk_team.h"
#include "desk/cli/cli_sync.h"
#include "desk/cli/cli_front.h"
#include "desk/cli/exit_codes.h"
#include "desk/cli/run_summary.h"
#include "desk/cli/watch_options.h"
#include "desk/core/accounts.h"
#include "desk/core/data_lock.h"
#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/store/store.h"
#include "desk/watch/alert_sender.h"
#include "desk/watch/watch_runs.h"

namespace desk::cli {

namespace {

namespace fs = std::filesystem;

// The bytes are written as they are and flushed at once, so these lines stay in order with the
// child's forwarded stderr and are not held in a buffer.
void printOut(const std::string& utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printErr(const std::string& utf8)
{
    const std::string line = "Quillan watch: " + utf8 + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Wall-clock milliseconds since the epoch. It stamps createdAt and alert claims, and divided by
// 1000 it gives the seconds used for due checks.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2026-12-14 09:30" in Beijing time, as the schedules read.
std::string clockText(std::int64_t seconds)
{
    // Eight hours are added and the result is formatted as UTC, so the text uses that fixed offset
    // with no daylight rule. For example, 0 seconds gives "1970-01-01 08:00".
    const std::time_t t = static_cast<std::time_t>(seconds + 8 * 3600);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

// The watch stores its platform as an int; this casts it back to the enum.
Platform platformOf(const WatchRecord& w) { return static_cast<Platform>(w.platform); }

// The data directory's store, or why it cannot be used.
struct OpenStore {
    std::unique_ptr<Store> store;
    std::string problem;
};
// The store file is dataDir/Store::file_name. An empty detail is replaced by a general reason, so
// the message never ends in a bare colon.
OpenStore openStore(const DeskState& desk)
{
    Store::Opened opened = Store::open((fs::path(desk.dataDir) / Store::file_name).string());
    if (opened.store)
        return {std::move(opened.store), {}};
    std::string why = opened.detail.empty() ? std::string("the store cannot be used") : opened.detail;
    return {nullptr, "cannot open " + (fs::path(desk.dataDir) / Store::file_name).string() + ": " + why};
}

// Builds one line per watch for `list`. Pages, delay and account are left out when zero or empty,
// and repeat only shows when it is not 60 minutes; for example, pages 3 with repeat 30 adds
// "pages=3" and "repeat=30m". A paused watch shows no next time.
std::string describeWatch(Store& store, const WatchRecord& w)
{
    std::string line = std::to_string(w.id) + "  " + platform_name(platformOf(w)) +
                       (w.kind == RunKind::Shop ? " shop " : " keyword ") + w.target;
    if (w.pages)
        line += "  pages=" + std::to_string(w.pages);
    if (w.delayMs)
        line += "  delay=" + std::to_string(w.delayMs);
    if (!w.account.empty())
        line += "  account=" + w.account;
    if (auto schedule = watch::fromStored(w.schedule))
        line += "  " + watch::describe(*schedule);
    else
        line += "  schedule unreadable";
    std::string rules, channels;
    for (const auto& rule : w.rules)
        rules += (rules.empty() ? "" : ",") + rule;
    for (const auto& channel : watch::watchChannels(w))
        channels += (channels.empty() ? "" : ",") + watch::describe(channel);
    line += "  alert=" + (rules.empty() ? std::string("-") : rules);
    line += "  notify=" + (channels.empty() ? std::string("-") : channels);
    if (w.repeatMinutes != 60)
        line += "  repeat=" + std::to_string(w.repeatMinutes) + "m";
    if (w.paused)
        line += "  paused";
    else if (auto due = watch::watchNextDue(w))
        line += "  next=" + clockText(*due);
    std::string last = "-";
    if (w.lastRun) {
        // last names the stored run only while it can still be read. A missing run or a read error
        // leaves "-". A watch with a start time but no run id shows "no run kept".
        if (auto run = store.run(w.lastRun); run && *run)
            last = "run " + std::to_string((*run)->id) + " " + run_end_name((*run)->end);
    } else if (w.lastStartedAt) {
        last = "no run kept";
    }
    return line + "  last=" + last;
}

// SIGINT or SIGTERM to run-due: handed to the run going, which ends as
// `Quillan run` ends on it; no further watch starts.

class WatchRunner {
public:
    // folders_ is computed once so that relock retakes exactly the set of folders that watch_main
    // locked. Posting failures only print a line and never stop the loop over watches.
    WatchRunner(const WatchCommand& command, DeskState& desk, DataDirLock& lock)
        : c_(command),
          desk_(desk),
          lock_(lock),
          folders_(data_lock_folders(desk.runDir, desk.dataDir)),
          sender_(senderSettings(), [this](const watch::Alert& alert, const std::string& channel,
                                           const std::string& why) { failedPost(alert, channel, why); })
    {}

    int runDue();

private:
    watch::AlertSender::Settings senderSettings()
    {
        watch::AlertSender::Settings s;
        // The same alert of a watch is not sent again within the window,
        // across runs of this command too: the store keeps what was sent.
        s.claim = [this](long long watchId, const std::string& fingerprint, std::chrono::seconds window) {
            // While the store is closed (during a child run or after pushToTeam), every alert is
            // let through. A claim that cannot be read also lets the alert through, so a store
            // error leads to sending rather than silence.
            if (!store_)
                return true;
            const auto windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(window).count();
            auto claimed = store_->claimAlert(watchId, fingerprint, nowMs(), windowMs);
            return !claimed || *claimed;
        };
        return s;
    }
    void failedPost(const watch::Alert& alert, const std::string& channel, const std::string& why)
    {
        printErr("watch " + std::to_string(alert.watch) + ": the " + watch::eventName(alert.event) +
                 " alert was not delivered to " + channel + ": " + why);
    }
    // Runs one watch as `Quillan run`, the lock given up meanwhile; returns its exit code.
    int runOne(const WatchRecord& w);
    bool relock();
    // The runs' rows left in the outbox go to the team database, if one is set.
    void pushToTeam();

    const WatchCommand& c_;
    DeskState& desk_;
    DataDirLock& lock_;
    std::vector<std::string> folders_;
    std::unique_ptr<Store> store_;
    watch::AlertSender sender_;
};

bool WatchRunner::relock()
{
    // The run gave the data directory back as it ended; a desk started in
    // between may hold it for a while.
    const auto locked = lock_.attemptFor(folders_, "watch", 120000);
    if (!locked)
        printErr("cannot lock the data directory: " + locked.error());
    else if (*locked == DataDirLock::Attempt::Busy)
        printErr(lock_.busyText());
    // This is true only with the lock held. An error, or a directory still busy after the wait,
    // both give false.
    return locked && *locked == DataDirLock::Attempt::Held;
}

int WatchRunner::runOne(const WatchRecord& w)
{
    const Platform platform = platformOf(w);

    // Pages, delay and account are passed only when the watch sets them; otherwise the run uses
    // its own defaults.
    QStringList args{"run", "--platform", platform_name(platform), w.kind == RunKind::Shop ? "--shop" : "--keyword",
                     QString::fromStdString(w.target)};
    if (w.pages)
        args << "--pages" << QString::number(w.pages);
    if (w.delayMs)
        args << "--delay" << QString::number(w.delayMs);
    if (!w.account.empty())
        args << "--account" << QString::fromStdString(w.account);
    // Each watch writes to its own file under dataDir/watches; for example, watch 12 writes
    // watches/watch-12.csv. An error creating the folder is ignored here.
    const fs::path out = fs::path(desk_.dataDir) / "watches" / ("watch-" + std::to_string(w.id) + ".csv");
    std::error_code ec;
    fs::create_directories(out.parent_path(), ec);
    // --wait-lock lets the child wait for the lock this process is about to release, in case a
    // desk takes it first.
    args << "--out" << QString::fromStdString(out.string()) << "--data-dir" << QString::fromStdString(desk_.dataDir)
         << "--wait-lock"
         << "120";
    if (c_.sandbox)
        args << "--sandbox";
    if (!c_.sandboxCatalogue.empty())
        args << "--sandbox-catalogue" << QString::fromStdString(c_.sandboxCatalogue);
    if (!c_.teamDb.empty())
        args << "--team-db" << QString::fromStdString(c_.teamDb);

    printOut("watch " + std::to_string(w.id) + ": " + platform_name(platform) +
             (w.kind == RunKind::Shop ? " shop " : " keyword ") + w.target);
    const std::int64_t startedMs = nowMs();
    // The order matters: the store is closed and the lock released before the child starts,
    // because the child takes the same lock and store. With store_ null, the claim hook also lets
    // every alert through until the store is reopened.
    store_.reset();
    lock_.release();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // The run ends with this program, however it ends (killed outright too).
    const pid_t parent = ::getpid();
    child.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)  // it went before the line above
            ::_exit(exit_terminated);
    });
#endif
    std::optional<RunSummary> summary;
    std::string pending;
    int code = exit_failed;
    std::optional<std::chrono::steady_clock::time_point> forwarded;
    bool started = false;
    // If a stop signal came before start, the launch is skipped. The started check below then
    // fails, and the signal branch picks the exit code.
    if (!stop_signal())
        child.start(QString::fromStdString(program_path()), args);
    if (!stop_signal() && child.waitForStarted(30000)) {
        started = true;
        // stdout gathers in pending until a newline, so a line split across reads is never parsed
        // in halves. The last line that parses as a summary wins.
        auto readLines = [&] {
            pending += child.readAllStandardOutput().toStdString();
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (auto read = parse_run_summary(line))
                    summary = read;
                printOut(line);
            }
        };
        // Polls every 500 ms, so output is echoed as it comes and the stop signal is checked
        // between waits.
        while (!child.waitForFinished(500)) {
            readLines();
            // The signal is forwarded only once. If the child is still running 60 seconds later,
            // it is killed.
            if (stop_signal() && !forwarded) {
                // The run ends as it does on the signal: its file written, its end kept.
#ifdef Q_OS_UNIX
                if (const qint64 pid = child.processId(); pid > 0)
                    ::kill(static_cast<pid_t>(pid), stop_signal());
#else
                child.kill();  // no signal to hand on
#endif
                forwarded = std::chrono::steady_clock::now();
            } else if (forwarded && std::chrono::steady_clock::now() - *forwarded > std::chrono::seconds(60)) {
                printErr("watch " + std::to_string(w.id) + ": the run did not end on the signal; killed");
                child.kill();
            }
        }
        readLines();
        // After a crash or kill, code stays exit_failed; the child's exit code is used only after
        // a normal exit.
        if (child.exitStatus() == QProcess::NormalExit)
            code = child.exitCode();
    } else if (stop_signal()) {
        code = stop_signal_exit_code();
    } else {
        printErr("watch " + std::to_string(w.id) +
                 ": the run could not be started: " + child.errorString().toStdString());
    }
    // The run's own word, when its closing line is whole and says the code it ended with.
    if (summary && summary->exit != code) {
        printErr("watch " + std::to_string(w.id) + ": the run ended with " + std::to_string(code) +
                 " but its summary says " + std::to_string(summary->exit));
        summary.reset();
    }
    // The outcome text comes from the summary when it agrees with the exit code. Otherwise it
    // comes from the code alone: 0 gives "finished" and anything else gives "failed".
    const std::string outcome = summary ? summary->outcome : code == exit_finished ? "finished" : "failed";

    // A run that finished but whose lock cannot be taken back reports exit_data_dir_busy, while a
    // failed run keeps its own code. store_ stays null, so runDue stops after this watch.
    if (!relock())
        return code == exit_finished ? exit_data_dir_busy : code;
    if (!started && stop_signal())
        return code;  // stopped before its run began: the watch stays as it was
    auto opened = openStore(desk_);
    if (!opened.store) {
        printErr(opened.problem);
        // The store cannot be reopened, so store_ stays null and runDue stops after this watch; a
        // finished run is reported as exit_failed.
        return code == exit_finished ? exit_failed : code;
    }
    store_ = std::move(opened.store);

    // The run it made, by the id its summary gave.
    watch::WatchRun done{std::nullopt, outcome};
    // The summary's run id is checked against the watch's platform and kind before it is linked,
    // so a wrong id never marks another kind of run as this watch's.
    if (summary && summary->runId) {
        auto run = store_->run(summary->runId);
        if (!run)
            printErr("watch " + std::to_string(w.id) + ": cannot read run " + std::to_string(summary->runId) + ": " +
                     run.error());
        else if (!*run || (*run)->platform != w.platform || (*run)->kind != w.kind)
            printErr("watch " + std::to_string(w.id) + ": the store has no run " + std::to_string(summary->runId) +
                     " of this watch's platform and kind");
        else
            done.run = **run;
    }
    // When no run was found, the watch is still marked started, with run id 0 and the time taken
    // before launch. The results of both store writes are ignored.
    if (done.run)
        (void)store_->runOfWatch(done.run->id, w.id);
    (void)store_->watchStarted(w.id, done.run ? done.run->id : 0, done.run ? done.run->startedAt : startedMs);
    // Stopped by the signal: nothing to tell, as when the desk is closed mid-run.
    if (stop_signal())
        return stop_signal_exit_code();

    // Alerts come from the store and from the run that was found, if any; with no run, done still
    // carries the outcome text.
    auto alerts =
        watch::alertsAfterRun(*store_, w, done, platform_name(platform), platform_info(platform).label, nowMs());
    if (!alerts) {
        printErr("watch " + std::to_string(w.id) + ": cannot read the run's changes: " + alerts.error());
        return code;
    }
    const auto channels = watch::watchChannels(w);
    for (const auto& alert : *alerts) {
        std::string line = "watch " + std::to_string(w.id) + ": alert " + watch::eventName(alert.event);
        if (alert.event == watch::Alert::Event::Changes)
            line += " (" + std::to_string(alert.changes.size()) + " changes)";
        // There are three results for each alert: no channel set, refused by the repeat window
        // (post gave false), or handed to every channel. Delivery failures come back later through
        // failedPost.
        if (channels.empty())
            line += ": no channel";
        else if (!sender_.post(alert, channels, watch::repeatWindow(w)))
            line += ": sent within " + watch::describeRepeat(w.repeatMinutes) + " already, not again";
        else
            for (const auto& channel : channels)
                line += " -> " + watch::describe(channel);
        printOut(line);
    }
    if (alerts->empty())
        printOut("watch " + std::to_string(w.id) + ": nothing to tell");
    return code;
}

int WatchRunner::runDue()
{
    auto opened = openStore(desk_);
    if (!opened.store) {
        printErr(opened.problem);
        return exit_failed;
    }
    store_ = std::move(opened.store);
    auto all = store_->watches();
    if (!all) {
        printErr("cannot read the watches: " + all.error());
        return exit_failed;
    }
    // Due checks work in seconds. --all takes every watch, whatever watchDue would say.
    const std::int64_t now = nowMs() / 1000;
    std::vector<long long> due;
    // Only ids are kept because each run can change the store; each watch is read again just
    // before it runs.
    for (const auto& w : *all)
        if (c_.all || watch::watchDue(w, now))
            due.push_back(w.id);
    if (due.empty()) {
        printOut("no watch is due");
        return exit_finished;
    }

    // The exit code is the first non-zero code among the runs; for example, codes 0, 4 and 1 give
    // 4. Later failures appear only in the log.
    int first = exit_finished;
    for (long long id : due) {
        if (stop_signal())
            break;
        // Read again: the watch may have gone or changed while a run went.
        auto w = store_->watch(id);
        if (!w || !*w)
            continue;
        const int code = runOne(**w);
        if (first == exit_finished && code != exit_finished)
            first = code;
        if (!store_)
            break;  // the data directory or its store was lost
    }
    // Every alert is tried to the end before the program ends.
    sender_.waitIdle();
    pushToTeam();
    // A stop signal replaces the collected code.
    return stop_signal() ? stop_signal_exit_code() : first;
}

void WatchRunner::pushToTeam()
{
    // Each run pushed at its end; what it left (and the watch marks on
    // its run) goes now. Nothing with no team database set.
    if (!store_)
        return;
    // Moving the store out leaves store_ null, so later claims no longer check the store. The
    // shared copy keeps the store open for team_for_store.
    const std::shared_ptr<Store> store = std::move(store_);
    const DeskTeam team = team_for_store(store, desk_.dataDir, c_.teamDb);
    push_after_run(team, printOut, printErr);
}

}  // namespace

int watch_main(int argc, char** argv)
{
    const WatchCommand c = parse_watch_arguments(command_arguments(argc, argv));
    if (c.kind == WatchCommand::Kind::Help)
        return answer_help(watch_usage_text());
    if (c.kind == WatchCommand::Kind::Error)
        return refuse_arguments("watch", c.error, watch_usage_text());
    // A sandbox request is refused before the data directory is locked.
    if (c.sandbox && !sandbox_built_in()) {
        printErr("this build has no sandbox (configure with tests on)");
        return exit_bad_arguments;
    }

    static DeskState desk;
    set_desk_folders(desk, program_folder(), c.dataDir);
    // Made absolute because it is passed to each child as --data-dir and used for the store path.
    desk.dataDir = fs::absolute(desk.dataDir).string();

    // One user of the data directory at a time, as for `Quillan run`.
    static DataDirLock lock;
    const auto locked = lock.attempt(data_lock_folders(desk.runDir, desk.dataDir), "watch");
    if (!locked) {
        printErr("cannot lock the data directory: " + locked.error());
        return exit_failed;
    }
    if (*locked == DataDirLock::Attempt::Busy) {
        printErr(lock.busyText() + "; try again later");
        return exit_data_dir_busy;
    }

    // Only run-due needs Qt (for QProcess) and the stop signals, which are installed before the
    // application object is built; add, list and remove need the store alone.
    if (c.kind == WatchCommand::Kind::RunDue) {
        install_stop_signals();
        // Qt is handed the program's name only, as the desk does.
        int qtArgc = 1;
        char* qtArgv[] = {argv[0], nullptr};
        QCoreApplication app(qtArgc, qtArgv);
        WatchRunner runner(c, desk, lock);
        return runner.runDue();
    }

    auto opened = openStore(desk);
    if (!opened.store) {
        printErr(opened.problem);
        return exit_failed;
    }
    Store& store = *opened.store;
    switch (c.kind) {
    case WatchCommand::Kind::Add: {
        WatchRecord w;
        w.platform = static_cast<int>(c.target.platform);
        w.kind = c.target.shopRun ? RunKind::Shop : RunKind::Keyword;
        w.target = c.target.target;
        // Pages and delay that are not given are stored as 0, which describeWatch and runOne treat
        // as not set.
        w.pages = c.target.pages.value_or(0);
        w.delayMs = c.target.delayMs.value_or(0);
        if (!c.target.account.empty()) {
            // Kept by name, as the user gave it; an unknown one is refused now
            // rather than at every run.
            const auto book = AccountBook::load(desk.dataDir);
            if (!book) {
                printErr(book.error());
                return exit_failed;
            }
            if (const auto account = book->find(platform_name(c.target.platform), c.target.account); !account) {
                printErr("--account: " + account.error());
                return exit_bad_arguments;
            }
            w.account = c.target.account;
        }
        // The schedule, rules, channels and repeat window are stored as parsed; nothing here
        // checks them against the store.
        w.schedule = watch::toStored(c.schedule);
        w.rules = c.rules;
        w.channels = c.channels;
        w.repeatMinutes = c.repeatMinutes;
        w.createdAt = nowMs();
        auto id = store.addWatch(w);
        if (!id) {
            printErr("cannot add the watch: " + id.error());
            return exit_failed;
        }
        // On success, stdout holds only the new watch id.
        printOut(std::to_string(*id));
        return exit_finished;
    }
    case WatchCommand::Kind::List: {
        auto all = store.watches();
        if (!all) {
            printErr("cannot read the watches: " + all.error());
            return exit_failed;
        }
        if (all->empty())
            printOut("no watches");
        for (const auto& w : *all)
            printOut(describeWatch(store, w));
        return exit_finished;
    }
    case WatchCommand::Kind::Remove: {
        auto removed = store.removeWatch(c.id);
        if (!removed) {
            printErr("cannot remove the watch: " + removed.error());
            return exit_failed;
        }
        // An unknown id makes removeWatch give false. That counts as a failure (exit_failed), not
        // a quiet success.
        if (!*removed) {
            printErr("there is no watch " + std::to_string(c.id));
            return exit_failed;
        }
        printOut("removed watch " + std::to_string(c.id));
        return exit_finished;
    }
    default: break;
    }
    // Any kind not handled above ends here as a failure.
    return exit_failed;
}

}  // namespace desk::cli
