/*
 * Turns the words after `Quillan watch` into a WatchCommand. The options are first read
 * generically: each one must be in the command's own table or in the common table, takes a value
 * only as those tables say, and may be repeated only if it is alert or notify. Each command's own
 * rules are then applied. For add, the target options are passed to parse_run_arguments so that a
 * watch holds only targets a run accepts. After that, the schedule, quiet hours, alert rules,
 * channels and repeat window go through the watch parsers. Every failure returns an Error-kind
 * command whose message is one line.
 */
#include "desk/cli/watch_options.h"

#include <map>
#include <optional>
#include <set>

#include "desk/core/platform_info.h"
#include "desk/team/team_ledger.h"
#include "desk/watch/alert.h"
#include "desk/watch/alert_rules.h"
#include "desk/watch/watch_runs.h"

namespace desk::cli {

namespace {

// Every error path returns through this, with the kind set to Error and only the message filled
// in.
WatchCommand failure(std::string why)
{
    WatchCommand c;
    c.kind = WatchCommand::Kind::Error;
    c.error = std::move(why);
    return c;
}

// The options each command takes; true: it takes a value.
const std::map<std::string, bool>& commonOptions()
{
    // Options every watch command accepts on top of its own; the bool says whether the option
    // takes a value.
    static const std::map<std::string, bool> options = {
        {"data-dir", true}, {"sandbox", false}, {"sandbox-catalogue", true}};
    return options;
}

const std::map<std::string, std::map<std::string, bool>>& commandOptions()
{
    // The keys are the known commands. list and remove have empty tables, so they accept only the
    // common options.
    static const std::map<std::string, std::map<std::string, bool>> options = {
        {"add",
         {{"platform", true},
          {"shop", true},
          {"keyword", true},
          {"pages", true},
          {"delay", true},
          {"account", true},
          {"every", true},
          {"daily", true},
          {"quiet", true},
          {"alert", true},
          {"notify", true},
          {"repeat-window", true}}},
        {"list", {}},
        {"remove", {}},
        {"run-due", {{"all", false}, {"team-db", true}}},
    };
    return options;
}

// The options that may be given more than once.
bool repeatable(const std::string& name) { return name == "alert" || name == "notify"; }

}  // namespace

std::string watch_usage_text()
{
    return "Usage: Quillan watch add --platform P (--shop ID | --keyword TEXT) [--pages N] [--delay MS]\n"
           "                         [--account NAME] (--every 6h | --daily 09:30) [--quiet 23:00-07:00]\n"
           "                         [--alert RULE]... [--notify CHANNEL]... [--repeat-window MINUTES]\n"
           "       Quillan watch list\n"
           "       Quillan watch remove ID\n"
           "       Quillan watch run-due [--all] [--team-db URL]\n"
           "Each takes --data-dir DIR, --sandbox and --sandbox-catalogue DIR as `Quillan run` does.\n"
           "\n"
           "add prints the new watch's id; --account names the account its runs use (Quillan account\n"
           "list; default: the platform's current account when the run starts). run-due runs every due watch (with "
           "--all every watch, paused\n"
           "ones too) one at a time, as `Quillan run` would, and posts its alerts; it ends with 0 when every\n"
           "run finished, else with the first failing run's exit code (see Quillan run --help). Its\n"
           "--team-db URL is handed to each run, which pushes to the team database at its end, as\n"
           "`Quillan run --team-db` does; run-due pushes what is left once its runs are done.\n"
           "\n"
           "Schedules: --every 30m, 6h or 2d; --daily HH:MM (Beijing time); --quiet FROM-TO: nothing starts\n"
           "in between (a run due then starts at their end).\n"
           "Rules: price-drop=10% or price-drop=2.5 (yuan), price-rise=10% (or an amount), new, gone,\n"
           "sales-change=N. Whatever the rules, a run that needs a human (verification, login) and a run\n"
           "that did not finish (empty, short, failed, ...) are told.\n"
           "Channels: desktop (the desk's tray), webhook:URL (JSON), dingtalk:URL[#SECRET], feishu:URL,\n"
           "wecom:URL. Addresses are shown by their host only.\n"
           "--repeat-window MINUTES: the same alert of the watch is not sent again within it (default 60;\n"
           "0 sends every one; at most 10080, a week).\n"
           "\n"
           "Example:\n"
           "  Quillan watch add --platform " +
           std::string(platform_infos().front().name) +
           " --shop 688000001 --every 6h --quiet 23:00-07:00 \\\n"
           "      --alert price-drop=5% --alert gone --notify webhook:https://example.com/hook\n";
}

WatchCommand parse_watch_arguments(const QStringList& arguments)
{
    // arguments[0] is the program name, [1] must be "watch", and [2] is the command.
    if (arguments.size() < 2 || arguments[1] != "watch")
        return failure("the first argument must be \"watch\"");
    if (arguments.size() < 3)
        return failure("give a command: add, list, remove or run-due");
    const std::string command = arguments[2].toStdString();
    if (command == "--help" || command == "-h" || command == "help") {
        WatchCommand help;
        help.kind = WatchCommand::Kind::Help;
        return help;
    }
    const auto known = commandOptions().find(command);
    if (known == commandOptions().end())
        return failure("unknown watch command \"" + command + "\"; the commands are add, list, remove and run-due");

    // Options as --name VALUE or --name=VALUE; words that are no option are positional.
    std::map<std::string, std::vector<std::string>> given;
    std::vector<std::string> positional;
    // Everything from index 3 on is either an option or a positional word.
    for (int i = 3; i < arguments.size(); ++i) {
        const std::string word = arguments[i].toStdString();
        if (!word.starts_with("--")) {
            positional.push_back(word);
            continue;
        }
        // "--pages=3" gives name "pages" and value "3". With "--pages 3", the value is taken from
        // the next word further down. Giving a value with '=' to an option that takes none is an
        // error.
        std::string name = word.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // --help returns Help wherever it appears, but only once every earlier word has been read;
        // an unknown option before it still fails.
        if (name == "help") {
            WatchCommand help;
            help.kind = WatchCommand::Kind::Help;
            return help;
        }
        bool takesValue = false;
        // The command's own table is checked first, then the common one.
        if (auto it = known->second.find(name); it != known->second.end())
            takesValue = it->second;
        else if (auto common = commonOptions().find(name); common != commonOptions().end())
            takesValue = common->second;
        else
            return failure("unknown option --" + name + " for \"watch " + command + "\"");
        if (takesValue && !value) {
            if (i + 1 >= arguments.size())
                return failure("--" + name + " needs a value");
            // The next word is taken even when it starts with "--". For example, "--keyword --x"
            // gives the keyword "--x".
            value = arguments[++i].toStdString();
        } else if (!takesValue && value) {
            return failure("--" + name + " takes no value");
        }
        auto& values = given[name];
        // A repeated flag such as a second --sandbox fails here too.
        if (!values.empty() && !repeatable(name))
            return failure("--" + name + " is given more than once");
        // A flag stores "", so has() still sees it.
        values.push_back(value.value_or(""));
    }
    auto has = [&](const char* name) { return given.count(name) > 0; };
    // Returns the first value, or "" for an option not given.
    auto one = [&](const char* name) { return has(name) ? given[name].front() : std::string(); };

    WatchCommand c;
    c.dataDir = one("data-dir");
    c.sandbox = has("sandbox");
    c.sandboxCatalogue = one("sandbox-catalogue");
    // An option given with an empty value is refused. The catalogue check comes before the
    // data-dir check.
    if (has("sandbox-catalogue") && c.sandboxCatalogue.empty())
        return failure("--sandbox-catalogue is empty");
    c.sandbox = c.sandbox || has("sandbox-catalogue");  // a catalogue is served by the sandbox
    if (has("data-dir") && c.dataDir.empty())
        return failure("--data-dir is empty");

    // all and team-db appear only in run-due's table, so for list they are always unset.
    if (command == "list" || command == "run-due") {
        if (!positional.empty())
            return failure("unexpected argument \"" + positional.front() + "\"");
        c.kind = command == "list" ? WatchCommand::Kind::List : WatchCommand::Kind::RunDue;
        c.all = has("all");
        if (has("team-db")) {
            c.teamDb = one("team-db");
            // The address is checked now, so a bad one fails before any run starts.
            if (const auto address = team::parseTeamAddress(c.teamDb); !address)
                return failure("--team-db: " + address.error());
        }
        return c;
    }
    if (command == "remove") {
        if (positional.size() != 1)
            return failure(positional.empty() ? "give the id of the watch to remove (Quillan watch list shows them)"
                                              : "unexpected argument \"" + positional[1] + "\"");
        const std::string& id = positional.front();
        // At most 17 digits, so stoll cannot overflow. "0" passes this check and is then refused
        // by the "< 1" test.
        bool digits = !id.empty() && id.size() < 18;
        for (char ch : id)
            digits = digits && ch >= '0' && ch <= '9';
        if (!digits || std::stoll(id) < 1)
            return failure("the watch id must be a whole number, not \"" + id + "\"");
        c.kind = WatchCommand::Kind::Remove;
        c.id = std::stoll(id);
        return c;
    }

    // add
    if (!positional.empty())
        return failure("unexpected argument \"" + positional.front() + "\"");
    // The target is read as `Quillan run` reads it, so a watch never holds a
    // target its runs would refuse.
    QStringList run{arguments[0], "run", "--out", "watch.csv"};
    // Only these six options are copied into the run command line, each as --name VALUE after a
    // fixed --out watch.csv. The resulting options, including that output, become c.target.
    for (const char* name : {"platform", "shop", "keyword", "pages", "delay", "account"})
        if (has(name))
            run << QString("--") + name << QString::fromStdString(one(name));
    const ParsedArguments target = parse_run_arguments(run);
    // The run parser's own error message is returned unchanged.
    if (target.kind != ParsedArguments::Kind::Run)
        return failure(target.error);
    c.target = target.options;

    // The two has() calls are equal when both options are given or neither is; either way it is an
    // error.
    if (has("every") == has("daily"))
        return failure(has("every") ? "give either --every or --daily, not both"
                                    : "give when the watch runs: --every 6h or --daily 09:30");
    // The quiet window, when given, is then set on the parsed schedule.
    auto schedule = has("every") ? watch::parseEvery(one("every")) : watch::parseDaily(one("daily"));
    if (!schedule)
        return failure(schedule.error());
    c.schedule = *schedule;
    if (has("quiet")) {
        auto quiet = watch::parseQuiet(one("quiet"));
        if (!quiet)
            return failure(quiet.error());
        c.schedule.quiet = *quiet;
    }
    std::set<std::string> seen;
    for (const auto& text : given["alert"]) {
        auto rule = watch::parseAlertRule(text);
        if (!rule)
            return failure(rule.error());
        // Rules are compared and stored in their described form, so "--alert gone --alert gone"
        // keeps one rule.
        if (seen.insert(watch::describe(*rule)).second)
            c.rules.push_back(watch::describe(*rule));
    }
    // Channels are not deduplicated; each is stored in its converted form, in the order given.
    for (const auto& text : given["notify"]) {
        auto channel = watch::parseChannel(text);
        if (!channel)
            return failure(channel.error());
        c.channels.push_back(watch::toStored(*channel));
    }
    // Without --repeat-window, repeatMinutes keeps the value WatchCommand starts with.
    if (has("repeat-window")) {
        auto minutes = watch::parseRepeatMinutes(one("repeat-window"));
        if (!minutes)
            return failure(minutes.error());
        c.repeatMinutes = *minutes;
    }
    // The kind is set last, so any failure above returns Error.
    c.kind = WatchCommand::Kind::Add;
    return c;
}

}  // namespace desk::cli
