// The signals that would end the process: every one that comes from outside at any moment
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 ...) first removes the run's temporary files, then
// ends the process as it would have. Writes that fail are seen by the run rather than fatal; a
// reader of standard output that went away ends it, once it has cleaned up, by SIGPIPE.
#pragma once

#include <signal.h>

namespace zarvo::platform {

// Installs the handlers, and ignores SIGPIPE and SIGXFSZ so that a write to a closed pipe or past
// the file size limit fails with EPIPE or EFBIG, which the run sees, instead of ending the
// process at once. Only default actions are changed: a signal that was ignored when the process
// started (as under nohup) stays ignored. Calling it again changes nothing. The handler may run
// on any thread.
void take_over_signals();

// Ends the process as a write to a closed pipe does when nothing ignores SIGPIPE, for a run whose
// reader of standard output has gone, once it has cleaned up: the temporary files still listed
// are removed, and the parent sees an end by SIGPIPE (141 in a shell), as after `tar t | head`.
// Returns, doing nothing, when SIGPIPE was ignored when the process started: the caller wanted
// the error then, which the run reports.
void end_as_by_closed_pipe();

// Blocks the ending signals in this thread for its lifetime, so that the handler cannot run on
// this thread while it is listing a temporary file or taking it off the list.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked();
    ~EndingSignalsBlocked();
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace zarvo::platform
