#include <cstdio>
#include <cstring>
#include <optional>

#include "base/fatal.h"
#include "codec/coding_session.h"
#include "frontend/archive/archive_header.h"
#include "frontend/cli/archive_loop.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/kernel_choice.h"
#include "frontend/extract/entry_selection.h"
#include "frontend/extract/extraction.h"
#include "frontend/extract/extraction_tree.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/output_folder.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/extract/verification.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

// The output folder that stands for standard output; a folder of that name is reached as "./-".
constexpr char standard_output_name[] = "-";

enum class RunKind {
    Extract,         // into the output folder, or compared with what is there
    Test,            // decoded and checked, nothing written
    StandardOutput,  // the chosen files' bytes, one after another, to standard output
};

struct TestTally {
    int32_t ok = 0;
    int32_t unverified = 0;
    int32_t failed = 0;

    void add(FileVerdict verdict) {
        if (verdict == FileVerdict::Intact) {
            ++ok;
        } else if (verdict == FileVerdict::Unverified || verdict == FileVerdict::Unchecked) {
            ++unverified;
        } else {
            ++failed;
        }
    }
};

// Where the entries of one archive go.
struct Destination {
    RunKind kind = RunKind::Extract;
    const char* output_dir = "";  // with Extract
    std::FILE* data = nullptr;    // with StandardOutput
};

// Marks the names that choose an entry or a folder; returns the last entry chosen, -1 for none.
int32_t choose_entries(const StoredFiles& stored, const IntegrityRecord* record, EntrySelection& selection,
                       ZeroedArray<uint8_t>& chosen) {
    int32_t last = -1;
    chosen = ZeroedArray<uint8_t>(stored.names.size());
    for (int32_t i = 0; i < stored.names.size(); ++i) {
        chosen[i] = selection.chooses(stored.names[i]) ? 1 : 0;
        if (chosen[i] != 0) last = i;
    }
    if (record != nullptr) {
        for (int32_t i = 0; i < record->folders.count(); ++i) selection.chooses(record->folders.name(i));
    }
    return last;
}

// Extracts the chosen entries of the archive `name` into the destination, or with Test decodes
// and checks all of them writing nothing.
ExitStatus process_archive(const char* name, const Destination& destination, EntrySelection& selection) {
    const bool test = destination.kind == RunKind::Test;
    std::optional<OpenedArchive> archive;
    if (test) {
        archive.emplace(name, [](const char* name, const HeaderSummary& summary) {
            std::printf("Testing %d file(s) in %s -%d\n", static_cast<int>(summary.file_count),
                        printable_name(name).data(), summary.level);
        });
    } else {
        archive.emplace(name, [](const char* name, const HeaderSummary& summary) {
            std::printf("Extracting %d file(s) from %s -%d\n", static_cast<int>(summary.file_count),
                        printable_name(name).data(), summary.level);
        });
    }
    const HeaderSummary& summary = archive->summary();
    const StoredFiles& stored = archive->stored();
    ArchiveVerifier verifier(*archive);
    if (archive->header_rejected()) return ExitStatus::Incomplete;
    const IntegrityRecord* record = archive->recorded_attributes();

    bool complete = true;
    ZeroedArray<uint8_t> chosen;
    const int32_t last_chosen = choose_entries(stored, record, selection, chosen);
    const RestorePolicy policy = RestorePolicy::of_this_process();
    OutputFolder output(destination.output_dir, TreeCompletion::folder_creation_permissions(record));
    TreeCompletion tree(output, destination.output_dir, record, policy);
    if (destination.kind == RunKind::Extract && !tree.make_folders(selection)) complete = false;
    if (selection.report_unmatched() > 0) complete = false;

    RunCodingSetup coding;
    CodingSession session(summary.level, coding.setup());
    session.start(CoderMode::Decompress, verifier.coded_input());
    int64_t total = 0;
    for (int32_t i = 0; i <= last_chosen; ++i) total += chosen[i] != 0 ? stored.sizes[i] : 0;
    Progress progress(total, platform::standard_output_is_terminal());
    TestTally tally;
    EntryDecoding decoding{session, verifier, progress};
    // Nothing after the last entry chosen needs decoding.
    for (int32_t i = 0; i <= last_chosen; ++i) {
        const StoredEntry entry{i, stored.names[i], stored.sizes[i]};
        if (chosen[i] == 0) {
            pass_over(entry, decoding);
            continue;
        }
        const bool link = record != nullptr && record->is_link(i);
        if (test) {
            tally.add(test_file(entry, decoding));
            continue;
        }
        if (destination.kind == RunKind::StandardOutput) {
            // Only files' bytes go out: a link's target is no content of its own.
            if (link) {
                pass_over(entry, decoding);
            } else if (!write_to_stream(destination.data, entry, decoding)) {
                complete = false;
            }
            continue;
        }
        Text path = make_text();
        append_text(path, destination.output_dir);
        append_text(path, entry.name);
        if (link) {
            Text target;
            if (!may_create(entry.name)) {
                pass_over(entry, decoding);
                complete = false;
            } else if (decode_link_target(path.data(), entry, decoding, target)) {
                tree.add_link(i, entry.name, target.data());
            } else {
                complete = false;
            }
            continue;
        }
        const NewFileAttributes attributes{record != nullptr ? &record->attributes[i] : nullptr, &policy};
        if (!extract_file(output, path.data(), entry, attributes, decoding)) complete = false;
    }
    if (!verifier.finish(session, last_chosen == summary.file_count - 1)) complete = false;
    if (destination.kind == RunKind::Extract) {
        if (!tree.make_links()) complete = false;
        tree.finish_folders();
    }
    if (test) {
        std::printf("Tested %d file(s) of %s: %d ok, %d not verified, %d damaged or incomplete\n",
                    static_cast<int>(summary.file_count), printable_name(name).data(), static_cast<int>(tally.ok),
                    static_cast<int>(tally.unverified), static_cast<int>(tally.failed));
        if (tally.ok != summary.file_count) complete = false;
    }
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

// The chosen files' bytes go to standard output; everything printed goes to standard error.
ExitStatus extract_to_standard_output(const char* archive_name, EntrySelection& selection) {
    int error = 0;
    FileHandle data(platform::take_standard_output_for_data(error));
    if (data == nullptr) {
        report_error("standard output", error);
        fatal();
    }
    Destination destination;
    destination.kind = RunKind::StandardOutput;
    destination.data = data.get();
    const ExitStatus status = process_archive(archive_name, destination, selection);
    if (!close_checked(data, error)) {
        report_write_error("standard output", error);
        fatal();
    }
    return status;
}

// Every archive named is tested, whatever became of the ones before it; with several, a summary
// follows. The status is the worst met.
ExitStatus test_archives(const CommandLine& command_line) {
    EntrySelection everything(nullptr, 0);
    Destination destination;
    destination.kind = RunKind::Test;
    const ArchiveCounts counts = for_each_archive(
        command_line, [&](const char* name) { return process_archive(name, destination, everything); });
    if (command_line.name_count > 1) {
        std::printf(
            "Tested %d archives: %d sound, %d with files damaged, incomplete or not verified, %d not readable\n",
            command_line.name_count, static_cast<int>(counts.sound), static_cast<int>(counts.unsound),
            static_cast<int>(counts.unreadable));
    }
    return counts.status();
}

}  // namespace

ExitStatus run_extraction(const CommandLine& command_line) {
    if (command_line.test) return test_archives(command_line);
    const Text archive_name = archive_name_for(command_line);
    // The names after the output folder choose what is extracted.
    const int chosen_count = command_line.name_count > 2 ? command_line.name_count - 2 : 0;
    EntrySelection selection(command_line.names + 2, chosen_count);
    if (command_line.name_count >= 2 && std::strcmp(command_line.names[1], standard_output_name) == 0) {
        return extract_to_standard_output(archive_name.data(), selection);
    }
    const Text output_dir = output_dir_for(command_line);
    Destination destination;
    destination.output_dir = output_dir.data();
    return process_archive(archive_name.data(), destination, selection);
}

}  // namespace zarvo
