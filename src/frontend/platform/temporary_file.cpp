#include "frontend/platform/temporary_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

namespace zarvo::platform {

namespace {

// The signals whose default action ends the process and that come from outside, at any moment:
// each removes the run's temporary files first, then ends the process as it would have. Left
// alone: KILL and STOP, which cannot be caught, and the faults a bad instruction raises (SEGV,
// BUS, FPE, ILL, TRAP, SYS), after which nothing in the process can be trusted. PIPE and XFSZ are
// ignored instead, so that a write to a closed pipe or beyond the file size limit fails with an
// error the run reports.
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

// The table the signal handler reads. It is the one piece of process-wide mutable state: a
// handler can reach nothing else. It is only changed while the signals above are blocked, so
// the handler never sees a slot half written.
constexpr int slot_count = 4;
constexpr size_t slot_name_capacity = 256;  // a name within one folder, terminator included

struct Slot {
    volatile sig_atomic_t used;
    int folder;
    char name[slot_name_capacity];
};

Slot slots[slot_count];

extern "C" void remove_listed_and_resignal(int signal) {
    for (const Slot& slot : slots) {
        if (slot.used != 0) ::unlinkat(slot.folder, slot.name, 0);
    }
    // The handler was reset to the default action on entry; raised again, the signal ends the
    // process once this handler returns, and the parent sees it end by that signal.
    ::raise(signal);
}

// Blocks the ending signals for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        add_ending_signals(blocked);
        ::sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// Called with the signals blocked; -1 when the table is full.
int list_for_removal(int folder, const char* name) {
    if (std::strlen(name) >= slot_name_capacity) return -1;
    for (int i = 0; i < slot_count; ++i) {
        if (slots[i].used != 0) continue;
        slots[i].folder = folder;
        std::strcpy(slots[i].name, name);
        slots[i].used = 1;
        return i;
    }
    return -1;
}

constexpr char name_characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int random_characters = 6;
// Long enough to recognise, short enough that the temporary name fits where the real one does.
constexpr size_t kept_name_bytes = 200;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// ".<name>.<six letters or digits>.part": hidden, and says what it will become.
Text temporary_name_for(const char* name, uint64_t seed) {
    Text text = make_text();
    append_text(text, ".");
    const size_t length = std::strlen(name);
    append_text(text, name, length < kept_name_bytes ? length : kept_name_bytes);
    append_text(text, ".");
    uint64_t bits = mix(seed);
    for (int i = 0; i < random_characters; ++i) {
        const char c = name_characters[bits % (sizeof(name_characters) - 1)];
        append_text(text, &c, 1);
        bits /= sizeof(name_characters) - 1;
    }
    append_text(text, ".part");
    return text;
}

uint64_t fresh_seed(int attempt, const void* owner) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return mix(static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30)) ^
           mix(static_cast<uint64_t>(::getpid()) << 16 ^ static_cast<uint64_t>(attempt)) ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner));
}

constexpr int creation_attempts = 100;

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
        struct sigaction action {};
        action.sa_handler = ignore ? SIG_IGN : remove_listed_and_resignal;
        action.sa_flags = ignore ? 0 : SA_RESETHAND;
        action.sa_mask = ending;
        ::sigaction(signal, &action, nullptr);
    }
}

bool TemporaryFile::create(const Directory& folder, const char* name, uint32_t permissions, int& error) {
    folder_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        error = errno;
        return false;
    }
    name_ = make_text();
    append_text(name_, name);
    for (int attempt = 0; attempt < creation_attempts; ++attempt) {
        temporary_name_ = temporary_name_for(name, fresh_seed(attempt, this));
        const SignalsBlocked blocked;
        const int fd = ::openat(folder_, temporary_name_.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(permissions & 0777));
        if (fd < 0) {
            error = errno;
            if (error == EEXIST) continue;
            return false;
        }
        slot_ = list_for_removal(folder_, temporary_name_.data());
        stream_ = ::fdopen(fd, "w+b");
        if (slot_ < 0 || stream_ == nullptr) {
            error = slot_ < 0 ? ENAMETOOLONG : errno;
            if (stream_ == nullptr) ::close(fd);
            ::unlinkat(folder_, temporary_name_.data(), 0);
            forget();
            return false;
        }
        return true;
    }
    return false;
}

bool TemporaryFile::flush(int& error) {
    errno = 0;
    if (std::fflush(stream_) == 0 && !std::ferror(stream_)) return true;
    error = errno;
    return false;
}

bool TemporaryFile::set_permissions(uint32_t permissions, int& error) {
    if (::fchmod(::fileno(stream_), static_cast<mode_t>(permissions & 07777)) == 0) return true;
    error = errno;
    return false;
}

bool TemporaryFile::set_modification_time(Timestamp modified, int& error) {
    return set_descriptor_time(::fileno(stream_), modified, error);
}

bool TemporaryFile::close(bool write_through, int& error) {
    errno = 0;
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (write_through) written = written && ::fsync(::fileno(stream_)) == 0;
    error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!closed && error == 0) error = errno;
    return written && closed;
}

bool TemporaryFile::replace_name(int& error) {
    const SignalsBlocked blocked;
    if (::renameat(folder_, temporary_name_.data(), folder_, name_.data()) != 0) {
        error = errno;
        return false;
    }
    forget();
    return true;
}

bool TemporaryFile::take_free_name(int& error) {
    const SignalsBlocked blocked;
    if (::renameat2(folder_, temporary_name_.data(), folder_, name_.data(), RENAME_NOREPLACE) != 0) {
        error = errno;
        // Where the file system cannot rename without replacing, a hard link is made instead:
        // it too fails when the name is taken.
        if (error != EINVAL && error != ENOSYS) return false;
        if (::linkat(folder_, temporary_name_.data(), folder_, name_.data(), 0) != 0) {
            error = errno;
            return false;
        }
        ::unlinkat(folder_, temporary_name_.data(), 0);
    }
    forget();
    return true;
}

void TemporaryFile::forget() {
    if (slot_ >= 0) slots[slot_].used = 0;
    slot_ = -1;
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

TemporaryFile::~TemporaryFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (slot_ < 0) {
        forget();
        return;
    }
    const SignalsBlocked blocked;
    ::unlinkat(folder_, temporary_name_.data(), 0);
    forget();
}

}  // namespace zarvo::platform
