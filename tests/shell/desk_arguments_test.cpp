// The desk's command line: a word first is a command, unknown ones are
// refused before anything starts, and no option reaches Qt's own parsing.
#include "desk/shell/desk_arguments.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Action = desk::DeskArguments::Action;

// Takes the words by value and prepends a program name, so each case reads as argv without its
// argv[0].
desk::DeskArguments parse(std::vector<const char*> words)
{
    words.insert(words.begin(), "Quillan");
    return desk::parse_desk_arguments(static_cast<int>(words.size()), words.data());
}

TEST(DeskArgumentsTest, CommandsOptionsAndRefusals)
{
    struct Case {
        std::vector<const char*> words;
        Action action;
        std::string errorHas;  // for refusals
    };
    // Refusals cover unknown commands and options, options missing a value (also when written as
    // --data-dir= with nothing after it), and a command placed after an option; Qt's own -platform
    // and -style are refused like any other unknown option.
    const Case cases[] = {
        {{}, Action::open_window, ""},
        {{"run", "--platform", "pdd"}, Action::run_command, ""},
        {{"sync", "--team-db", "postgresql://h/db"}, Action::run_command, ""},
        {{"--team-db"}, Action::refuse, "--team-db needs a value"},
        {{"watch", "list"}, Action::run_command, ""},
        {{"schedule"}, Action::refuse, "unknown command \"schedule\""},
        {{"foo", "--sandbox"}, Action::refuse, "the commands are: run"},
        {{"account", "add", "--platform", "pdd", "x"}, Action::run_command, ""},
        {{"--help"}, Action::show_help, ""},
        {{"--sandbox", "-h"}, Action::show_help, ""},
        {{"--platform", "pdd"}, Action::refuse, "unknown option \"--platform\""},
        {{"-platform", "offscreen"}, Action::refuse, "unknown option \"-platform\""},
        {{"-style", "fusion"}, Action::refuse, "unknown option \"-style\""},
        {{"--data-dir"}, Action::refuse, "--data-dir needs a value"},
        {{"--data-dir="}, Action::refuse, "--data-dir needs a value"},
        {{"--sandbox", "run"}, Action::refuse, "a command comes first"},
        // Never opens a port, never refused: a launcher may still pass it.
        {{"--remote-debugging-port=9222", "-remote-allow-origins=*", "--remote-debugging-pipe"},
         Action::open_window,
         ""},
    };
    for (const Case& c : cases) {
        const desk::DeskArguments args = parse(c.words);
        std::string line;
        // Joins the words, each followed by a space, for the trace printed on failure.
        for (const char* w : c.words)
            line += std::string(w) + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(args.action, c.action);
        // Only cases with an expected fragment check the error text; the others check the action
        // alone.
        if (!c.errorHas.empty())
            EXPECT_NE(args.error.find(c.errorHas), std::string::npos) << args.error;
    }
}

TEST(DeskArgumentsTest, TheDesksOwnOptionsAreRead)
{
    const auto args = parse({"--data-dir", "/tmp/d", "--sandbox-catalogue=/tmp/c", "--dev-open-devtools-port",
                             "--remote-debugging-port=1"});
    EXPECT_EQ(args.action, Action::open_window);
    EXPECT_EQ(args.dataDir, "/tmp/d");
    EXPECT_EQ(args.sandboxCatalogue, "/tmp/c");
    // No --sandbox is given here, so sandbox is set by --sandbox-catalogue;
    // --remote-debugging-port=1 is accepted and the window still opens.
    EXPECT_TRUE(args.sandbox);
    EXPECT_TRUE(args.openDevToolsPort);
    // Both spellings work: a value after = or as the next word.
    EXPECT_EQ(parse({"--data-dir=/x", "--sandbox"}).dataDir, "/x");
    EXPECT_EQ(parse({"--team-db=postgresql://h/db"}).teamDb, "postgresql://h/db");
}

TEST(DeskArgumentsTest, HelpListsEveryCommandAndOption)
{
    const std::string help = desk::desk_help_text();
    for (const auto& command : desk::desk_commands())
        EXPECT_NE(help.find("  " + std::string(command.name) + " "), std::string::npos) << command.name;
    for (const char* option :
         {"--data-dir", "--team-db", "--sandbox", "--sandbox-catalogue", "--dev-open-devtools-port", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

#ifdef TARNWICK_QUILLAN_PROGRAM
struct Outcome {
    // Stays -1 when the pipe could not be opened.
    int exitCode = -1;
    std::string output;
};

// The program as a cron line on a machine with no display starts it.
Outcome runQuillan(const std::string& arguments)
{
    // Unsetting the display variables mimics a machine with no display; timeout caps a hung run at
    // 120 seconds, and 2>&1 collects stderr along with stdout.
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 120 '") +
                                TARNWICK_QUILLAN_PROGRAM + "' " + arguments + " 2>&1";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 4096> buffer{};
    // Reads in 4096-byte chunks until fread returns 0.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A normal exit gives its own code; a run killed by a signal gives 128 plus the signal number,
    // as shells report it.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

TEST(DeskArgumentsTest, TheProgramAnswersWithoutStartingAWindow)
{
    struct Case {
        std::string arguments;
        int exitCode;
        std::string outputHas;
    };
    // Refusals must exit with 2 and help with 0.
    const Case cases[] = {
        {"schedule", 2, "unknown command \"schedule\""},
        {"watch", 2, "give a command: add, list, remove or run-due"},
        {"foo bar", 2, "the commands are: run"},
        {"account frobnicate", 2, "unknown account command \"frobnicate\""},  // the account command answers
        {"--platform pdd", 2, "unknown option \"--platform\""},
        {"-platform offscreen", 2, "unknown option \"-platform\""},
        {"-style fusion", 2, "unknown option \"-style\""},
        {"--help", 0, "Commands:"},
        {"run --platform pdd", 2, "--shop or --keyword is required"},  // the run's parser answers, not Qt's
        {"sync --platform pdd", 2, "unknown argument \"--platform\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = runQuillan(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
        EXPECT_NE(outcome.output.find(c.outputHas), std::string::npos) << outcome.output;
        // Any mention of Qt's platform plugin would mean the program reached Qt's platform startup
        // instead of answering first.
        EXPECT_EQ(outcome.output.find("Qt platform plugin"), std::string::npos) << outcome.output;
    }
}
#endif

}  // namespace
