#include "frontend/extract/opened_archive.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <span>
#include <utility>

#include "base/block_format.h"
#include "base/level.h"

#include "frontend/report/messages.h"

namespace zarvo {

namespace {

int64_t file_size(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
}

// Whether what a record of version 3 says of the header agrees with it: the header's length, the
// first member's place in the chain, each entry, and a first name before every hard link. A
// record that does not is no sound record of this header.
bool fits_header(const IntegrityRecord& record, const StoredFiles& stored, ZeroedArray<int32_t>& first_of) {
    if (record.version < 3) return true;
    if (record.header_length != stored.header_length || record.member_number != 0 || record.previous_record_crc != 0) {
        return false;
    }
    for (int32_t i = 0; i < record.file_count(); ++i) {
        if (!entry_fits_header(record, stored, i)) return false;
    }
    return resolve_hard_links(record, stored.names, first_of);
}

// At the coded levels, a bound on how much the coder can pack into a byte. The coder keeps an
// interval of W = high - low + 1 values, W >= 2 before each bit (normalization leaves the top
// bytes of low and high apart), W = 2^32 at the start. A bit is coded with a probability of 1 to
// 4095 in 4096, and the interval kept is floor((W - 1) p / 4096) + 1 values for a 1, or
// W - 1 - floor((W - 1) p / 4096) for a 0: at most W - max(1, floor((W - 1) / 4096)) either way.
// So ln W falls by at least 1/8192 per bit: by ln(W / (W - 1)) >= 1/W for W <= 8192, and by
// -ln(4095/4096 + 1/W) >= -ln(8191/8192) beyond. Each byte written multiplies W by 256, and W
// stays within 1 and 2^32, so B bits and n bytes written give B / 8192 <= (32 + 8n) ln 2:
// n >= B / (8192 * 8 ln 2) - 4, and with the flush byte the coded data hold at least
// B / 45426 - 3 bytes, one per 5,678.3 bytes coded, less 3. (log2(4096/4095) a bit, the cost of
// the likeliest prediction, would give one per 2,840, and 64 MiB of zeros come close to that at
// every level, at 2,836; but where the interval is narrow the rounding lets a bit cost less.)
constexpr int64_t coded_bytes_per_byte_written = 5679;
constexpr int64_t coder_slack_bytes = 3;

}  // namespace

bool resolve_hard_links(const IntegrityRecord& record, const ZeroedArray<const char*>& names,
                        ZeroedArray<int32_t>& first_of) {
    first_of = ZeroedArray<int32_t>();
    bool any = false;
    for (int32_t i = 0; i < record.file_count() && !any; ++i) any = record.entries[i].kind == RecordedKind::HardLink;
    if (!any) return true;
    const auto name_of = [&](int32_t k) {
        const PooledBytes true_name = record.extras_of(k).true_name;
        return true_name.length > 0 ? record.text(true_name) : names[k];
    };
    // The files by name, then by place, so that each hard link finds the last one before it of
    // its first name at once, however many there are.
    ZeroedArray<int32_t> files;
    // A file cut across members is named by each of its parts: its hard links share its first.
    for (int32_t k = 0; k < record.file_count(); ++k) {
        if (record.entries[k].kind == RecordedKind::File && record.extras_of(k).part_offset == 0) files.push_back(k);
    }
    const auto before = [&](int32_t a, const char* name, int32_t at) {
        const int order = std::strcmp(name_of(a), name);
        return order < 0 || (order == 0 && a < at);
    };
    if (files.size() > 1) {
        std::sort(files.data(), files.data() + files.size(),
                  [&](int32_t a, int32_t b) { return before(a, name_of(b), b); });
    }
    first_of = ZeroedArray<int32_t>(record.file_count());
    bool all_found = true;
    for (int32_t i = 0; i < record.file_count(); ++i) {
        first_of[i] = -1;
        if (record.entries[i].kind != RecordedKind::HardLink) continue;
        const char* first = record.text(record.extras_of(i).first_name);
        const int32_t* begin = files.data();
        const int32_t* end = begin + files.size();
        const int32_t* found =
            std::lower_bound(begin, end, i, [&](int32_t k, int32_t at) { return before(k, first, at); });
        if (found == begin || std::strcmp(name_of(found[-1]), first) != 0) {
            all_found = false;
            continue;
        }
        first_of[i] = found[-1];
    }
    return all_found;
}

const char* OpenedArchive::entry_name(int32_t i) const {
    const IntegrityRecord* record = recorded_attributes();
    if (record != nullptr && record->extras_of(i).true_name.length > 0)
        return record->text(record->extras_of(i).true_name);
    return stored_.names[i];
}

int64_t fewest_coded_bytes(const ZeroedArray<int32_t>& sizes, int level) {
    // Every file of s bytes is one or more segments, each at least one block of its own, whose
    // header takes 5 bytes: what is coded holds the files' bytes and those headers.
    const int64_t segment = segment_size_for_level(level);
    int64_t stream = 0;
    for (int32_t i = 0; i < sizes.size(); ++i) {
        const int64_t size = sizes[i];
        stream += size + block_header_size * ((size + segment - 1) / segment);
    }
    // Level 0 stores that stream as it is.
    if (level == 0) return stream;
    const int64_t fewest = stream / coded_bytes_per_byte_written - coder_slack_bytes;
    return fewest > 0 ? fewest : 0;
}

namespace {

// The first line of a header with the record: "zarvo -5 record".
Text first_line_of(const HeaderSummary& summary) {
    Text line = make_text();
    const char level[] = {static_cast<char>('0' + summary.level), '\0'};
    append_text(line, header_magic);
    append_text(line, level);
    append_text(line, record_marker);
    return line;
}

// Whether what ends the file is a chain of members, rather than the record of a first and last
// member (an archive of one member, perhaps after bytes that do not belong to it).
bool chain_at_end(const MembersFromEnd& from_end) {
    if (from_end.members.empty()) return false;
    const IntegrityRecord& last = from_end.members.back().record;
    return from_end.members.size() > 1 || last.member_number > 0 || !last.last_member;
}

}  // namespace

OpenedArchive::OpenedArchive(const char* name, Announcement announce)
    : name_(name), file_(open_archive_or_fatal(name)) {
    summary_ = read_header_summary(file_.get(), name, reader_);
    const int64_t list_end = ftello(file_.get());
    size_ = file_size(file_.get());
    fseeko(file_.get(), list_end, SEEK_SET);
    MembersFromEnd from_end;
    bool parsed = false;
    if (record_announced()) {
        const Text first_line = first_line_of(summary_);
        from_end = find_members_from_end(file_.get(), size_, first_line.data());
        fseeko(file_.get(), list_end, SEEK_SET);
        // Read as members, the archive is announced with all of their files, once they are known.
        if (chain_at_end(from_end)) {
            stored_ = parse_header(file_.get(), name, summary_.file_count);
            parsed = true;
            if (read_members(std::move(from_end))) {
                announce_files(announce);
                fseeko(file_.get(), stored_.header_length, SEEK_SET);
                return;
            }
        }
    }
    if (announce != nullptr) announce(name, summary_);
    if (!parsed) stored_ = parse_header(file_.get(), name, summary_.file_count);
    coded_length_ = size_ > stored_.header_length ? size_ - stored_.header_length : 0;
    if (record_announced()) check_record();
    if (!several_members_) add_member_views();
    fseeko(file_.get(), stored_.header_length, SEEK_SET);
}

OpenedArchive::OpenedArchive(const char* name, int level, FoundMember&& member, FileHandle coded)
    : name_(name), file_(std::move(coded)) {
    summary_.level = level;
    found_.push_back(std::move(member));
    FoundMember& found = found_.back();
    summary_.file_count = found.stored.sizes.size();
    summary_.record_marker = true;
    stored_ = std::move(found.stored);
    record_ = std::move(found.record);
    record_state_ = RecordState::Found;
    coded_length_ = found.coded_length();
    size_ = coded_length_;
    members_in_chain_ = record_.member_number + 1;
    MemberView view;
    view.number = record_.member_number;
    view.stored = &stored_;
    view.record = &record_;
    view.coded_length = coded_length_;
    members_.push_back(view);
    const int32_t count = stored_.sizes.size();
    whole_files_ = ZeroedArray<WholeFile>(count);
    for (int32_t i = 0; i < count; ++i) whole_files_[i] = WholeFile{i, 1, stored_.sizes[i], true};
    // Read a member at a time, a hard link reaches its first name within its own member only;
    // one whose first name lies in an earlier member is reported as such when it is decoded.
    resolve_hard_links(record_, stored_.names, first_of_);
}

void OpenedArchive::announce_files(Announcement announce) {
    if (announce == nullptr) return;
    HeaderSummary whole = summary_;
    whole.file_count = whole_file_count();
    announce(name_, whole);
}

void OpenedArchive::add_member_views() {
    MemberView view;
    view.stored = &stored_;
    view.record = sound_record();
    view.coded_start = stored_.header_length;
    view.coded_length = coded_length_;
    view.unsure_from = unsure_from_;
    view.damaged = damaged_;
    members_.push_back(view);
    const int32_t count = stored_.sizes.size();
    // Only a record can say that an entry is a part of a file; one member holds no whole one.
    if (view.record != nullptr) {
        const ZeroedArray<int32_t> member_of_entry(count);
        whole_files_ = whole_files(*view.record, {stored_.names.data(), static_cast<size_t>(count)},
                                   {stored_.sizes.data(), static_cast<size_t>(count)},
                                   {member_of_entry.data(), static_cast<size_t>(count)});
        return;
    }
    whole_files_ = ZeroedArray<WholeFile>(count);
    for (int32_t i = 0; i < count; ++i) whole_files_[i] = WholeFile{i, 1, stored_.sizes[i], true};
}

void OpenedArchive::check_record() {
    const Text shown = printable_name(name_);
    const int64_t header_length = stored_.header_length;
    RecordSearch search = find_record(file_.get(), size_, {header_length, stored_.header_crc, stored_.sizes.size()});
    // Anything but the record of a lone first member may be an archive of members whose end is
    // damaged: they are looked for from the start then.
    const bool lone = search.state == RecordState::Found && search.record.header_matches(stored_.header_crc) &&
                      (search.record.version < 3 || (search.record.last_member && search.record.member_number == 0 &&
                                                     search.record.previous_record_crc == 0));
    if (!lone && !members_looked_for_ && (search.state != RecordState::Found || search.record.version >= 3) &&
        read_members(MembersFromEnd())) {
        return;
    }
    record_state_ = search.state;
    if (search.state == RecordState::Found) {
        if (!search.record.header_matches(stored_.header_crc)) {
            warn("%s: header does not match the integrity record: the archive is damaged\n", shown.data());
            header_rejected_ = true;
            damaged_ = true;
        } else if (search.record.file_count() != stored_.sizes.size() ||
                   !fits_header(search.record, stored_, first_of_)) {
            // Nothing of a damaged record is used, its hard links neither.
            first_of_ = ZeroedArray<int32_t>();
            record_state_ = RecordState::Damaged;
        } else if (search.record.coded_length < fewest_coded_bytes(stored_.sizes, summary_.level)) {
            // The record vouches for sizes its coded data cannot hold: neither can be trusted.
            int64_t listed = 0;
            for (int32_t i = 0; i < stored_.sizes.size(); ++i) listed += stored_.sizes[i];
            warn("%s: header lists %" PRId64 " bytes, more than the integrity record's %" PRId64
                 " bytes of coded data can hold: the archive is damaged\n",
                 shown.data(), listed, search.record.coded_length);
            header_rejected_ = true;
            damaged_ = true;
        } else {
            record_ = std::move(search.record);
            coded_length_ = search.start - header_length;
            if (record_.coded_length != coded_length_) {
                const int64_t difference = coded_length_ - record_.coded_length;
                warn("%s: coded data is %" PRId64 " bytes %s than the integrity record says\n", shown.data(),
                     difference > 0 ? difference : -difference, difference > 0 ? "longer" : "shorter");
                damaged_ = true;
            }
            if (search.trailing > 0) {
                warn("%s: %" PRId64 " bytes follow the integrity record\n", shown.data(), search.trailing);
                damaged_ = true;
            }
        }
    }
    if (record_state_ != RecordState::Found) {
        warn("%s: integrity record is %s: the files cannot be verified\n", shown.data(),
             record_state_ == RecordState::Missing ? "missing" : "damaged");
        damaged_ = true;
        // Where the coded data ends is lost with the record, but the record is at least this
        // long: whatever lies nearer the end may be the record, or the place of data cut off.
        unsure_from_ = size_ - header_length - record_length_lower_bound(stored_.sizes.size());
    }
}

namespace {

// The members from the start of the archive, read forward without decoding, up to the first that
// is not sound or up to `stop_at` (where those found from the end begin; -1 for none).
std::vector<FoundMember> members_from_start(std::FILE* file, const char* first_line, int64_t stop_at) {
    std::vector<FoundMember> found;
    fseeko(file, 0, SEEK_SET);
    ForwardMemberReader reader(file, first_line);
    while (stop_at < 0 || reader.offset() < stop_at) {
        FoundMember member;
        if (reader.next(member) != ForwardMemberReader::Next::Member) break;
        found.push_back(std::move(member));
    }
    return found;
}

// Which members found are in their place in the chain: the run of them from the archive's start
// that each follow the one before, and the run that ends the archive with its last member, less
// any whose number the first run already holds (a member repeated). A member whose record
// vouches for more than its coded data can hold is in no place.
std::vector<bool> in_chain_places(const std::vector<FoundMember>& members, int64_t archive_size, int level) {
    const auto count = members.size();
    std::vector<bool> sound(count);
    for (size_t i = 0; i < count; ++i) {
        sound[i] = members[i].coded_length() >= fewest_coded_bytes(members[i].stored.sizes, level);
    }
    const auto linked = [&](size_t i) {  // member i follows member i - 1
        return sound[i] && sound[i - 1] && members[i].start == members[i - 1].end() &&
               follows_in_chain(members[i - 1], members[i]);
    };
    // The first member, and only it, begins the archive and names no member before it.
    for (size_t i = 0; i < count; ++i) {
        const IntegrityRecord& record = members[i].record;
        const bool first = record.member_number == 0;
        if ((members[i].start == 0) != first || (first && record.previous_record_crc != 0)) sound[i] = false;
    }
    size_t prefix_end = 0;
    if (count > 0 && sound[0] && members[0].start == 0) {
        for (prefix_end = 1; prefix_end < count && linked(prefix_end); ++prefix_end) {}
    }
    size_t suffix_begin = count;
    if (count > 0 && sound[count - 1] && members[count - 1].record.last_member &&
        members[count - 1].end() == archive_size) {
        for (suffix_begin = count - 1; suffix_begin > 0 && linked(suffix_begin); --suffix_begin) {}
    }
    std::vector<bool> in_place(count);
    for (size_t i = 0; i < count; ++i) {
        in_place[i] = i < prefix_end || i >= suffix_begin;
        if (i >= suffix_begin && i >= prefix_end && prefix_end > 0 &&
            members[i].record.member_number <= members[prefix_end - 1].record.member_number) {
            in_place[i] = false;
        }
    }
    return in_place;
}

}  // namespace

bool OpenedArchive::read_members(MembersFromEnd&& from_end) {
    members_looked_for_ = true;
    const Text first_line = first_line_of(summary_);
    std::vector<FoundMember> members;
    if (from_end.reaches_start) {
        members = std::move(from_end.members);
    } else {
        const int64_t suffix_start = from_end.members.empty() ? -1 : from_end.members.front().start;
        members = members_from_start(file_.get(), first_line.data(), suffix_start);
        const int64_t covered = members.empty() ? 0 : members.back().end();
        for (FoundMember& member : from_end.members) {
            if (member.start >= covered) members.push_back(std::move(member));
        }
    }
    const std::vector<bool> in_place = in_chain_places(members, size_, summary_.level);
    int32_t placed = 0;
    for (const bool here : in_place) placed += here;
    // Nothing of it is a member in its place: it is read as one archive, damaged.
    if (placed == 0) return false;
    report_chain(members, in_place);
    for (size_t i = 0; i < members.size(); ++i) {
        if (in_place[i]) found_.push_back(std::move(members[i]));
    }
    several_members_ = true;
    join_members();
    return true;
}

void OpenedArchive::report_chain(const std::vector<FoundMember>& members, const std::vector<bool>& in_place) {
    const Text shown = printable_name(name_);
    int64_t covered = 0;
    int64_t expected = 0;  // the number the next member in its place should have
    bool last_seen = false;
    for (size_t i = 0; i < members.size(); ++i) {
        const FoundMember& member = members[i];
        if (member.start > covered) {
            warn("%s: %" PRId64 " bytes at offset %" PRId64
                 " are no sound member of the archive: a member is cut, damaged or missing\n",
                 shown.data(), member.start - covered, covered);
            damaged_ = true;
        }
        covered = std::max(covered, member.end());
        const int64_t number = member.record.member_number;
        if (!in_place[i]) {
            warn("%s: member %" PRId64 " at offset %" PRId64
                 " is not in its place in the chain of members (repeated, moved, or from another archive): "
                 "its files are not restored\n",
                 shown.data(), number, member.start);
            damaged_ = true;
            continue;
        }
        if (number > expected) {
            if (number == expected + 1) {
                warn("%s: member %" PRId64 " is missing\n", shown.data(), expected);
            } else {
                warn("%s: members %" PRId64 " to %" PRId64 " are missing\n", shown.data(), expected, number - 1);
            }
            damaged_ = true;
        }
        expected = number + 1;
        last_seen = member.record.last_member;
    }
    if (size_ > covered) {
        warn("%s: %" PRId64 " bytes at offset %" PRId64
             " are no sound member of the archive: a member is cut or damaged, or bytes were added\n",
             shown.data(), size_ - covered, covered);
        damaged_ = true;
    }
    if (!last_seen) {
        warn("%s: the archive ends before its last member: members after member %" PRId64 " are missing\n",
             shown.data(), expected - 1);
        damaged_ = true;
    }
    members_in_chain_ = expected;
}

void OpenedArchive::join_members() {
    std::vector<const IntegrityRecord*> records;
    int32_t entries = 0;
    for (const FoundMember& member : found_) {
        records.push_back(&member.record);
        if (member.stored.sizes.size() > INT32_MAX - entries) fatal("Archive header too long");
        entries += member.stored.sizes.size();
    }
    record_ = join_member_records(records);
    record_state_ = RecordState::Found;
    const int64_t first_header = stored_.header_length;
    const uint32_t first_crc = stored_.header_crc;
    stored_ = StoredFiles();
    stored_.header_length = first_header;
    stored_.header_crc = first_crc;
    stored_.names = ZeroedArray<const char*>(entries);
    stored_.sizes = ZeroedArray<int32_t>(entries);
    ZeroedArray<int32_t> member_of_entry(entries);
    int32_t at = 0;
    for (size_t k = 0; k < found_.size(); ++k) {
        const FoundMember& member = found_[k];
        MemberView view;
        view.index = static_cast<int32_t>(k);
        view.number = member.record.member_number;
        view.stored = &member.stored;
        view.record = &member.record;
        view.coded_start = member.coded_start();
        view.coded_length = member.coded_length();
        view.first_entry = at;
        members_.push_back(view);
        for (int32_t i = 0; i < member.stored.sizes.size(); ++i, ++at) {
            stored_.names[at] = member.stored.names[i];
            stored_.sizes[at] = member.stored.sizes[i];
            member_of_entry[at] = static_cast<int32_t>(member.record.member_number);
        }
    }
    summary_.file_count = entries;
    // A hard link's first name may lie in an earlier member; one that lies in none found is
    // never linked (the archive is damaged: a member is missing or out of place).
    if (!resolve_hard_links(record_, stored_.names, first_of_)) {
        warn("%s: a hard link's first name is in no member found: the archive is damaged\n",
             printable_name(name_).data());
        damaged_ = true;
    }
    whole_files_ = whole_files(record_, {stored_.names.data(), static_cast<size_t>(entries)},
                               {stored_.sizes.data(), static_cast<size_t>(entries)},
                               {member_of_entry.data(), static_cast<size_t>(entries)});
}

}  // namespace zarvo
