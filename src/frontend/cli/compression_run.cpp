#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/level.h"
#include "base/ordered_work.h"
#include "codec/coding_session.h"
#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/archive/member_plan.h"
#include "frontend/cli/archive_runs.h"
#include "frontend/cli/kernel_choice.h"
#include "frontend/cli/thread_choice.h"
#include "frontend/compress/entry_record.h"
#include "frontend/compress/file_compression.h"
#include "frontend/compress/input_list.h"
#include "frontend/compress/listed_tree.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/member_streams.h"
#include "frontend/platform/owner_names.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/platform/temporary_file.h"
#include "frontend/report/held_report.h"
#include "frontend/report/messages.h"
#include "frontend/report/progress.h"

namespace zarvo {

namespace {

// However many threads share the walk's descriptors, each holds at least this many folders open.
constexpr int32_t min_held_folders = 8;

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

// The entries' sizes, in list order, for the member plan.
ZeroedArray<int64_t> entry_sizes(const InputList& inputs) {
    ZeroedArray<int64_t> sizes(inputs.entry_count());
    for (int32_t i = 0; i < sizes.size(); ++i) sizes[i] = inputs.entry(i).size;
    return sizes;
}

// What one member's coding gave, held until it is written to the archive in its turn.
struct CodedMember {
    HeldReport report;
    platform::HeldOutput output;
    WrittenHeader header;
    int64_t coded_length = 0;
    ZeroedArray<CompressedFile> files;
    ZeroedArray<platform::FileHole> holes;  // the parts' holes, hole_count of them per part
    bool complete = true;
};

// The archive being made: its members coded side by side, each a complete archive of its parts,
// and written to the archive in order, each followed by its record in the chain of members.
class MemberCompression {
public:
    MemberCompression(const CommandLine& command_line, const char* name, const InputList& inputs,
                      const MemberPlan& plan, std::FILE* archive, int threads, RunProgress& run)
        : command_line_(command_line),
          name_(name),
          inputs_(inputs),
          plan_(plan),
          archive_(archive),
          threads_(threads),
          run_(run),
          members_(static_cast<size_t>(plan.member_count())),
          folder_members_(inputs.folders().count()),
          folder_positions_(inputs.folders().count()) {
        for (std::unique_ptr<CodedMember>& member : members_) member = std::make_unique<CodedMember>();
        const FolderList& folders = inputs.folders();
        for (int32_t f = 0; f < folders.count(); ++f) {
            folder_members_[f] = plan.member_of_folder(folders.position(f), folder_positions_[f]);
        }
        // One trace of probabilities makes sense for one coding at a time only.
        setup_ = coding_.setup();
        if (threads > 1) setup_.trace = nullptr;
    }

    // False when an entry was not archived as listed (reported).
    bool run() {
        OrderedJobs jobs;
        jobs.work = [this](int32_t k) { code_member(k); };
        jobs.turn = [this](int32_t k) { start_writing(k); };
        jobs.finished = [this](int32_t k) { finish_member(k); };
        jobs.stop = [this] { run_.stop(); };
        run_ordered(plan_.member_count(), threads_, jobs);
        return complete_;
    }

private:
    void code_member(int32_t k);
    CompressedFile code_part(const PlannedPart& part, ListedTree& tree, SegmentCoder& segments, std::FILE* out,
                             Progress& progress, ZeroedArray<platform::FileHole>& holes);
    void start_writing(int32_t k);
    void finish_member(int32_t k);
    FolderList folders_of(int32_t k);

    const CommandLine& command_line_;
    const char* name_;
    const InputList& inputs_;
    const MemberPlan& plan_;
    std::FILE* archive_;
    int threads_;
    RunProgress& run_;
    RunCodingSetup coding_;
    CodingSetup setup_;
    std::vector<std::unique_ptr<CodedMember>> members_;
    ZeroedArray<int32_t> folder_members_;    // per folder: the member that records it
    ZeroedArray<int32_t> folder_positions_;  // and its position among that member's parts
    int32_t next_folder_ = 0;
    platform::OwnerNames owner_names_;
    uint32_t previous_record_crc_ = 0;
    bool complete_ = true;
};

void MemberCompression::code_member(int32_t k) {
    CodedMember& member = *members_[static_cast<size_t>(k)];
    const ReportBinding bound(member.report);
    const std::span<const PlannedPart> parts = plan_.parts_of(k);
    std::FILE* out = member.output.stream();
    ZeroedArray<HeaderEntry> entries(static_cast<int32_t>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        entries[i] = HeaderEntry{inputs_.entry(parts[i].entry).stored_name, parts[i].length};
    }
    member.header = write_archive_header(out, name_, command_line_.level, {entries.data(), parts.size()},
                                         command_line_.write_record);
    CodingSession session(command_line_.level, setup_);
    session.start(CoderMode::Compress, out);
    SegmentCoder segments(session);
    Progress progress(run_);
    // Each thread reaches the listed files through folders of its own.
    ListedTree tree(inputs_, std::max(min_held_folders, platform::FolderChain::most_held / threads_));
    member.files = ZeroedArray<CompressedFile>(static_cast<int32_t>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        member.files[i] = code_part(parts[i], tree, segments, out, progress, member.holes);
        if (!member.files[i].as_listed) member.complete = false;
        check_archive_writes(out, name_);
    }
    session.finish();
    check_archive_writes(out, name_);
    member.coded_length = ftello(out) - member.header.length;
}

CompressedFile MemberCompression::code_part(const PlannedPart& part, ListedTree& tree, SegmentCoder& segments,
                                            std::FILE* out, Progress& progress,
                                            ZeroedArray<platform::FileHole>& holes) {
    const InputEntry entry = inputs_.entry(part.entry);
    if (entry.kind == EntryKind::Link) return compress_link(entry.path, entry.link_target, segments, out, progress);
    if (entry.kind != EntryKind::File) {
        return note_entry_without_content(entry.path, describe_without_content(inputs_, part.entry).data());
    }
    if (part.count == 1) {
        return compress_file(entry.path, part.length, tree.open_file(part.entry), segments, out, progress, nullptr,
                             &holes);
    }
    const ListedPart piece{part.offset, entry.size, part.number + 1, part.count};
    return compress_file_part(entry.path, piece, part.length, tree.open_file(part.entry), segments, out, progress,
                              &holes);
}

void MemberCompression::start_writing(int32_t k) {
    CodedMember& member = *members_[static_cast<size_t>(k)];
    member.report.release();
    int error = 0;
    if (!member.output.release(archive_, error)) {
        report_write_error(name_, error);
        fatal();
    }
}

FolderList MemberCompression::folders_of(int32_t k) {
    FolderList folders;
    const FolderList& all = inputs_.folders();
    // Each member's folders follow the ones of the members before it.
    for (; next_folder_ < all.count() && folder_members_[next_folder_] == k; ++next_folder_) {
        const int32_t f = next_folder_;
        folders.add(all.name(f), all.name_length(f), all.attributes(f), folder_positions_[f]);
    }
    return folders;
}

void MemberCompression::finish_member(int32_t k) {
    std::unique_ptr<CodedMember> member = std::move(members_[static_cast<size_t>(k)]);
    if (!member->complete) complete_ = false;
    if (!command_line_.write_record) return;
    const ArchiveLayout layout{member->header.crc, member->header.length, member->coded_length};
    const MemberChain chain{static_cast<uint32_t>(k), previous_record_crc_, k == plan_.member_count() - 1};
    const int32_t first_folder = next_folder_;
    MemberRecordParts parts{plan_.parts_of(k),
                            {member->files.data(), static_cast<size_t>(member->files.size())},
                            {member->holes.data(), static_cast<size_t>(member->holes.size())},
                            folders_of(k),
                            first_folder};
    const IntegrityRecord record = build_member_record(inputs_, std::move(parts), layout, chain, owner_names_);
    const ZeroedArray<uint8_t> bytes = encode_record(record);
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), archive_);
    check_archive_writes(archive_, name_);
    previous_record_crc_ = trailer_checksum(bytes.data() + bytes.size() - record_trailer_length);
}

// More than one member needs the records between them.
void refuse_members_without_record(const char* name, const MemberPlan& plan) {
    warn(
        "%s: an archive of %d members needs the integrity record between them; --no-record makes one member "
        "only (of inputs below 2 GiB, with --member-size 0)\n",
        printable_name(name).data(), static_cast<int>(plan.member_count()));
    fatal();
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

    const int64_t member_size =
        command_line.member_size >= 0 ? command_line.member_size : default_member_size_for_level(command_line.level);
    const ZeroedArray<int64_t> sizes = entry_sizes(inputs);
    const MemberPlan plan({sizes.data(), static_cast<size_t>(sizes.size())}, member_size);
    if (plan.member_count() > 1 && !command_line.write_record) refuse_members_without_record(name, plan);

    platform::TemporaryFile archive;
    create_temporary_archive(name, replaces ? &replaced : nullptr, archive);
    std::FILE* stream = archive.stream();
    if (plan.member_count() > 1) {
        std::printf("Creating archive %s with %d file(s) in %d members...\n", printable_name(name).data(),
                    static_cast<int>(file_count), static_cast<int>(plan.member_count()));
    } else {
        std::printf("Creating archive %s with %d file(s)...\n", printable_name(name).data(),
                    static_cast<int>(file_count));
    }
    if (!command_line.write_record) {
        warn(
            "%s: made without the integrity record: what a damaged copy holds cannot be told from what was "
            "archived\n",
            printable_name(name).data());
    }

    // 64-bit: the sizes of two files the format allows already pass 2^31.
    int64_t total = 0;
    for (int32_t i = 0; i < file_count; ++i) total += inputs.entry(i).size;
    // A member's coded data is about its input at worst, and waits for its turn in memory.
    const int64_t held = std::min(member_size == single_member ? total : member_size, max_part_length);
    const int threads = threads_for_run(command_line.threads, command_line.level, held, plan.member_count());
    RunProgress run(total, platform::standard_output_is_terminal());
    MemberCompression members(command_line, name, inputs, plan, stream, threads, run);
    if (!members.run()) complete = false;
    check_archive_writes(stream, name);
    std::printf("%" PRId64 " -> %" PRId64 "\n", total, static_cast<int64_t>(ftello(stream)));
    put_archive_in_place(archive, name);
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace zarvo
