// The report of one piece of work that runs beside others (a member of an archive, coded or
// decoded on a thread of its own): its report lines, the models' messages and its warnings, held
// in the order they were written until the work's turn comes, so that a run's messages come out
// in archive order whatever the threads do. From its turn on the report passes straight through.
//
// A thread writes to the report bound to it (ReportBinding) through print_report(), warn() and
// the other functions of messages.h; a thread with none bound writes to standard output and
// standard error at once, as a run of one thread always did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/zeroed_array.h"

namespace zarvo {

enum class ReportStream : uint8_t { Output, Error };

class HeldReport {
public:
    HeldReport() = default;
    HeldReport(const HeldReport&) = delete;
    HeldReport& operator=(const HeldReport&) = delete;

    // Writes what is held, in order, standard output flushed before each warning as warn() does;
    // what comes after passes straight through. Any thread may call it, once.
    void release();
    // Whether what is written now reaches its stream at once.
    bool released() const;

    // `length` bytes of `text` for `stream`: held, or written at once once released.
    void write(ReportStream stream, const char* text, size_t length);

private:
    struct Run {
        ReportStream stream;
        int32_t length;
    };

    mutable std::mutex mutex_;
    bool released_ = false;
    ZeroedArray<char> text_;
    ZeroedArray<Run> runs_;  // text_ in order, each run for one stream
};

// Binds a report to the calling thread for the life of this object: what the thread writes goes
// there. Bindings do not nest.
class ReportBinding {
public:
    explicit ReportBinding(HeldReport& report);
    ~ReportBinding();
    ReportBinding(const ReportBinding&) = delete;
    ReportBinding& operator=(const ReportBinding&) = delete;
};

// The report bound to the calling thread, or null.
HeldReport* bound_report();

}  // namespace zarvo
