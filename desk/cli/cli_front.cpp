/*
 * Shared steps of every command front: argument decoding, the help and refusal replies with their
 * exit codes, and stop signals. The signal handler only records the first signal in a flag, which
 * commands poll through stop_signal between their own steps.
 */
#include "desk/cli/cli_front.h"

#include <csignal>
#include <cstdio>
#ifndef _WIN32
#include <signal.h>
#endif

#include "desk/cli/exit_codes.h"

namespace desk::cli {

namespace {

// Written only by the handler and read by the polling functions; sig_atomic_t keeps each access
// whole even when a signal lands mid-read.
volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal)
{
    // Only the first signal is kept, so a SIGTERM after a SIGINT still ends with the SIGINT code.
    if (g_signal == 0)
        g_signal = signal;
}

}  // namespace

QStringList command_arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int answer_help(const std::string& usage)
{
    std::fputs(usage.c_str(), stdout);
    return exit_finished;
}

int refuse_arguments(const char* command, const std::string& error, const std::string& usage)
{
    std::fprintf(stderr, "Quillan %s: %s\n\n%s", command, error.c_str(), usage.c_str());
    return exit_bad_arguments;
}

void install_stop_signals()
{
#ifdef _WIN32
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#else
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls cut by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int stop_signal() { return g_signal; }

// Anything but SIGINT, no signal included, maps to exit_terminated, so callers ask stop_signal
// first.
int stop_signal_exit_code() { return g_signal == SIGINT ? exit_interrupted : exit_terminated; }

}  // namespace desk::cli
