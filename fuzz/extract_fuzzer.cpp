// Extraction of damaged and arbitrary archives. The first input byte chooses how the rest is used:
//
// - Even: the rest is an archive. Header parsing, the integrity record and decoding at levels 0 to
//   2, then, on a second run into the same folder, comparison with the files the first run wrote.
// - Odd: the rest says how to damage an archive of known files: a level and the record's shape
//   (version 3, 2 or 1; version 3 with a mark or a field of its own on one entry or on the
//   folder), up to four changes (a byte changed, bytes cut from the end, inserted, taken out or
//   appended, the archive doubled), then the content of two files. They are archived with the
//   integrity record, the changes are applied, and the damaged archive is extracted twice. A run
//   that reports success must have given exactly the archived files, as long as the first line
//   still announces the record (without it the archive is one of the plain format, whose damage
//   the data cannot always show).
//
// Extraction enters where the program's does once its command line is read: the archive opened
// (header, record, their match), then decoded into a folder (the tree, each file extracted or
// compared), so that all of it is covered and none of the argument parsing.
//
// The level in the header is brought into 0..2 so that a run stays near 30 MB, and archives that
// list more than a few hundred files or more bytes than a few fuzzer inputs' worth are passed
// over: their listed sizes, not their bytes, set the work (up to some 50 stream bytes per listed
// byte in a hostile stream), and decoding more proves nothing a smaller listing does not.
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/crc32c.h"
#include "base/fatal.h"
#include "base/memory_accounting.h"
#include "codec/coding_session.h"
#include "frontend/archive/archive_header.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/compress/file_compression.h"
#include "frontend/extract/archive_extraction.h"
#include "frontend/extract/opened_archive.h"
#include "frontend/extract/restore_policy.h"
#include "frontend/platform/file_handle.h"
#include "frontend/platform/file_system.h"
#include "frontend/report/progress.h"
#include "fuzz_support.h"

namespace zarvo::fuzzing {
namespace {

constexpr int32_t max_files = 256;
// Under the sanitizers the models decode some 30 KB a second, a stored stream far more.
constexpr int64_t max_listed_bytes_stored = 1 << 16;
constexpr int64_t max_listed_bytes_coded = 1 << 11;
constexpr int magic_length = sizeof(header_magic) - 1;
constexpr int max_changes = 4;
constexpr size_t change_size = 4;  // kind, two bytes of position, value
constexpr size_t max_content = 2048;

// The raw index of the level character: the first line's eighth character once CRs, which the
// header reader drops wherever they are, are left out. None when the line is shorter.
std::optional<size_t> level_index(const Bytes& archive) {
    int stored = 0;
    for (size_t i = 0; i < archive.size(); ++i) {
        const uint8_t c = archive[i];
        if (c == '\n' || c == static_cast<uint8_t>(header_end)) break;
        if (c == '\r') continue;
        if (stored == magic_length) return i;
        ++stored;
    }
    return std::nullopt;
}

// Rewrites any level character into '0'..'2'; false when the header names no level (it would
// then be extracted at the default level).
bool clamp_level(Bytes& archive) {
    const std::optional<size_t> at = level_index(archive);
    if (!at) return false;
    uint8_t& level = archive[*at];
    if (level < '0' || level > '2') level = static_cast<uint8_t>('0' + level % 3);
    return true;
}

// Whether the listing is small enough to decode quickly. A header the reader rejects is
// small: the run ends right there.
bool small_listing(const std::string& path) {
    try {
        const OpenedArchive archive(path.c_str());
        if (archive.file_count() > max_files) return false;
        int64_t listed = 0;
        for (int32_t i = 0; i < archive.file_count(); ++i) {
            const int32_t size = archive.stored().sizes[i];
            listed += size > 0 ? size : 0;
        }
        return listed <= (archive.summary().level == 0 ? max_listed_bytes_stored : max_listed_bytes_coded);
    } catch (const FatalError&) {
        return true;
    }
}

// What `zarvo -d ARCHIVE OUT` does once its command line is read: every entry extracted into OUT,
// or compared with the file there. Its exit status: 0 when all was as asked, 1 when not, 2 when
// the run ended on an error.
int extract(const std::string& archive_path, const std::string& out) {
    const std::string output_dir = out + "/";
    try {
        const OpenedArchive archive(archive_path.c_str());
        // As a plain user would, even when fuzzing runs as root: arbitrary bytes must not make
        // device nodes, give files away or set capabilities, however briefly.
        FolderDestination destination(output_dir.c_str(), RestorePolicy(false, platform::creation_mask()));
        EntrySelection everything(nullptr, 0);
        return extract_archive(archive, destination, everything, CodingSetup{}) ? 0 : 1;
    } catch (const FatalError&) {
        return 2;
    } catch (const std::bad_alloc&) {
        return 2;
    }
}

struct ArchivedFile {
    std::string name;  // stored name, in the scratch folder
    Bytes content;
};

// How the record of an archive made here looks: the byte after the first gives the level (its
// remainder by 3) and this (the rest).
struct RecordShape {
    int version = current_record_version;
    int mark = -1;  // version 3: which mark or field of its own it has, -1 for none
};

constexpr int mark_count = 8;

RecordShape shape_of(uint8_t byte) {
    const int rest = byte / 3;
    switch (rest % 4) {
        case 1: return {2, -1};
        case 2: return {1, -1};
        case 3: return {3, rest / 4 % mark_count};
        default: return {3, -1};
    }
}

// Gives entry `b` (the second) or `a`, or the folder, what `mark` says: marks that withhold an
// entry, a torn one, and the fields of version 3 that this version reads but does not restore.
void apply_mark(IntegrityRecord& record, int mark, int64_t b_size) {
    switch (mark) {
        case 0: record.entries[1].flags |= entry_torn; break;
        case 1: record.entries[1].flags = entry_changed; break;
        case 2: record.entries[0].flags |= entry_filler; break;
        case 3: {
            const PooledBytes names[] = {record.add_bytes("security.capability", 19), record.add_bytes("user.x", 6)};
            const PooledBytes values[] = {record.add_bytes("\x01\x00", 2), record.add_bytes("y", 1)};
            record.extras_for(0).xattrs = record.add_xattrs(names, values);
            break;
        }
        case 4:
            if (b_size > 0) {
                const Hole hole{0, b_size};
                record.extras_for(1).holes = record.add_holes({&hole, 1});
            }
            break;
        case 5: record.entries[0].flags |= entry_continues; break;
        case 6: record.extras_for(1).true_name = record.add_bytes("b\nc", 3); break;
        default: {
            const PooledBytes name = record.add_bytes("user.folder", 11);
            const PooledBytes value = record.add_bytes("", 0);
            record.folder_extras[0].xattrs = record.add_xattrs({&name, 1}, {&value, 1});
            break;
        }
    }
}

// An archive of `files` (written in `folder` under their names) and an empty folder "d" at
// `level`, with the integrity record, made as the program makes one: the header, each file coded
// through the compress room (segments, transforms and their check), then the record of `shape`.
Bytes make_archive(const ScratchFolder& folder, int level, const std::vector<ArchivedFile>& files, RecordShape shape) {
    std::string header = std::string(header_magic) + std::to_string(level) + record_marker + "\r\n";
    for (const ArchivedFile& file : files) header += std::to_string(file.content.size()) + "\t" + file.name + "\r\n";
    header += header_end;
    const std::string archive_path = folder / "made.zarvo";
    {
        FileHandle archive(std::fopen(archive_path.c_str(), "w+b"));
        FUZZ_CHECK(archive != nullptr);
        FUZZ_CHECK(std::fwrite(header.data(), 1, header.size(), archive.get()) == header.size());
        IntegrityRecord record;
        record.version = shape.version;
        record.header_crc = crc32c(reinterpret_cast<const uint8_t*>(header.data()), header.size());
        record.header_length = static_cast<int64_t>(header.size());
        const int32_t count = static_cast<int32_t>(files.size());
        record.entries = ZeroedArray<RecordedEntry>(count);
        record.add_owner(0, 0, "root", "root");
        record.add_owner(1000, 1000, "", "users");
        CodingSession session(level);
        session.start(CoderMode::Compress, archive.get());
        SegmentCoder segments(session);
        Progress progress(0, false);
        for (int32_t i = 0; i < count; ++i) {
            const std::string path = folder / files[i].name;
            write_file(path, files[i].content);
            const int32_t size = static_cast<int32_t>(files[i].content.size());
            ReachedFile input;
            input.file.reset(platform::open_regular_file(path.c_str(), input.error, false));
            FUZZ_CHECK(input.file != nullptr);
            input.state = ReachedFile::State::Open;
            const CompressedFile coded =
                compress_file(path.c_str(), size, std::move(input), segments, archive.get(), progress);
            FUZZ_CHECK(coded.as_listed && coded.read_in_full);
            record.entries[i].content_crc = coded.crc;
            record.entries[i].attributes.permissions = 0644;
            record.entries[i].owner = static_cast<uint32_t>(i % 2);
        }
        session.finish();
        record.coded_length = ftello(archive.get()) - static_cast<int64_t>(header.size());
        if (shape.version >= 2) {
            record.folders.add("d", 1, EntryAttributes{0750, {1000000000, 5}}, 0);
            record.folder_extras.push_back(FolderExtras{1, {}});
        }
        if (shape.mark >= 0) apply_mark(record, shape.mark, static_cast<int64_t>(files[1].content.size()));
        const ZeroedArray<uint8_t> bytes = encode_record(record);
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), archive.get()) ==
                   static_cast<size_t>(bytes.size()));
        int error = 0;
        FUZZ_CHECK(close_checked(archive, error));
    }
    bool found = false;
    Bytes archive = read_file(archive_path, found);
    FUZZ_CHECK(found);
    return archive;
}

// Whether the first line is exactly the magic, a level digit and the record's marker.
bool announces_record(const Bytes& archive) {
    const std::string line = std::string(header_magic) + "0" + record_marker + "\r\n";
    if (archive.size() < line.size()) return false;
    for (size_t i = 0; i < line.size(); ++i) {
        const bool digit = i == static_cast<size_t>(magic_length);
        if (digit ? archive[i] < '0' || archive[i] > '9' : archive[i] != static_cast<uint8_t>(line[i])) return false;
    }
    return true;
}

void extract_arbitrary_archive(Bytes archive) {
    if (!clamp_level(archive)) return;
    ScratchFolder folder;
    const std::string archive_path = folder / "fuzz.zarvo";
    write_file(archive_path, archive);
    if (!small_listing(archive_path)) return;

    const int64_t used_before = zarvo::memory_used();
    const std::string out = folder / "out";
    const int first = extract(archive_path, out);
    FUZZ_CHECK(zarvo::memory_used() == used_before);
    const int second = extract(archive_path, out);
    FUZZ_CHECK(zarvo::memory_used() == used_before);
    FUZZ_CHECK(first >= 0 && first <= 2 && second >= 0 && second <= 2);
    // Decoding is deterministic: files the first run extracted in full compare as identical.
    if (first == 0) FUZZ_CHECK(second == 0);
}

void apply_change(Bytes& archive, const uint8_t* change) {
    if (archive.empty()) return;
    const size_t at = (static_cast<size_t>(change[1]) << 8 | change[2]) % archive.size();
    const uint8_t value = change[3];
    switch (change[0] % 6) {
        case 0: archive[at] ^= value != 0 ? value : 1; break;
        case 1: archive.resize(archive.size() - (at % 64 + 1 < archive.size() ? at % 64 + 1 : archive.size())); break;
        case 2: archive.insert(archive.begin() + static_cast<long>(at), value); break;
        case 3: archive.erase(archive.begin() + static_cast<long>(at)); break;
        case 4: archive.insert(archive.end(), at % 8 + 1, value); break;
        case 5: {
            const Bytes copy = archive;
            archive.insert(archive.end(), copy.begin(), copy.end());
            break;
        }
    }
}

void extract_damaged_archive(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const int level = data[0] % 3;
    const RecordShape shape = shape_of(data[0]);
    const size_t changes = data[1] % max_changes + 1;
    if (size < 2 + changes * change_size) return;
    const uint8_t* change = data + 2;
    const uint8_t* content = change + changes * change_size;
    const size_t content_size = std::min(max_content, size - 2 - changes * change_size);
    const Bytes first(content, content + content_size / 2);
    const Bytes second(content + content_size / 2, content + content_size);

    ScratchFolder folder;
    const int64_t used_before = zarvo::memory_used();
    Bytes archive = make_archive(folder, level, {{"a", first}, {"b", second}}, shape);
    for (size_t k = 0; k < changes; ++k) apply_change(archive, change + k * change_size);
    // What the changes made of the header may list far more than the files: keep runs short.
    if (!clamp_level(archive)) return;
    const std::string damaged_path = folder / "damaged.zarvo";
    write_file(damaged_path, archive);
    if (!small_listing(damaged_path)) return;

    const std::string out = folder / "out";
    const int extracted = extract(damaged_path, out);
    const int compared = extract(damaged_path, out);
    FUZZ_CHECK(zarvo::memory_used() == used_before);
    FUZZ_CHECK(extracted >= 0 && extracted <= 2 && compared >= 0 && compared <= 2);
    if (!announces_record(archive)) return;
    if (extracted == 0) {
        bool found = false;
        FUZZ_CHECK(read_file(out + "/a", found) == first && found);
        FUZZ_CHECK(read_file(out + "/b", found) == second && found);
    }
    // The comparison decodes the same bytes and judges them the same way.
    FUZZ_CHECK((extracted == 0) == (compared == 0));
}

}  // namespace
}  // namespace zarvo::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvo::fuzzing;
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        extract_arbitrary_archive(Bytes(data + 1, data + size));
    } else {
        extract_damaged_archive(data + 1, size - 1);
    }
    return 0;
}
