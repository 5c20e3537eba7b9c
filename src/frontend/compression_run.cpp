/*
 * Writes one archive from the named inputs: it lists the files, writes the header, then compresses
 * the files one after another into the same stream. The sizes handed to compress_file are those
 * read back from the archive after write_header, not taken from the list. A file that fails to
 * compress turns the exit status to Incomplete and the loop goes on, while a failed archive write
 * ends the run.
 */
#include <cerrno>
#include <cstdio>

#include "base/fatal.h"
#include "frontend/archive_header.h"
#include "frontend/archive_runs.h"
#include "frontend/coding_session.h"
#include "frontend/file_compression.h"
#include "frontend/file_handle.h"
#include "frontend/input_list.h"
#include "frontend/messages.h"

namespace zarvo {

namespace {

// Lists every input; false when one was not found or a file under it was left out.
bool list_inputs(const CommandLine& command_line, InputList& inputs) {
    bool complete = true;
    for (int i = 0; i < command_line.name_count; ++i) {
        const NormalisedInput input = normalise_input(command_line.names[i]);
        const int32_t added = inputs.add_path(input.path.data(), input.name_start);
        // A missing first name of several only names the archive.
        if (added == 0 && (i != 0 || command_line.name_count == 1)) {
            std::printf("%s: not found, skipping...\n", input.path.data());
            complete = false;
        }
    }
    return complete && !inputs.left_out();
}

void check_archive_writes(std::FILE* archive, const char* archive_name) {
    // The flush brings out errors of bytes still buffered; ferror also catches a write that failed
    // earlier.
    if (std::fflush(archive) != 0 || std::ferror(archive)) {
        report_write_error(archive_name, errno);
        fatal();
    }
}

}  // namespace

ExitStatus run_compression(const CommandLine& command_line) {
    InputList inputs;
    bool complete = list_inputs(command_line, inputs);
    const int32_t file_count = inputs.file_count();
    // This comes before the archive is opened, because "wb+" would empty an existing file of that
    // name.
    if (file_count == 0) fatal("Nothing to compress\n");

    const Text archive_name = archive_name_for(command_line);
    const char* name = archive_name.data();
    FileHandle archive = open_archive_or_fatal(name, "wb+");
    write_header(archive.get(), name, command_line.level, inputs.file_list());
    std::printf("Creating archive %s with %d file(s)...\n", name, static_cast<int>(file_count));
    HeaderLineReader reader;
    const ZeroedArray<int32_t> sizes = read_back_sizes(archive.get(), file_count, reader);
    const ZeroedArray<const char*> paths = inputs.paths();

    CodingSession session(command_line.level);
    session.start(CoderMode::Compress, archive.get());
    uint32_t total = 0;  // the sizes' sum wraps like the signed 32-bit field it reports
    for (int32_t i = 0; i < file_count; ++i) total += static_cast<uint32_t>(sizes[i]);
    for (int32_t i = 0; i < file_count; ++i) {
        if (!compress_file(paths[i], sizes[i], session, archive.get())) complete = false;
        check_archive_writes(archive.get(), name);
    }
    session.coder().finish();
    check_archive_writes(archive.get(), name);
    // Sizes of 2147483647 and 1 add up to 2147483648, which is printed as -2147483648. The
    // position is read here because the stream is closed next.
    std::printf("%ld -> %ld\n", static_cast<long>(static_cast<int32_t>(total)), std::ftell(archive.get()));
    int error = 0;
    // Closing can still report a failed write, so success is decided only after it.
    if (!close_checked(archive, error)) {
        report_write_error(name, error);
        fatal();
    }
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace zarvo
