#include <cstdio>

#include "frontend/archive_header.h"
#include "frontend/archive_runs.h"
#include "frontend/coding_session.h"
#include "frontend/extraction.h"
#include "frontend/file_handle.h"
#include "frontend/messages.h"
#include "frontend/output_folder.h"

namespace zarvo {

namespace {

// An intact archive is read exactly this far past its end by the time its last file is decoded:
// at the coded levels the flush byte stands for the coder's four-byte window, which leaves three
// more to read as 255; a stored archive is never read past its end.
int64_t intact_reads_past_end(int level) { return level > 0 ? 3 : 0; }

}  // namespace

ExitStatus run_extraction(const CommandLine& command_line) {
    const Text archive_name = archive_name_for(command_line);
    const char* name = archive_name.data();
    // Read only: extraction never writes to the archive, which may be read-only.
    FileHandle archive = open_archive_or_fatal(name, "rb");
    HeaderLineReader reader;
    const HeaderSummary summary = read_header_summary(archive.get(), name, reader);
    std::printf("Extracting %d file(s) from %s -%d\n", static_cast<int>(summary.file_count), printable_name(name).data(),
                summary.level);
    const StoredFiles stored = parse_header(archive.get(), name, summary.file_count);

    CodingSession session(summary.level);
    session.start(CoderMode::Decompress, archive.get());
    const Text output_dir = output_dir_for(command_line);
    OutputFolder output(output_dir.data());
    bool complete = true;
    for (int32_t i = 0; i < summary.file_count; ++i) {
        Text path = make_text();
        append_text(path, output_dir.data());
        append_text(path, stored.names[i]);
        if (!extract_file(output, path.data(), stored.names[i], stored.sizes[i], session)) complete = false;
    }
    // With nothing listed there is nothing to lose, and no coded data to judge.
    int64_t listed_bytes = 0;
    for (int32_t i = 0; i < summary.file_count; ++i) listed_bytes += stored.sizes[i];
    const bool truncated = session.coder().reads_past_end() > intact_reads_past_end(summary.level);
    if (listed_bytes > 0 && (truncated || session.decoder().damaged())) {
        warn("%s: archive is truncated or damaged\n", printable_name(name).data());
        complete = false;
    }
    archive.reset();
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace zarvo
