// The signals that would end the process: every one that comes from outside at any moment
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 ...) first removes the run's temporary files, then
// ends the process as it would have. Writes that fail are reported rather than fatal.
#pragma once

#include <signal.h>

namespace zarvo::platform {

// Installs the handlers, and ignores SIGPIPE and SIGXFSZ so that a write to a closed pipe or past
// the file size limit fails with EPIPE or EFBIG, which the run reports, instead of ending the
// process. Only default actions are changed: a signal that was ignored when the process started
// (as under nohup) stays ignored. Calling it again changes nothing. The handler may run on any
// thread.
void take_over_signals();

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
