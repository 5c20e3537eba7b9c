// Runs that take several archives (-t, -l) go through every one named, whatever became of the
// ones before it: an archive that cannot be read ends only its own part of the run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/fatal.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/command_line.h"
#include "frontend/report/messages.h"

namespace zarvo {

struct ArchiveCounts {
    int32_t sound = 0;       // Success
    int32_t unsound = 0;     // Incomplete: damaged, or something in it was
    int32_t unreadable = 0;  // ended by a fatal error, whose message is printed

    // The worst status met.
    ExitStatus status() const {
        if (unreadable > 0) return ExitStatus::Failed;
        return unsound > 0 ? ExitStatus::Incomplete : ExitStatus::Success;
    }
};

// `process`(name) handles one archive and returns its status.
template <typename Process>
ArchiveCounts for_each_archive(const CommandLine& command_line, Process&& process) {
    ArchiveCounts counts;
    for (int i = 0; i < command_line.name_count; ++i) {
        try {
            (process(command_line.names[i]) == ExitStatus::Success ? counts.sound : counts.unsound) += 1;
        } catch (const ReaderGone&) {
            throw;
        } catch (const FatalError& error) {
            if (error.message()) warn("%s\n", error.message()->c_str());
            // Report lines can go nowhere any more: that ends the run.
            if (std::ferror(stdout)) flush_standard_output();
            ++counts.unreadable;
        }
    }
    return counts;
}

}  // namespace zarvo
