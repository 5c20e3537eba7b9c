#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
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
#include "frontend/platform/file_handle.h"
#include "frontend/platform/file_system.h"
#include "frontend/platform/member_streams.h"
#include "frontend/platform/owner_names.h"
#include "frontend/platform/standard_streams.h"
#include "frontend/platform/stream_reader.h"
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
// Standard input, named "-", is listed as one entry; its place among the entries is returned in
// `stream_entry` (-1 when it is not named).
bool list_inputs(const CommandLine& command_line, InputList& inputs, int32_t& stream_entry) {
    bool complete = true;
    stream_entry = -1;
    // With the archive on standard output, the first name is the archive's.
    const int first = is_standard_stream(command_line.names[0]) ? 1 : 0;
    for (int i = first; i < command_line.name_count; ++i) {
        if (is_standard_stream(command_line.names[i])) {
            if (stream_entry >= 0) fatal("-: standard input can be archived once only");
            stream_entry = inputs.entry_count();
            if (inputs.add_stream(stdin, command_line.stdin_name) == 0) {
                stream_entry = -1;
                complete = false;
            }
            continue;
        }
        const NormalisedInput input = normalise_input(command_line.names[i]);
        const int32_t reported_before = inputs.left_out_count() + inputs.stored_once_count();
        const int32_t added = inputs.add_path(input.path.data(), input.name_start);
        const bool reported = inputs.left_out_count() + inputs.stored_once_count() != reported_before;
        // A missing first name of several only names the archive.
        if (added == 0 && !reported && (i != 0 || command_line.name_count == 1 || first == 1)) {
            warn("%s: not found, skipping...\n", printable_name(input.path.data()).data());
            complete = false;
        }
    }
    inputs.finish_listing();
    return complete && !inputs.left_out();
}

void check_archive_writes(std::FILE* archive, const char* archive_name) {
    if (std::fflush(archive) != 0 || std::ferror(archive)) {
        // A reader of standard output that has gone ends the run quietly.
        if (is_standard_stream(archive_name)) end_for_standard_output_error(errno);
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
    std::vector<PlannedPart> parts;     // its entries, or parts of them, in order
    ZeroedArray<uint8_t> stream_bytes;  // of its part of standard input, read before the coding
    HeldReport report;
    platform::HeldOutput output;
    WrittenHeader header;
    int64_t coded_length = 0;
    ZeroedArray<CompressedFile> files;
    ZeroedArray<platform::FileHole> holes;  // the parts' holes, hole_count of them per part
    bool complete = true;
};

// Standard input as an entry: read a member's part at a time, its plan grown as it is read.
struct StreamInput {
    int32_t entry = -1;  // among the entries
    platform::StreamReader* reader = nullptr;
};

// The archive being made: its members coded side by side, each a complete archive of its parts,
// and written to the archive in order, each followed by its record in the chain of members.
class MemberCompression {
public:
    MemberCompression(const CommandLine& command_line, const char* name, const InputList& inputs, MemberPlan& plan,
                      std::FILE* archive, int threads, RunProgress& run, StreamInput stream = {})
        : command_line_(command_line),
          name_(name),
          inputs_(inputs),
          plan_(plan),
          archive_(archive),
          threads_(threads),
          run_(run),
          stream_(stream) {
        planned_entries_ = stream.entry >= 0 ? 0 : inputs.entry_count();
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
        run_ordered_while([this](int32_t k) { return prepare_member(k); }, threads_, jobs);
        return complete_;
    }

    // Bytes written to the archive, and input bytes coded.
    int64_t written() const { return written_; }
    int64_t coded_input() const { return coded_input_; }

private:
    bool prepare_member(int32_t k);
    // Plans the next entry, or the next part of standard input.
    void plan_next();
    bool plan_complete() const { return planned_entries_ == inputs_.entry_count() && !stream_open_; }
    CodedMember& member_at(int32_t k);
    void write_failed(int error);
    void code_member(int32_t k);
    CompressedFile code_part(const PlannedPart& part, ListedTree& tree, SegmentCoder& segments, std::FILE* out,
                             Progress& progress, ZeroedArray<platform::FileHole>& holes);
    void start_writing(int32_t k);
    void finish_member(int32_t k);
    FolderList folders_of(int32_t k);

    const CommandLine& command_line_;
    const char* name_;
    const InputList& inputs_;
    MemberPlan& plan_;
    std::FILE* archive_;
    int threads_;
    RunProgress& run_;
    RunCodingSetup coding_;
    CodingSetup setup_;
    int32_t next_folder_ = 0;
    StreamInput stream_;
    int32_t planned_entries_ = 0;  // entries whose first part is planned
    bool stream_open_ = false;     // standard input is planned up to a part that goes on
    int32_t stream_parts_ = 0;     // its parts planned
    // Read parts of standard input, by member, until that member is prepared.
    std::vector<std::pair<int32_t, ZeroedArray<uint8_t>>> stream_bytes_;
    std::mutex members_mutex_;  // the deque grows on the run's thread while members are coded
    std::deque<std::unique_ptr<CodedMember>> members_by_job_;
    int64_t written_ = 0;
    int64_t coded_input_ = 0;
    platform::OwnerNames owner_names_;
    uint32_t previous_record_crc_ = 0;
    bool complete_ = true;
};

bool MemberCompression::prepare_member(int32_t k) {
    while (!plan_complete() && plan_.member_count() <= k + 1) plan_next();
    if (k >= plan_.member_count()) return false;
    auto member = std::make_unique<CodedMember>();
    const std::span<const PlannedPart> parts = plan_.parts_of(k);
    member->parts.assign(parts.begin(), parts.end());
    if (!stream_bytes_.empty() && stream_bytes_.front().first == k) {
        member->stream_bytes = std::move(stream_bytes_.front().second);
        stream_bytes_.erase(stream_bytes_.begin());
    }
    const std::lock_guard<std::mutex> lock(members_mutex_);
    members_by_job_.push_back(std::move(member));
    return true;
}

void MemberCompression::plan_next() {
    if (planned_entries_ != stream_.entry && !stream_open_) {
        plan_.add_entry(inputs_.entry(planned_entries_++).size);
        return;
    }
    platform::StreamReader& reader = *stream_.reader;
    const auto limit = static_cast<int32_t>(plan_.part_limit());
    ZeroedArray<uint8_t> bytes = reader.take(limit);
    if (!stream_open_ && !reader.more()) {
        // All of it fits in a part: an entry as any other of its size.
        plan_.add_entry(bytes.size());
    } else if (!stream_open_) {
        // Cut as a file of its size is cut: the first part fills what remains of the member.
        const auto room = static_cast<int32_t>(plan_.room_for_cut_entry());
        if (room < bytes.size()) {
            ZeroedArray<uint8_t> rest = std::move(bytes);
            bytes = ZeroedArray<uint8_t>(room);
            std::memcpy(bytes.data(), rest.data(), static_cast<size_t>(room));
            reader.give_back(std::move(rest), room);
        }
        plan_.add_entry_part(bytes.size(), true, stream_parts_++);
        stream_open_ = true;
    } else {
        const bool more = reader.more();
        plan_.add_entry_part(bytes.size(), more, stream_parts_++);
        stream_open_ = more;
    }
    if (!stream_open_) ++planned_entries_;
    stream_bytes_.emplace_back(plan_.member_count() - 1, std::move(bytes));
}

CodedMember& MemberCompression::member_at(int32_t k) {
    const std::lock_guard<std::mutex> lock(members_mutex_);
    return *members_by_job_[static_cast<size_t>(k)];
}

void MemberCompression::code_member(int32_t k) {
    CodedMember& member = member_at(k);
    const ReportBinding bound(member.report);
    const std::span<const PlannedPart> parts{member.parts};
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
        if (parts[i].entry == stream_.entry) {
            const PlannedPart& part = parts[i];
            const ListedPart piece{part.offset, 0, part.number + 1, part.continues ? 0 : part.count};
            const bool whole = part.number == 0 && !part.continues;
            member.files[i] = compress_stream_part(inputs_.entry(part.entry).path, member.stream_bytes.data(),
                                                   part.length, whole ? nullptr : &piece, segments, out, progress);
            member.stream_bytes = ZeroedArray<uint8_t>();
        } else {
            member.files[i] = code_part(parts[i], tree, segments, out, progress, member.holes);
        }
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

void MemberCompression::write_failed(int error) {
    // A reader of standard output that has gone ends the run quietly.
    if (is_standard_stream(name_)) end_for_standard_output_error(error);
    report_write_error(name_, error);
    fatal();
}

void MemberCompression::start_writing(int32_t k) {
    CodedMember& member = member_at(k);
    member.report.release();
    int error = 0;
    if (!member.output.release(archive_, error)) write_failed(error);
}

FolderList MemberCompression::folders_of(int32_t k) {
    FolderList folders;
    const FolderList& all = inputs_.folders();
    // Each member's folders follow the ones of the members before it.
    for (; next_folder_ < all.count(); ++next_folder_) {
        const int32_t f = next_folder_;
        // One after entries not planned yet goes with a later member.
        const int32_t position = all.position(f);
        if (position >= planned_entries_ && !plan_complete()) break;
        int32_t local = 0;
        if (plan_.member_of_folder(position, local) != k) break;
        folders.add(all.name(f), all.name_length(f), all.attributes(f), local);
    }
    return folders;
}

void MemberCompression::finish_member(int32_t k) {
    std::unique_ptr<CodedMember> member;
    {
        const std::lock_guard<std::mutex> lock(members_mutex_);
        member = std::move(members_by_job_[static_cast<size_t>(k)]);
    }
    if (!member->complete) complete_ = false;
    written_ += member->header.length + member->coded_length;
    for (const PlannedPart& part : member->parts) coded_input_ += part.length;
    if (!command_line_.write_record) return;
    // Whether it is the last is known: its preparation planned the member after it, if any.
    const ArchiveLayout layout{member->header.crc, member->header.length, member->coded_length};
    const MemberChain chain{static_cast<uint32_t>(k), previous_record_crc_, k == plan_.member_count() - 1};
    const int32_t first_folder = next_folder_;
    MemberRecordParts parts{{member->parts.data(), member->parts.size()},
                            {member->files.data(), static_cast<size_t>(member->files.size())},
                            {member->holes.data(), static_cast<size_t>(member->holes.size())},
                            folders_of(k),
                            first_folder};
    const IntegrityRecord record = build_member_record(inputs_, std::move(parts), layout, chain, owner_names_);
    const ZeroedArray<uint8_t> bytes = encode_record(record);
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), archive_);
    if (std::fflush(archive_) != 0 || std::ferror(archive_)) write_failed(errno);
    written_ += bytes.size();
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

namespace {

// The archive and where its bytes go: a file that replaces the one at its name once complete,
// or standard output, written as it is made.
class ArchiveOutput {
public:
    explicit ArchiveOutput(const char* name) : name_(name), to_standard_output_(is_standard_stream(name)) {}

    bool replaces() const { return replaces_; }
    const platform::RegularEntry& replaced() const { return replaced_; }

    // Looked at before the inputs are listed, so that the archive being replaced is not listed.
    void look_at_name() {
        if (to_standard_output_) return;
        // A folder there could never be replaced: said before any listing or coding is done.
        if (platform::is_folder_entry(name_)) {
            report_error(name_, EISDIR);
            fatal();
        }
        replaces_ = platform::regular_file_entry(name_, replaced_);
    }

    std::FILE* open() {
        if (to_standard_output_) {
            // From here on, what is printed goes to standard error.
            int error = 0;
            data_.reset(platform::take_standard_output_for_data(error));
            if (data_ == nullptr) {
                report_error("standard output", error);
                fatal();
            }
            return data_.get();
        }
        create_temporary_archive(name_, replaces_ ? &replaced_ : nullptr, file_);
        return file_.stream();
    }

    void finish() {
        if (!to_standard_output_) {
            put_archive_in_place(file_, name_);
            return;
        }
        int error = 0;
        if (!close_checked(data_, error)) end_for_standard_output_error(error);
    }

private:
    const char* name_;
    bool to_standard_output_;
    bool replaces_ = false;
    platform::RegularEntry replaced_;
    platform::TemporaryFile file_;
    FileHandle data_;
};

}  // namespace

ExitStatus run_compression(const CommandLine& command_line) {
    const Text archive_name = archive_name_for(command_line);
    const char* name = archive_name.data();
    ArchiveOutput output(name);
    output.look_at_name();
    InputList inputs(ListingOptions{command_line.hard_links, command_line.xattrs});
    if (output.replaces()) inputs.set_replaced_archive(output.replaced().identity);
    int32_t stream_entry = -1;
    bool complete = list_inputs(command_line, inputs, stream_entry);
    platform::StreamReader standard_input(0);
    // A person typing at it would wait for a run that waits for them.
    if (stream_entry >= 0 && standard_input.is_terminal()) {
        fatal("-: standard input is a terminal; zarvo reads it only from a pipe or a file (zarvo -c < file)");
    }
    const int32_t file_count = inputs.entry_count();
    // A tree of empty folders is something to archive.
    if (file_count == 0 && inputs.folders().count() == 0) fatal("Nothing to compress\n");

    const int64_t member_size =
        command_line.member_size >= 0 ? command_line.member_size : default_member_size_for_level(command_line.level);
    const ZeroedArray<int64_t> sizes = entry_sizes(inputs);
    // With standard input among the entries, the plan grows as it is read.
    MemberPlan plan = stream_entry >= 0 ? MemberPlan(member_size)
                                        : MemberPlan({sizes.data(), static_cast<size_t>(sizes.size())}, member_size);
    if (plan.member_count() > 1 && !command_line.write_record) refuse_members_without_record(name, plan);
    if (stream_entry >= 0 && !command_line.write_record && member_size != single_member) {
        warn(
            "-: standard input is archived in members, which need the integrity record between them; --no-record "
            "makes one member only, with --member-size 0\n");
        fatal();
    }

    std::FILE* stream = output.open();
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
    // A member's coded data is about its input at worst, and waits for its turn in memory; a
    // member of standard input holds its input besides, read before it is coded.
    const int64_t member_bytes = member_size == single_member ? total : member_size;
    const int64_t held = std::min(member_bytes, max_part_length) * (stream_entry >= 0 ? 2 : 1);
    const int32_t members = stream_entry >= 0 ? INT32_MAX : plan.member_count();
    const int threads = threads_for_run(command_line.threads, command_line.level, held, members);
    RunProgress run(total, platform::standard_output_is_terminal());
    MemberCompression coded(command_line, name, inputs, plan, stream, threads, run,
                            StreamInput{stream_entry, &standard_input});
    if (!coded.run()) complete = false;
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        if (is_standard_stream(name)) end_for_standard_output_error(errno);
        report_write_error(name, errno);
        fatal();
    }
    std::printf("%" PRId64 " -> %" PRId64 "\n", coded.coded_input(), coded.written());
    output.finish();
    return complete ? ExitStatus::Success : ExitStatus::Incomplete;
}

}  // namespace zarvo
