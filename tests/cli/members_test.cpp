// Whole-program runs on archives of several members: the same archive whatever the threads, one
// member below the member size, files cut across members, each member an archive of the format,
// the chain of members found damaged in every way it can be, the forward reader on a stream,
// members that are not decoded when nothing in them is chosen, and what the record keeps beyond
// bytes (hard links, holes, attributes, owners) across members.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "frontend/archive/integrity_record.h"
#include "frontend/archive/member_search.h"
#include "support/temp_folder.h"
#include "support/temporary_files.h"

namespace zarvo::testing {
namespace {

// Small members, so that a tree of a few hundred KB has several, and every test takes seconds
// under the sanitizers too.
constexpr char member_size[] = "64K";

// The files of the tree, by stored name. big is larger than a member: it is cut into parts.
std::map<std::string, Bytes> tree_files() {
    return {
        {"t/a.txt", text_like_bytes(30000, 1)},  {"t/c.txt", text_like_bytes(50000, 2)},    {"t/empty", {}},
        {"t/sub/b.bin", random_bytes(20000, 3)}, {"t/sub/big", text_like_bytes(200000, 4)},
    };
}

void write_tree(const TempFolder& folder) {
    make_dirs(folder / "t/sub");
    make_dirs(folder / "t/void");
    for (const auto& [name, content] : tree_files()) write_bytes(folder / name, content);
    std::filesystem::create_symlink("a.txt", folder / "t/link");
}

std::vector<std::string> create(const std::string& level, const std::string& archive,
                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"-" + level, "--member-size", member_size};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(archive);
    arguments.push_back("t");
    return arguments;
}

// The report without its last line, the time and memory, which change from run to run.
std::string without_time(const std::string& out) { return out.substr(0, out.rfind("Time ")); }

// Every file under `out` is the tree's own; every file of the tree that is missing was reported
// so (the status is not 0). Nothing else is left there, no temporary file either.
void expect_no_wrong_file(const TempFolder& folder, const std::string& out, const RunResult& run,
                          const std::string& what) {
    for (const auto& [name, content] : tree_files()) {
        const std::string path = folder / (out + "/" + name);
        if (exists(path)) {
            EXPECT_EQ(read_bytes(path), content) << what << ": " << name << " is wrong";
        } else {
            EXPECT_NE(run.status, 0) << what << ": " << name << " is missing";
        }
    }
    if (!exists(folder / out)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / out)) {
        if (entry.is_directory() || entry.is_symlink()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), folder / out).string();
        EXPECT_EQ(tree_files().count(relative), 1u) << what << ": " << relative << " left behind";
    }
}

// The members of an archive file, as found from its end.
std::vector<FoundMember> members_of(const std::string& path, const std::string& level) {
    const File file(std::fopen(path.c_str(), "rb"));
    std::fseek(file.get(), 0, SEEK_END);
    const std::string first_line = "zarvo -" + level + " record";
    MembersFromEnd found = find_members_from_end(file.get(), std::ftell(file.get()), first_line.c_str());
    EXPECT_TRUE(found.reaches_start) << path;
    return std::move(found.members);
}

Bytes slice(const Bytes& bytes, int64_t begin, int64_t end) {
    return Bytes(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end));
}

void append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// The archive with member `k`'s record changed by `change`, and every record after it made to
// name the one before it again, so that the chain still holds: damage only a writer could make.
Bytes rechained(const Bytes& archive, const std::vector<FoundMember>& members, size_t k,
                const std::function<void(IntegrityRecord&)>& change) {
    Bytes result;
    uint32_t previous = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const FoundMember& member = members[i];
        append(result, slice(archive, member.start, member.record_start));
        IntegrityRecord record;
        const Bytes old = slice(archive, member.record_start, member.end());
        EXPECT_TRUE(parse_record(old.data(), static_cast<int64_t>(old.size()), record));
        if (i == k) change(record);
        record.previous_record_crc = previous;
        const ZeroedArray<uint8_t> bytes = encode_record(record);
        result.insert(result.end(), bytes.data(), bytes.data() + bytes.size());
        previous = trailer_checksum(bytes.data() + bytes.size() - record_trailer_length);
    }
    return result;
}

// With any number of threads the archive is the same, byte for byte, and so are the report
// lines; the creation report and the listing say how many members it has.
TEST(Members, SameArchiveWithAnyNumberOfThreads) {
    TempFolder folder;
    write_tree(folder);
    std::string first_report;
    Bytes first;
    for (const std::string threads : {"1", "15", "2"}) {
        const RunResult run = run_zarvo(folder.path(), create("1", "arc" + threads, {"-j", threads}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Bytes archive = read_bytes(folder / ("arc" + threads + ".zarvo"));
        std::string report = without_time(run.out);
        report.replace(report.find("arc" + threads), 3 + threads.size(), "arc");
        if (first.empty()) {
            first = archive;
            first_report = report;
            EXPECT_NE(report.find("Creating archive arc.zarvo with 6 file(s) in 6 members...\n"), std::string::npos)
                << report;
            EXPECT_NE(report.find("\nt/sub/big (part 2 of 4) 65536 -> "), std::string::npos) << report;
            continue;
        }
        EXPECT_EQ(archive, first) << threads;
        EXPECT_EQ(report, first_report) << threads;
    }
    EXPECT_EQ(members_of(folder / "arc1.zarvo", "1").size(), 6u);
    const RunResult list = run_zarvo(folder.path(), {"-l", "arc15.zarvo"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("arc15.zarvo: 5 file(s), 1 link(s), 3 folder(s), 300005 bytes in "), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find(" archive bytes, level 1, 6 members; integrity records intact\n"), std::string::npos)
        << list.out;
    // A file cut across members is one line, with all its bytes.
    const size_t big = list.out.find("  t/sub/big\n");
    ASSERT_NE(big, std::string::npos) << list.out;
    const std::string line = list.out.substr(list.out.rfind('\n', big) + 1, big - list.out.rfind('\n', big));
    EXPECT_EQ(line.rfind("file   0644 ", 0), 0u) << line;
    EXPECT_NE(line.find(" 200000  "), std::string::npos) << line;
}

// Inputs below the member size make one member: the archive that one member always was, whatever
// the member size above them and the threads.
TEST(Members, BelowTheMemberSizeTheArchiveIsOneMember) {
    TempFolder folder;
    write_tree(folder);
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "--member-size", "0", "one", "t"}).status, 0);
    const Bytes one = read_bytes(folder / "one.zarvo");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--member-size", "300005"}, {"-j", "8", "--member-size", "1G"}}) {
        std::vector<std::string> arguments = {"-1", "other"};
        arguments.insert(arguments.begin(), options.begin(), options.end());
        arguments.push_back("t");
        const RunResult run = run_zarvo(folder.path(), arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("Creating archive other.zarvo with 6 file(s)...\n"), std::string::npos) << run.out;
        EXPECT_EQ(read_bytes(folder / "other.zarvo"), one) << ::testing::PrintToString(options);
    }
    const std::vector<FoundMember> members = members_of(folder / "one.zarvo", "1");
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].record.member_number, 0u);
    EXPECT_TRUE(members[0].record.last_member);
    const RunResult list = run_zarvo(folder.path(), {"-l", "one.zarvo"});
    EXPECT_NE(list.out.find("level 1; integrity record intact\n"), std::string::npos) << list.out;
}

// A file cut across members comes back whole, is compared part by part with the file there, is
// tested as one file, goes to standard output in order, and is chosen by its name alone.
TEST(Members, FileCutAcrossMembersRoundTrips) {
    TempFolder folder;
    write_tree(folder);
    ASSERT_EQ(run_zarvo(folder.path(), create("0", "arc")).status, 0);
    const RunResult extracted = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    expect_no_wrong_file(folder, "out", extracted, "extracted");
    EXPECT_EQ(report_of(extracted.out, "Extracting out/t/sub/big 200000 -> "), "done");
    EXPECT_EQ(std::filesystem::read_symlink(folder / "out/t/link"), "a.txt");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "out/t/void"));

    const RunResult compared = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(compared.status, 0) << compared.err;
    EXPECT_EQ(report_of(compared.out, "Comparing out/t/sub/big 200000 -> "), "identical");
    // A byte changed in the third part: the first difference is named where it is in the file.
    Bytes changed = tree_files().at("t/sub/big");
    changed[150000] ^= 0x20;
    write_bytes(folder / "out/t/sub/big", changed);
    const RunResult differs = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(differs.status, 1);
    EXPECT_EQ(report_of(differs.out, "Comparing out/t/sub/big 200000 -> "),
              "differ at 150000: file=" + std::to_string(changed[150000]) +
                  " archive=" + std::to_string(tree_files().at("t/sub/big")[150000]));
    changed = tree_files().at("t/sub/big");
    changed.push_back('x');
    write_bytes(folder / "out/t/sub/big", changed);
    EXPECT_EQ(report_of(run_zarvo(folder.path(), {"arc.zarvo", "out"}).out, "Comparing out/t/sub/big 200000 -> "),
              "file is longer");

    const RunResult test = run_zarvo(folder.path(), {"-t", "arc.zarvo", "-j", "3"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_EQ(report_of(test.out, "Testing t/sub/big 200000 -> "), "ok");
    EXPECT_NE(test.out.find("Tested 6 file(s) of arc.zarvo: 6 ok, 0 not verified, 0 damaged or incomplete\n"),
              std::string::npos)
        << test.out;

    const RunResult streamed = run_zarvo(folder.path(), {"-d", "arc.zarvo", "-"});
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    std::string expected;
    const std::map<std::string, Bytes> files = tree_files();
    for (const char* name : {"t/a.txt", "t/c.txt", "t/sub/b.bin", "t/sub/big"}) {
        const Bytes& content = files.at(name);
        expected.append(content.begin(), content.end());
    }
    EXPECT_EQ(streamed.out, expected);

    const RunResult chosen = run_zarvo(folder.path(), {"-d", "arc.zarvo", "only", "t/sub/big"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(read_bytes(folder / "only/t/sub/big"), tree_files().at("t/sub/big"));
    EXPECT_FALSE(exists(folder / "only/t/a.txt"));
    EXPECT_FALSE(exists(folder / "only/t/sub/b.bin"));
}

// Each member is an archive of the format: a reader of it restores the member's files. On the
// whole archive it restores the first member's alone; a file cut there comes out as its first
// part, under its full name.
TEST(Members, EachMemberIsAnArchiveOfTheFormat) {
    TempFolder folder;
    write_tree(folder);
    for (const std::string level : {"0", "1"}) {
        ASSERT_EQ(run_zarvo(folder.path(), create(level, "arc")).status, 0);
        const Bytes archive = read_bytes(folder / "arc.zarvo");
        const std::vector<FoundMember> members = members_of(folder / "arc.zarvo", level);
        ASSERT_EQ(members.size(), 6u);
        const std::map<std::string, Bytes> files = tree_files();
        const Bytes& big = files.at("t/sub/big");
        EXPECT_EQ(read_as_the_format_says(archive), (std::map<std::string, Bytes>{{"t/a.txt", files.at("t/a.txt")}}));
        // Member 2 holds b.bin and big's first part; member 4 a part alone.
        EXPECT_EQ(read_as_the_format_says(slice(archive, members[2].start, members[2].end())),
                  (std::map<std::string, Bytes>{{"t/sub/b.bin", files.at("t/sub/b.bin")},
                                                {"t/sub/big", slice(big, 0, 45536)}}))
            << level;
        EXPECT_EQ(read_as_the_format_says(slice(archive, members[4].start, members[4].end())),
                  (std::map<std::string, Bytes>{{"t/sub/big", slice(big, 111072, 176608)}}))
            << level;
    }
}

// Every way the chain of members can be broken is found and said, with status 1, and no file
// comes out wrong; the members still in their place give their files.
TEST(Members, BrokenChainIsReportedAndNothingComesOutWrong) {
    TempFolder folder;
    write_tree(folder);
    ASSERT_EQ(run_zarvo(folder.path(), create("0", "arc")).status, 0);
    // Another archive of the same shape, of other bytes.
    make_dirs(folder / "other/t/sub");
    for (const auto& [name, content] : tree_files()) {
        write_bytes(folder / ("other/" + name), text_like_bytes(content.size(), static_cast<uint32_t>(content.size())));
    }
    ASSERT_EQ(run_zarvo(folder.path() + "/other", create("0", "arc")).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    const Bytes other = read_bytes(folder / "other/arc.zarvo");
    const std::vector<FoundMember> m = members_of(folder / "arc.zarvo", "0");
    const std::vector<FoundMember> o = members_of(folder / "other/arc.zarvo", "0");
    ASSERT_EQ(m.size(), 6u);
    ASSERT_EQ(o.size(), 6u);
    const auto member = [&](size_t k) { return slice(archive, m[k].start, m[k].end()); };
    const auto joined = [](const std::vector<Bytes>& pieces) {
        Bytes all;
        for (const Bytes& piece : pieces) append(all, piece);
        return all;
    };
    struct Case {
        const char* what;
        Bytes damaged;
        std::string message;
        std::vector<std::string> restored;  // among the tree's files
    };
    const std::vector<Case> cases = {
        {"member 3 missing",
         joined({member(0), member(1), member(2), member(4), member(5)}),
         "member 3 is missing",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin"}},
        {"members 1 and 2 swapped",
         joined({member(0), member(2), member(1), member(3), member(4), member(5)}),
         "is not in its place in the chain of members",
         {"t/a.txt"}},
        {"member 1 repeated",
         joined({member(0), member(1), member(1), member(2), member(3), member(4), member(5)}),
         "member 1 at offset",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin", "t/sub/big"}},
        {"member 1 of another archive spliced in",
         joined({member(0), slice(other, o[1].start, o[1].end()), member(2), member(3), member(4), member(5)}),
         "member 1 is missing",
         {"t/a.txt", "t/sub/b.bin", "t/sub/big"}},
        {"member 2 cut short",
         joined({member(0), member(1), slice(archive, m[2].start, m[2].record_start - 100),
                 slice(archive, m[2].record_start, m[2].end()), member(3), member(4), member(5)}),
         "are no sound member of the archive",
         {"t/a.txt", "t/c.txt", "t/empty"}},
        {"cut after member 4",
         joined({member(0), member(1), member(2), member(3), member(4)}),
         "the archive ends before its last member",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin"}},
        {"cut inside the last member",
         slice(archive, 0, m[5].record_start + 10),
         "are no sound member of the archive",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin"}},
        {"bytes appended",
         joined({archive, Bytes(20, 0)}),
         "20 bytes at offset",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin", "t/sub/big"}},
        {"the record of member 4 damaged",
         [&] {
             Bytes bytes = archive;
             bytes[static_cast<size_t>(m[4].record_start + 40)] ^= 1;
             return bytes;
         }(),
         "are no sound member of the archive",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin"}},
        {"a part's offset that disagrees, chain rebuilt",
         rechained(archive, m, 4, [](IntegrityRecord& r) { r.extras_for(0).part_offset += 1; }),
         "whose other parts are missing or do not agree",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin"}},
        {"a part that says it is the last, chain rebuilt",
         rechained(archive, m, 3, [](IntegrityRecord& r) { r.entries[0].flags = 0; }),
         "whose other parts are missing or do not agree",
         {"t/a.txt", "t/c.txt", "t/empty", "t/sub/b.bin"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        write_bytes(folder / "damaged.zarvo", c.damaged);
        const std::string out = "out" + std::to_string(index++);
        const RunResult run = run_zarvo(folder.path(), {"damaged.zarvo", out});
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
        expect_no_wrong_file(folder, out, run, c.what);
        for (const std::string& name : c.restored) EXPECT_TRUE(exists(folder / (out + "/" + name))) << c.what << name;
        EXPECT_EQ(run_zarvo(folder.path(), {"-t", "damaged.zarvo"}).status, 1) << c.what;
        EXPECT_EQ(run_zarvo(folder.path(), {"-l", "damaged.zarvo"}).status, 1) << c.what;
        // To standard output only whole, sound files go, and the run says it was not all.
        const RunResult streamed = run_zarvo(folder.path(), {"-d", "damaged.zarvo", "-", "t/sub/big"});
        EXPECT_EQ(streamed.status, 1) << c.what;
        if (std::find(c.restored.begin(), c.restored.end(), "t/sub/big") == c.restored.end()) {
            const Bytes big = tree_files().at("t/sub/big");
            EXPECT_NE(streamed.out, std::string(big.begin(), big.end())) << c.what;
        }
    }
}

// Members that hold nothing chosen are not decoded: with the coded data of every member but the
// last damaged, the last file still comes out whole, with status 0; all of them do not.
TEST(Members, TakingTheLastFileDecodesOneMember) {
    TempFolder folder;
    make_dirs(folder / "many");
    for (int i = 0; i < 20; ++i) {
        write_bytes(folder / ("many/f" + std::to_string(100 + i)), text_like_bytes(10000, static_cast<uint32_t>(i)));
    }
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "--member-size", "10K", "arc", "many"}).status, 0);
    const std::vector<FoundMember> members = members_of(folder / "arc.zarvo", "1");
    ASSERT_EQ(members.size(), 20u);
    Bytes archive = read_bytes(folder / "arc.zarvo");
    for (size_t k = 0; k + 1 < members.size(); ++k) {
        archive[static_cast<size_t>(members[k].coded_start() + members[k].coded_length() / 2)] ^= 0x55;
    }
    write_bytes(folder / "damaged.zarvo", archive);
    const RunResult last = run_zarvo(folder.path(), {"-d", "damaged.zarvo", "out", "many/f119"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(read_bytes(folder / "out/many/f119"), text_like_bytes(10000, 19));
    EXPECT_EQ(last.out.find("f118"), std::string::npos) << last.out;
    const RunResult all = run_zarvo(folder.path(), {"-d", "damaged.zarvo", "all"});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(report_of(all.out, "Extracting all/many/f100 10000 -> "), "not extracted");
}

// Read once through a pipe, the forward reader finds every member where the walk from the end
// finds it, hands on each member's coded data, and stops at the end of the stream.
TEST(Members, ForwardReaderFindsTheMembersOfAStream) {
    TempFolder folder;
    write_tree(folder);
    ASSERT_EQ(run_zarvo(folder.path(), create("1", "arc")).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    const std::vector<FoundMember> expected = members_of(folder / "arc.zarvo", "1");
    const std::string command = "cat '" + folder / "arc.zarvo" + "'";
    std::FILE* stream = ::popen(command.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    ForwardMemberReader reader(stream, "zarvo -1 record");
    std::vector<FoundMember> found;
    for (;;) {
        FoundMember member;
        Bytes coded;
        const ForwardMemberReader::Next next = reader.next(member, [&coded](const uint8_t* bytes, size_t length) {
            coded.insert(coded.end(), bytes, bytes + length);
        });
        if (next == ForwardMemberReader::Next::End) break;
        ASSERT_EQ(next, ForwardMemberReader::Next::Member) << found.size();
        EXPECT_EQ(coded, slice(archive, member.coded_start(), member.record_start)) << found.size();
        found.push_back(std::move(member));
    }
    ::pclose(stream);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].start, expected[k].start) << k;
        EXPECT_EQ(found[k].record_start, expected[k].record_start) << k;
        EXPECT_EQ(found[k].record_crc, expected[k].record_crc) << k;
        EXPECT_EQ(found[k].record.member_number, k) << k;
        if (k > 0) {
            EXPECT_TRUE(follows_in_chain(found[k - 1], found[k])) << k;
        }
    }
    EXPECT_EQ(reader.offset(), static_cast<int64_t>(archive.size()));
}

// Members need the record between them: without it the decoder would read the next member's
// header as the end of the coded data. Refused before anything is made.
TEST(Members, SeveralMembersNeedTheRecord) {
    TempFolder folder;
    write_tree(folder);
    const RunResult run = run_zarvo(folder.path(), create("0", "arc", {"--no-record"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("arc.zarvo: an archive of 6 members needs the integrity record between them"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(folder / "arc.zarvo"));
    EXPECT_EQ(run_zarvo(folder.path(), {"-0", "--no-record", "--member-size", "0", "plain", "t"}).status, 0);
}

// What the record keeps beyond bytes holds across members: a hard link in a later member than its
// first name (a file cut into parts among them), the holes of each part, a FIFO, an extended
// attribute and, as root, an owner; and a hard link chosen alone brings the content of a file cut
// across members under its own name.
TEST(Members, HardLinksHolesAndAttributesCrossMembers) {
    TempFolder folder;
    make_dirs(folder / "t/zz");
    write_bytes(folder / "t/a", text_like_bytes(1000, 5));
    const bool with_xattr = ::lsetxattr((folder / "t/a").c_str(), "user.note", "v", 1, 0) == 0;
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::lchown((folder / "t/a").c_str(), 1234, 5678), 0);
    }
    // 300 KB with data at 0 and at 200K, holes between and at the end: its parts have holes.
    const Bytes head = text_like_bytes(4096, 6);
    const Bytes middle = text_like_bytes(4096, 7);
    {
        const int fd = ::open((folder / "t/big").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 200 << 10), static_cast<ssize_t>(middle.size()));
        ASSERT_EQ(::ftruncate(fd, 300 << 10), 0);
        ::close(fd);
    }
    ASSERT_EQ(::link((folder / "t/a").c_str(), (folder / "t/zz/hard_a").c_str()), 0);
    ASSERT_EQ(::link((folder / "t/big").c_str(), (folder / "t/zz/hard_big").c_str()), 0);
    ASSERT_EQ(::mkfifo((folder / "t/zz/fifo").c_str(), 0640), 0);
    const Bytes big = read_bytes(folder / "t/big");

    const RunResult made = run_zarvo(folder.path(), {"-1", "--member-size", member_size, "-j", "4", "arc", "t"});
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult list = run_zarvo(folder.path(), {"-l", "arc.zarvo"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("  t/zz/hard_a => t/a\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  t/zz/hard_big => t/big\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" members; integrity records intact\n"), std::string::npos) << list.out;
    const RunResult test = run_zarvo(folder.path(), {"-t", "-j", "4", "arc.zarvo"});
    EXPECT_EQ(test.status, 0) << test.out << test.err;

    for (const char* threads : {"1", "4"}) {
        const std::string out = std::string("out") + threads;
        const RunResult run = run_zarvo(folder.path(), {"-j", threads, "-d", "arc.zarvo", out});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string root = folder / (out + "/t");
        EXPECT_EQ(read_bytes(root + "/big"), big) << threads;
        struct stat a {
        }, hard_a{}, whole{}, hard_big{}, fifo{};
        ASSERT_EQ(::lstat((root + "/a").c_str(), &a), 0);
        ASSERT_EQ(::lstat((root + "/zz/hard_a").c_str(), &hard_a), 0);
        ASSERT_EQ(::lstat((root + "/big").c_str(), &whole), 0);
        ASSERT_EQ(::lstat((root + "/zz/hard_big").c_str(), &hard_big), 0);
        ASSERT_EQ(::lstat((root + "/zz/fifo").c_str(), &fifo), 0);
        EXPECT_EQ(a.st_ino, hard_a.st_ino) << threads;
        EXPECT_EQ(whole.st_ino, hard_big.st_ino) << threads;
        EXPECT_EQ(whole.st_nlink, 2u) << threads;
        EXPECT_EQ(whole.st_size, 300 << 10) << threads;
        // Data at two places, 4 KiB each: a file written out in full would take 300 KiB.
        EXPECT_LT(whole.st_blocks * 512, 100 << 10) << threads;
        EXPECT_TRUE(S_ISFIFO(fifo.st_mode)) << threads;
        if (as_root) {
            EXPECT_EQ(a.st_uid, 1234u) << threads;
            EXPECT_EQ(a.st_gid, 5678u) << threads;
        }
        if (with_xattr) {
            char value[8] = {};
            EXPECT_EQ(::lgetxattr((root + "/a").c_str(), "user.note", value, sizeof value), 1) << threads;
            EXPECT_EQ(value[0], 'v') << threads;
        }
    }

    // Chosen alone, the hard link gets the content; its first name is not made.
    const RunResult chosen = run_zarvo(folder.path(), {"-d", "arc.zarvo", "one", "t/zz/hard_big"});
    ASSERT_EQ(chosen.status, 0) << chosen.out << chosen.err;
    EXPECT_EQ(read_bytes(folder / "one/t/zz/hard_big"), big);
    EXPECT_FALSE(exists(folder / "one/t/big"));
}

}  // namespace
}  // namespace zarvo::testing
