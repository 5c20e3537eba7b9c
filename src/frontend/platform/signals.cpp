#include "frontend/platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <iterator>

#include "frontend/platform/removal_list.h"

namespace zarvo::platform {

namespace {

// The signals whose default action ends the process and that come from outside, at any moment:
// each removes the run's temporary files first, then ends the process as it would have. Left
// alone: KILL and STOP, which cannot be caught, and the faults a bad instruction raises (SEGV,
// BUS, FPE, ILL, TRAP, SYS), after which nothing in the process can be trusted. PIPE and XFSZ are
// ignored instead, so that a write to a closed pipe or beyond the file size limit fails with an
// error the run sees: it reports the one and, once it has cleaned up, ends by SIGPIPE for the
// other.
// clang-format off
constexpr int ending_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// clang-format on
constexpr int write_failure_signals[] = {SIGPIPE, SIGXFSZ};

void add_ending_signals(sigset_t& set) {
    for (const int signal : ending_signals) sigaddset(&set, signal);
    // The real-time signals end the process too; their range is known only at run time.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
}

// Whether SIGPIPE had its default action when the run started. The dispositions are the
// process's, and so is this.
bool closed_pipe_may_end_process = false;

extern "C" void remove_listed_and_resignal(int signal) {
    remove_listed_files();
    // The handler was reset to the default action on entry; raised again, the signal ends the
    // process once this handler returns, and the parent sees it end by that signal.
    ::raise(signal);
}

}  // namespace

void take_over_signals() {
    sigset_t ending;
    sigemptyset(&ending);
    add_ending_signals(ending);
    for (int signal = 1; signal < NSIG; ++signal) {
        const bool ignore = std::find(std::begin(write_failure_signals), std::end(write_failure_signals), signal) !=
                            std::end(write_failure_signals);
        if (!ignore && sigismember(&ending, signal) != 1) continue;
        struct sigaction previous {};
        // Only the default action is replaced: a signal ignored when the process started (as
        // under nohup) stays ignored, and a handler someone else installed stays theirs.
        if (::sigaction(signal, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
            previous.sa_handler != SIG_DFL) {
            continue;
        }
        if (signal == SIGPIPE) closed_pipe_may_end_process = true;
        struct sigaction action {};
        action.sa_handler = ignore ? SIG_IGN : remove_listed_and_resignal;
        action.sa_flags = ignore ? 0 : SA_RESETHAND;
        action.sa_mask = ending;
        ::sigaction(signal, &action, nullptr);
    }
}

void end_as_by_closed_pipe() {
    if (!closed_pipe_may_end_process) return;
    remove_listed_files();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    ::raise(SIGPIPE);
}

EndingSignalsBlocked::EndingSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    add_ending_signals(blocked);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

EndingSignalsBlocked::~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace zarvo::platform
