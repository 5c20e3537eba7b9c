#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/fatal.h"
#include "codec/coding_session.h"
#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/kernel_choice.h"
#include "frontend/compress/entry_record.h"
#include "frontend/compress/file_compression.h"
#include "frontend/compress/input_list.h"
#include "frontend/compress/listed_tree.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/platform/temporary_file.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

// Lists every input; false when one was not found or a file under it was left out. An input
// that was already reported (a FIFO, a file too large) or noted (named twice) is not reported
// again as not found.
bool list_inputs(const CommandLine& command_line, InputList& inputs) {
    bool complete = true;
    for (int i = 0; i < command_line.name_count; ++i) {
        const NormalisedInput input = normalise_input(command_line.names[i]);
        const int32_t reported_before = inputs.left_out_count() + inputs.stored_once_count();
        const int32_t added = inputs.add_path(input.path.data(), input.name_start);
        const bool reported = inputs.left_out_count() + inputs.stored_once_count() != reported_before;
        // A missing first name of several only names the archive.
        if (added == 0 && !reported && (i != 0 || command_line.name_count == 1)) {
            warn("%s: not found, skipping...\n", printable_name(input.path.data()).data());
            complete = false;
        }
    }
    inputs.finish_listing();
    return complete && !inputs.left_out();
}

// The archive's header, listing every entry in list order.
WrittenHeader write_header_listing(std::FILE* archive, const char* archive_name, const CommandLine& command_line,
                                   const InputList& inputs) {
    ZeroedArray<HeaderEntry> entries(inputs.entry_count());
    for (int32_t i = 0; i < entries.size(); ++i) {
        const InputEntry entry = inputs.entry(i);
        entries[i] = HeaderEntry{entry.stored_name, entry.size};
    }
    return write_archive_header(archive, archive_name, command_line.level,
                                {entries.data(), static_cast<size_t>(entries.size())}, command_line.write_record);
}

void check_archive_writes(std::FILE* archive, const char* archive_name) {
    if (std::fflush(archive) != 0 || std::ferror(archive)) {
        report_write_error(archive_name, errno);
        fatal();
    }
}

// The archive's folder ("." when the name has none) and its last component.
struct ArchivePlace {
    Text folder;
    const char* file_name;
};

ArchivePlace place_of(const char* archive_name) {
    ArchivePlace place{make_text(), archive_name};
    if (const char* slash = std::strrchr(archive_name, '/')) {
        // The root keeps its one separator.
        append_text(place.folder, archive_name, slash == archive_name ? 1 : static_cast<size_t>(slash - archive_name));
        place.file_name = slash + 1;
    } else {
        append_text(place.folder, ".");
    }
    return place;
}

// The archive is written beside its name under a temporary one, so that the file now at the
// name (a good archive, perhaps) stays whole until the new one is complete. That file's
// protection still holds: one this run may not write to is not replaced, and the new archive
// gets its permissions, so a private archive stays private.
void create_temporary_archive(const char* archive_name, const platform::RegularEntry* replaced,
                              platform::TemporaryFile& archive) {
    int error = EACCES;
    if (replaced != nullptr && !replaced->writable) {
        report_error(archive_name, error);
        fatal();
    }
    const ArchivePlace place = place_of(archive_name);
    platform::Directory folder;
    if (platform::Directory::open_path(place.folder.data(), folder, error) != platform::Lookup::Found ||
        !archive.create(folder, place.file_name, 0666, error) ||
        (replaced != nullptr && !archive.set_permissions(replaced->permissions, error))) {
        report_error(archive_name, error);
        fatal();
    }
}

void put_archive_in_place(platform::TemporaryFile& archive, const char* archive_name) {
    int error = 0;
    if (!archive.close(true, error)) {
        report_write_error(archive_name, error);
        fatal();
    }
    if (!archive.replace_name(error)) {
        report_error(archive_name, error);
        fatal();
    }
}

}  // namespace

ExitStatus run_compression(const CommandLine& command_line) {
    const Text archive_name = archive_name_for(command_line);
    const char* name = archive_name.data();
    // A folder there could never be replaced: said before any listing or coding is done.
    if (platform::is_folder_entry(name)) {
        report_error(name, EISDIR);
        fatal();
    }
    InputList inputs(ListingOptions{command_line.hard_links, command_line.xattrs});
    platform::RegularEntry replaced;
    const bool replaces = platform::regular_file_entry(name, replaced);
    if (replaces) inputs.set_replaced_archive(replaced.identity);
    bool complete = list_inputs(command_line, inputs);
    const int32_t file_count = inputs.entry_count();
    // A tree of empty folders is something to archive.
    if (file_count == 0 && inputs.folders().count() == 0) fatal("Nothing to compress\n");

    platform::TemporaryFile archive;
    create_temporary_archive(name, replaces ? &replaced : nullptr, archive);
    std::FILE* stream = archive.stream();
    const WrittenHeader header = write_header_listing(stream, name, command_line, inputs);
    std::printf("Creating archive %s with %d file(s)...\n", printable_name(name).data(), static_cast<int>(file_count));
    if (!command_line.write_record) {
        warn(
            "%s: made without the integrity record: what a damaged copy holds cannot be told from what was "
            "archived\n",
            printable_name(name).data());
    }

    RunCodingSetup coding;
    CodingSession session(command_line.level, coding.setup());
    session.start(CoderMode::Compress, stream);
    SegmentCoder segments(session);
    // 64-bit: the sizes of two files the format allows already pass 2^31.
    int64_t total = 0;
    for (int32_t i = 0; i < file_count; ++i) total += inputs.entry(i).size;
    Progress progress(total, platform::standard_output_is_terminal());
    ZeroedArray<CompressedFile> files(file_count);
    ZeroedArray<platform::FileHole> holes;
    ListedTree tree(inputs);
    for (int32_t i = 0; i < file_count; ++i) {
        const InputEntry entry = inputs.entry(i);
        // The header took the size, so it fits the 32 bits the file's coding counts in.
        if (entry.kind == EntryKind::Link) {
            files[i] = compress_link(entry.path, entry.link_target, segments, stream, progress);
        } else if (entry.kind == EntryKind::File) {
            files[i] = compress_file(entry.path, static_cast<int32_t>(entry.size), tree.open_file(i), segments, stream,
                                     progress, nullptr, &holes);
        } else {
            files[i] = note_entry_without_content(entry.path, describe_without_content(inputs, i).data());
        }
        if (!files[i].as_listed) complete = false;
        check_archive_writes(stream, name);
    }
    session.finish();
    if (command_line.write_record) {
        const ArchiveLayout layout{header.crc, header.length, ftello(stream) - header.length};
        const IntegrityRecord record =
            build_integrity_record(std::move(inputs), {files.data(), static_cast<size_t>(file_count)}, layout,
                                   {holes.data(), static_cast<size_t>(holes.size())});
        const ZeroedArray<uint8_t> bytes = encode_record(record);
        std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), stream);
    }
    check_archive_writes(stream, name);
    std::printf("%" PRId64 " -> %" PRId64 "\n", total, static_cast<int64_t>(ftello(stream)));
    put_archive_in_place(archive, name);
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace zarvo
