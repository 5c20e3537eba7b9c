// Whole-program runs on damaged archives: with the integrity record every run gives either the
// exact files or status 1 and a message naming what is wrong; without it, what the data allow is
// found. Also -t, --no-record, and the record's invisibility to a reader of the format as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/crafted_tail.h"
#include "support/temp_folder.h"
#include "support/temporary_files.h"

namespace zarvo::testing {
namespace {

// Calls to a few targets between other instruction bytes: enough for an X86 block.
Bytes x86_code(size_t size) {
    Bytes code;
    for (uint32_t k = 0; code.size() < size; ++k) {
        const uint32_t target = (k * 7919) % 4096;
        code.insert(code.end(),
                    {0xE8, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0, 0, 0x90, 0x48});
    }
    code.resize(size);
    return code;
}

// The inputs of the archives under test, by stored name.
std::map<std::string, Bytes> inputs() {
    return {
        {"notes.txt", text_like_bytes(20000, 21)},
        {"prog", x86_code(8000)},
        {"empty", {}},
        {"d/noise", random_bytes(3000, 22)},
    };
}

void write_inputs(const TempFolder& folder) {
    make_dirs(folder / "d");
    for (const auto& [name, content] : inputs()) write_bytes(folder / name, content);
}

std::vector<std::string> archive_command(const std::string& level, const std::string& archive) {
    return {"-" + level, archive, "notes.txt", "prog", "empty", "d"};
}

struct Layout {
    size_t header;  // through the 0x1A
    size_t record;  // length of the integrity record
    size_t size;
};

Layout layout_of(const Bytes& archive) {
    return {header_length(archive), archive.size() - coded_data_end(archive), archive.size()};
}

Bytes cut(const Bytes& archive, size_t keep) {
    return Bytes(archive.begin(), archive.begin() + static_cast<long>(keep));
}

Bytes changed(Bytes archive, size_t at, uint8_t mask) {
    archive.at(at) ^= mask;
    return archive;
}

Bytes inserted(Bytes archive, size_t at, const Bytes& bytes) {
    archive.insert(archive.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    return archive;
}

Bytes erased(Bytes archive, size_t at, size_t count) {
    archive.erase(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at + count));
    return archive;
}

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Offset of the first digit of the size of the list line for `name`.
size_t size_digit_of(const Bytes& archive, const std::string& name) {
    const std::string text(archive.begin(), archive.begin() + static_cast<long>(header_length(archive)));
    const size_t tab = text.find("\t" + name + "\r\n");
    return text.rfind('\n', tab) + 1;
}

// Every file that a run leaves is exact; a run that reports success leaves them all, and says
// nothing on standard error.
void expect_no_wrong_file(const TempFolder& folder, const std::string& out, const RunResult& run,
                          const std::string& what) {
    for (const auto& [name, content] : inputs()) {
        const std::string path = out + "/" + name;
        if (exists(folder / path)) {
            EXPECT_EQ(read_bytes(folder / path), content) << what << ": " << name << " is wrong";
        } else {
            EXPECT_NE(run.status, 0) << what << ": " << name << " is missing";
            EXPECT_NE(report_of(run.out, "Extracting " + path + " " + std::to_string(content.size()) + " -> "), "done")
                << what << ": " << name;
        }
    }
    if (run.status == 0) {
        EXPECT_EQ(run.err, "") << what;
    }
    // Nothing else is left behind: no temporary file of one that was not extracted.
    if (!exists(folder / out)) return;
    const std::map<std::string, Bytes> expected = inputs();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / out)) {
        if (entry.is_directory()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), folder / out).string();
        EXPECT_EQ(expected.count(relative), 1u) << what << ": " << relative << " left behind";
    }
}

struct DamageCase {
    std::string what;
    std::function<Bytes(const Bytes& archive, const Layout& at)> damage;
    std::string message;  // found in what the run prints; when empty, exact files with status 0 are right too
};

std::vector<DamageCase> damage_cases(const Bytes& other_archive) {
    std::vector<DamageCase> cases;
    // clang-format off
    for (size_t k = 1; k <= 16; ++k) {
        cases.push_back({"cut by " + std::to_string(k), [k](const Bytes& a, const Layout& l) { return cut(a, l.size - k); },
                         "integrity record is missing"});
    }
    cases.push_back({"cut into the end of the coded data",
                     [](const Bytes& a, const Layout& l) { return cut(a, l.size - l.record - 20); }, "incomplete"});
    cases.push_back({"cut to half", [](const Bytes& a, const Layout& l) { return cut(a, l.header + (l.size - l.header) / 2); },
                     "incomplete"});
    cases.push_back({"cut after the header and 3 bytes", [](const Bytes& a, const Layout& l) { return cut(a, l.header + 3); },
                     "incomplete"});
    cases.push_back({"cut after the header", [](const Bytes& a, const Layout& l) { return cut(a, l.header); }, "incomplete"});
    cases.push_back({"level digit", [](const Bytes& a, const Layout&) { return changed(a, 7, 0x01); },
                     "header does not match the integrity record"});
    cases.push_back({"record marker", [](const Bytes& a, const Layout&) { return changed(a, 9, 0x20); }, ""});
    cases.push_back({"a letter of a name", [](const Bytes& a, const Layout& l) { return changed(a, l.header - 4, 0x02); },
                     "header does not match the integrity record"});
    cases.push_back({"a size digit, still a number",
                     [](const Bytes& a, const Layout&) { return changed(a, size_digit_of(a, "notes.txt"), 0x01); },
                     "header does not match the integrity record"});
    cases.push_back({"a size digit, now a letter",
                     [](const Bytes& a, const Layout&) { return changed(a, size_digit_of(a, "prog"), 0x40); },
                     "header corrupted"});
    cases.push_back({"the header's end mark", [](const Bytes& a, const Layout& l) { return changed(a, l.header - 1, 0x01); }, ""});
    for (const size_t part : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
        for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}}) {
            cases.push_back({"coded byte at " + std::to_string(part) + "/4 ^ " + std::to_string(mask),
                             [part, mask](const Bytes& a, const Layout& l) {
                                 return changed(a, l.header + (l.size - l.record - l.header) * part / 4, mask);
                             },
                             ""});
        }
    }
    cases.push_back({"last coded byte", [](const Bytes& a, const Layout& l) { return changed(a, l.size - l.record - 1, 0x10); },
                     ""});
    cases.push_back({"record lead-in", [](const Bytes& a, const Layout& l) { return changed(a, l.size - l.record, 0x01); },
                     "integrity record is damaged"});
    cases.push_back({"record's coded length", [](const Bytes& a, const Layout& l) { return changed(a, l.size - l.record + 12, 0x01); },
                     "integrity record is damaged"});
    cases.push_back({"record's first checksum", [](const Bytes& a, const Layout& l) { return changed(a, l.size - l.record + 21, 0x04); },
                     "integrity record is damaged"});
    cases.push_back({"record's own checksum", [](const Bytes& a, const Layout& l) { return changed(a, l.size - 12, 0x04); },
                     "integrity record is damaged"});
    cases.push_back({"record's magic number", [](const Bytes& a, const Layout& l) { return changed(a, l.size - 1, 0x01); },
                     "integrity record is missing"});
    cases.push_back({"a byte inserted where the coded data begins",
                     [](const Bytes& a, const Layout& l) { return inserted(a, l.header, {0x00}); }, "longer than"});
    cases.push_back({"3 bytes inserted in the coded data",
                     [](const Bytes& a, const Layout& l) { return inserted(a, (l.header + l.size - l.record) / 2, {1, 2, 3}); },
                     "longer than"});
    cases.push_back({"a byte taken out of the coded data",
                     [](const Bytes& a, const Layout& l) { return erased(a, (l.header + l.size - l.record) / 2, 1); },
                     "shorter than"});
    cases.push_back({"a zero byte appended", [](const Bytes& a, const Layout&) { return joined(a, Bytes(1, 0)); },
                     "1 bytes follow the integrity record"});
    cases.push_back({"5 zero bytes appended", [](const Bytes& a, const Layout&) { return joined(a, Bytes(5, 0)); },
                     "5 bytes follow the integrity record"});
    cases.push_back({"itself appended", [](const Bytes& a, const Layout&) { return joined(a, a); },
                     "bytes follow the integrity record"});
    cases.push_back({"another archive appended", [other_archive](const Bytes& a, const Layout&) { return joined(a, other_archive); },
                     "follow the integrity record"});
    // clang-format on
    return cases;
}

class DamagedArchive : public ::testing::TestWithParam<std::string> {};

// Each damage of an archive with the record gives either the exact files, or status 1 (2 when the
// header cannot be read) with a message naming what is wrong; never a wrong file.
TEST_P(DamagedArchive, GivesExactFilesOrSaysWhatIsWrong) {
    const std::string level = GetParam();
    TempFolder folder;
    write_inputs(folder);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command(level, "arc")).status, 0);
    write_text(folder / "other", "another archive's only file");
    ASSERT_EQ(run_zarvo(folder.path(), {"-2", "other_arc", "other"}).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    const Layout layout = layout_of(archive);
    ASSERT_GT(layout.record, 0u);

    const RunResult intact = run_zarvo(folder.path(), {"arc.zarvo", "intact"});
    expect_no_wrong_file(folder, "intact", intact, "intact");
    EXPECT_EQ(intact.status, 0);

    int index = 0;
    for (const DamageCase& c : damage_cases(read_bytes(folder / "other_arc.zarvo"))) {
        write_bytes(folder / "damaged.zarvo", c.damage(archive, layout));
        const std::string out = "out" + std::to_string(index++);
        const RunResult run = run_zarvo(folder.path(), {"damaged.zarvo", out});
        const std::string what = "-" + level + ", " + c.what;
        expect_no_wrong_file(folder, out, run, what);
        // Exact files with status 0 are a right answer where the damage changed nothing that is
        // restored (a block type that reads the same, a spare bit); damage that is named is found.
        if (run.status == 0) {
            EXPECT_TRUE(c.message.empty()) << what << ": damage not reported";
            continue;
        }
        const bool header_unreadable = run.err.find("header corrupted") != std::string::npos;
        EXPECT_EQ(run.status, header_unreadable ? 2 : 1) << what << "\n" << run.out << run.err;
        EXPECT_NE(run.err, "") << what;
        if (!c.message.empty()) {
            EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << what << "\n" << run.out << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedArchive, ::testing::Values("0", "1", "5"));

TEST(IntegrityRecord, AReaderOfTheFormatAsWrittenRestoresTheSameFiles) {
    TempFolder folder;
    write_inputs(folder);
    for (const std::string level : {"0", "1", "5"}) {
        ASSERT_EQ(run_zarvo(folder.path(), archive_command(level, "arc" + level)).status, 0);
        EXPECT_EQ(read_as_the_format_says(read_bytes(folder / ("arc" + level + ".zarvo"))), inputs()) << level;
    }
}

// Without the record, an archive is the format's exactly: the same list and coded data, no marker,
// nothing after the coded data.
TEST(IntegrityRecord, NoRecordWritesTheFormatExactly) {
    TempFolder folder;
    write_inputs(folder);
    for (const std::string level : {"0", "3"}) {
        ASSERT_EQ(run_zarvo(folder.path(), archive_command(level, "with")).status, 0);
        std::vector<std::string> plain_command = archive_command(level, "plain");
        plain_command.insert(plain_command.begin(), "--no-record");
        const RunResult plain_run = run_zarvo(folder.path(), plain_command);
        ASSERT_EQ(plain_run.status, 0) << plain_run.out << plain_run.err;
        const Bytes with = read_bytes(folder / "with.zarvo");
        const Bytes plain = read_bytes(folder / "plain.zarvo");
        const std::string first_line = "zarvo -" + level + " record\r\n";
        ASSERT_EQ(std::string(with.begin(), with.begin() + static_cast<long>(first_line.size())), first_line);
        Bytes expected = erased(cut(with, coded_data_end(with)), 8, 7);
        EXPECT_EQ(plain, expected) << level;
        const RunResult extracted = run_zarvo(folder.path(), {"plain.zarvo", "out" + level});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
        expect_no_wrong_file(folder, "out" + level, extracted, "--no-record -" + level);
    }
}

}  // namespace
}  // namespace zarvo::testing

namespace zarvo::testing {
namespace {

// Every path under the folder, to tell that a run wrote nothing.
std::vector<std::string> tree_of(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string test_line(const std::string& name) {
    const Bytes content = inputs().at(name);
    return "Testing " + name + " " + std::to_string(content.size()) + " -> ";
}

TEST(TestOption, ChecksEveryFileAndWritesNothing) {
    TempFolder folder;
    write_inputs(folder);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command("1", "arc")).status, 0);
    std::vector<std::string> plain_command = archive_command("1", "plain");
    plain_command.insert(plain_command.begin(), "--no-record");
    ASSERT_EQ(run_zarvo(folder.path(), plain_command).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    const Layout layout = layout_of(archive);
    // Inside d/noise, the last file: 3000 random bytes take as many coded bytes.
    write_bytes(folder / "damaged.zarvo", changed(archive, layout.size - layout.record - 1000, 0x20));
    write_bytes(folder / "no_record_left.zarvo", cut(archive, layout.size - 5));
    const std::vector<std::string> before = tree_of(folder.path());

    const RunResult intact = run_zarvo(folder.path(), {"-t", "arc.zarvo"});
    EXPECT_EQ(intact.status, 0) << intact.out << intact.err;
    EXPECT_EQ(intact.out.substr(0, intact.out.find('\n') + 1), "Testing 4 file(s) in arc.zarvo -1\n");
    for (const auto& [name, content] : inputs()) EXPECT_EQ(report_of(intact.out, test_line(name)), "ok") << name;
    EXPECT_NE(intact.out.find("\nTested 4 file(s) of arc.zarvo: 4 ok, 0 not verified, 0 damaged or incomplete\n"),
              std::string::npos)
        << intact.out;
    EXPECT_EQ(intact.err, "");

    // An archive without the record decodes without a sign of damage, but nothing vouches for its
    // files: none is called ok, and the test does not pass.
    const RunResult plain = run_zarvo(folder.path(), {"-t", "plain.zarvo"});
    EXPECT_EQ(plain.status, 1) << plain.err;
    for (const auto& [name, content] : inputs()) EXPECT_EQ(report_of(plain.out, test_line(name)), "not verified");
    EXPECT_NE(plain.out.find("Tested 4 file(s) of plain.zarvo: 0 ok, 4 not verified, 0 damaged or incomplete\n"),
              std::string::npos);
    EXPECT_EQ(plain.err, "");

    const RunResult damaged = run_zarvo(folder.path(), {"-t", "damaged.zarvo"});
    EXPECT_EQ(damaged.status, 1);
    for (const std::string name : {"notes.txt", "prog", "empty"}) {
        EXPECT_EQ(report_of(damaged.out, test_line(name)), "ok") << name;
    }
    EXPECT_EQ(report_of(damaged.out, test_line("d/noise")), "damaged");
    EXPECT_NE(damaged.out.find("Tested 4 file(s) of damaged.zarvo: 3 ok, 0 not verified, 1 damaged or incomplete\n"),
              std::string::npos)
        << damaged.out;
    EXPECT_EQ(count_of(damaged.err, "d/noise: "), 1u) << damaged.err;
    EXPECT_NE(damaged.err.find("damaged.zarvo: archive is truncated or damaged\n"), std::string::npos) << damaged.err;

    const RunResult unverified = run_zarvo(folder.path(), {"-t", "no_record_left.zarvo"});
    EXPECT_EQ(unverified.status, 1);
    for (const auto& [name, content] : inputs()) EXPECT_EQ(report_of(unverified.out, test_line(name)), "not verified");
    EXPECT_EQ(unverified.err, "no_record_left.zarvo: integrity record is missing: the files cannot be verified\n");

    // Several archives are tested in turn; one bad one fails the run.
    const RunResult both = run_zarvo(folder.path(), {"-t", "arc.zarvo", "damaged.zarvo"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(count_of(both.out, "Tested 4 file(s) of "), 2u) << both.out;

    EXPECT_EQ(tree_of(folder.path()), before);
}

// A missing archive, or one that is not an archive, stops nothing: every archive named is tested,
// and a summary and the worst status come at the end.
TEST(TestOption, EveryArchiveNamedIsTested) {
    TempFolder folder;
    write_inputs(folder);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command("0", "a")).status, 0);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command("1", "b")).status, 0);
    write_text(folder / "text.zarvo", "not an archive\r\n");
    const RunResult run = run_zarvo(folder.path(), {"-t", "a.zarvo", "missing.zarvo", "text.zarvo", "b.zarvo"});
    EXPECT_EQ(run.status, 2);
    for (const std::string archive : {"a.zarvo", "b.zarvo"}) {
        EXPECT_NE(run.out.find("Tested 4 file(s) of " + archive + ": 4 ok, 0 not verified, 0 damaged or incomplete\n"),
                  std::string::npos)
            << run.out;
    }
    EXPECT_EQ(run.err, "missing.zarvo: No such file or directory\ntext.zarvo: not a zarvo file\n");
    EXPECT_NE(run.out.find("\nTested 4 archives: 2 sound, 0 with files damaged, incomplete or not verified, 2 not "
                           "readable\n"),
              std::string::npos)
        << run.out;

    write_bytes(folder / "cut.zarvo", cut(read_bytes(folder / "b.zarvo"), 100));
    const RunResult damaged = run_zarvo(folder.path(), {"-t", "cut.zarvo", "a.zarvo"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.out.find("\nTested 2 archives: 1 sound, 1 with files damaged, incomplete or not verified, 0 not "
                               "readable\n"),
              std::string::npos)
        << damaged.out;
}

// An existing file is never changed by a comparison, and one compared with a damaged copy is not
// reported as identical or as differing from what was archived.
TEST(Comparison, WithADamagedArchiveIsNotTakenForAResult) {
    TempFolder folder;
    write_inputs(folder);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command("0", "arc")).status, 0);
    ASSERT_EQ(run_zarvo(folder.path(), {"arc.zarvo", "out"}).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    const Layout layout = layout_of(archive);
    // A body byte of the stored text: without the record no reader could tell.
    write_bytes(folder / "damaged.zarvo", changed(archive, layout.header + 100, 0x01));
    const RunResult run = run_zarvo(folder.path(), {"damaged.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Comparing out/notes.txt 20000 -> differ at 95: "), std::string::npos) << run.out;
    EXPECT_EQ(report_of(run.out, "Comparing out/prog 8000 -> "), "identical");
    EXPECT_EQ(run.err,
              "out/notes.txt: checksum mismatch, the archive's copy is damaged\n"
              "damaged.zarvo: archive is truncated or damaged\n");
    expect_no_wrong_file(folder, "out", run, "comparison");
}

std::string numbers_to(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\n";
    return text;
}

// With the record announced but lost, where the coded data ends is lost too. The record is at
// least 37 bytes and 5 per file long, so a file decoded in part from that many last bytes of the
// archive may have been decoded from the record, or from where data was cut off: it is named and
// not put in place. The files before come out, not verified. A record damaged but whole may
// reach none: zarvo's own are longer than that.
TEST(IntegrityRecord, FilesDecodedFromWhereTheLostRecordMayBeAreWithheld) {
    TempFolder folder;
    write_text(folder / "nums.txt", numbers_to(800));
    ASSERT_EQ(run_zarvo(folder.path(), {"-2", "r", "nums.txt"}).status, 0);
    // Cut into the coded data by 25 bytes, which decodes to the length an intact archive needs.
    const Bytes one = read_bytes(folder / "r.zarvo");
    write_bytes(folder / "cut.zarvo", cut(one, one.size() - layout_of(one).record - 25));
    const RunResult run = run_zarvo(folder.path(), {"cut.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(report_of(run.out, "Extracting out/nums.txt 3092 -> "), "not extracted");
    EXPECT_EQ(run.err,
              "cut.zarvo: integrity record is missing: the files cannot be verified\n"
              "out/nums.txt: may be wrong, its last bytes were decoded from where the archive may be cut\n"
              "cut.zarvo: archive is truncated or damaged\n");
    EXPECT_FALSE(exists(folder / "out/nums.txt"));

    // A cut of 20 bytes out of a record of 57 reaches the last 20 bytes of the stored blocks: those
    // of c, b and a (8 each), not those of first.
    const Bytes text = text_like_bytes(2000, 41);
    const Bytes several = stored_archive_with_record(
        {{"first", text}, {"a", text_bytes("aaa")}, {"b", text_bytes("bbb")}, {"c", text_bytes("ccc")}});
    write_bytes(folder / "several.zarvo", cut(several, several.size() - 20));
    const RunResult small = run_zarvo(folder.path(), {"several.zarvo", "out2"});
    EXPECT_EQ(small.status, 1);
    EXPECT_EQ(report_of(small.out, "Extracting out2/first 2000 -> "), "not verified");
    EXPECT_EQ(read_bytes(folder / "out2/first"), text);
    for (const std::string name : {"a", "b", "c"}) {
        EXPECT_EQ(report_of(small.out, "Extracting out2/" + name + " 3 -> "), "not extracted") << name;
        EXPECT_NE(small.err.find("out2/" + name + ": may be wrong"), std::string::npos) << small.err;
        EXPECT_FALSE(exists(folder / ("out2/" + name)));
    }

    write_inputs(folder);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command("1", "arc")).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    write_bytes(folder / "damaged.zarvo", changed(archive, archive.size() - 12, 0x04));  // its own checksum
    const RunResult whole = run_zarvo(folder.path(), {"damaged.zarvo", "out3"});
    EXPECT_EQ(whole.status, 1);
    EXPECT_EQ(whole.err, "damaged.zarvo: integrity record is damaged: the files cannot be verified\n");
    for (const auto& [name, content] : inputs()) {
        EXPECT_EQ(report_of(whole.out, "Extracting out3/" + name + " " + std::to_string(content.size()) + " -> "),
                  "not verified")
            << name;
    }
    expect_no_wrong_file(folder, "out3", whole, "damaged record");
}

// Behind a MiB crafted to hold a trailer every 16 bytes, each pointing back at one of many
// lead-ins that seem to belong to the header, the record is still found: listing, testing and
// extracting give every file, and name the bytes after the record. (Each run took a minute when
// every candidate's checksum was taken from its bytes.)
TEST(IntegrityRecord, FoundBehindACraftedTail) {
    TempFolder folder;
    write_inputs(folder);
    ASSERT_EQ(run_zarvo(folder.path(), archive_command("1", "arc")).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    const size_t header = header_length(archive);
    const Bytes tail = crafted_tail(archive.size(), header, crc32c(archive.data(), header),
                                    static_cast<uint32_t>(inputs().size()), 380, 160);
    ASSERT_GT(tail.size(), size_t{1000000});
    ASSERT_LT(tail.size() + layout_of(archive).record, size_t{1} << 20);
    write_bytes(folder / "crafted.zarvo", joined(archive, tail));
    const std::string trailing =
        "crafted.zarvo: " + std::to_string(tail.size()) + " bytes follow the integrity record\n";

    const RunResult list = run_zarvo(folder.path(), {"-l", "crafted.zarvo"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.out.find(" archive bytes, level 1; integrity record intact, but the archive is damaged\n"),
              std::string::npos)
        << list.out;
    EXPECT_EQ(list.err, trailing);
    const RunResult test = run_zarvo(folder.path(), {"-t", "crafted.zarvo"});
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.out.find("Tested 4 file(s) of crafted.zarvo: 4 ok, 0 not verified, 0 damaged or incomplete\n"),
              std::string::npos)
        << test.out;
    EXPECT_EQ(test.err, trailing);
    const RunResult extract = run_zarvo(folder.path(), {"crafted.zarvo", "out"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.err, trailing);
    for (const auto& [name, content] : inputs()) EXPECT_EQ(read_bytes(folder / ("out/" + name)), content) << name;
}

// A record that vouches for sizes its coded data cannot hold (0 coded bytes for 2 GB) is no more
// trusted than the header: the two do not match, nothing is decoded, and -l, -t and -d all say
// so. At level 0 the bound is exact: one byte less than the files and their block headers take
// is refused, the bytes they take are extracted.
TEST(IntegrityRecord, SizesTheCodedDataCannotHoldAreRefused) {
    TempFolder folder;
    const Bytes abcd = text_bytes("abcd");
    const uint32_t abcd_crc = crc32c(abcd.data(), abcd.size());
    const Bytes stored = {0, 0, 0, 0, 4, 'a', 'b', 'c', 'd'};  // one Plain block
    const Bytes short_by_one(stored.begin(), stored.end() - 1);
    struct Case {
        std::string what;
        Bytes archive;
        std::string listed;  // what the header lists, and the record's coded bytes
        std::string coded;
    };
    const Case cases[] = {
        {"2 GB in no coded bytes", archive_with_record_for("zarvo -5 record\r\n2000000000\tbig\r\n\x1a", {}, {0}),
         "2000000000", "0"},
        {"100000 bytes in 5 at level 1",
         archive_with_record_for("zarvo -1 record\r\n100000\tbig\r\n\x1a", Bytes(5, 0x55), {0}), "100000", "5"},
        {"4 stored bytes short of one",
         archive_with_record_for("zarvo -0 record\r\n4\tbig\r\n\x1a", short_by_one, {abcd_crc}), "4", "8"},
    };
    for (const Case& c : cases) {
        write_bytes(folder / "x.zarvo", c.archive);
        const std::string refusal = "x.zarvo: header lists " + c.listed + " bytes, more than the integrity record's " +
                                    c.coded + " bytes of coded data can hold: the archive is damaged\n";
        const RunResult list = run_zarvo(folder.path(), {"-l", "x.zarvo"});
        EXPECT_EQ(list.status, 1) << c.what;
        EXPECT_NE(list.out.find("; the header does not match the integrity record: the archive is damaged\n"),
                  std::string::npos)
            << c.what << list.out;
        EXPECT_EQ(list.err, refusal) << c.what;
        const RunResult test = run_zarvo(folder.path(), {"-t", "x.zarvo"});
        EXPECT_EQ(test.status, 1) << c.what;
        EXPECT_EQ(test.out.find("Testing big "), std::string::npos) << c.what << test.out;
        EXPECT_EQ(test.err, refusal) << c.what;
        const RunResult extract = run_zarvo(folder.path(), {"x.zarvo", "out"});
        EXPECT_EQ(extract.status, 1) << c.what;
        EXPECT_EQ(extract.err, refusal) << c.what;
        EXPECT_FALSE(exists(folder / "out/big")) << c.what;
    }
    write_bytes(folder / "whole.zarvo",
                archive_with_record_for("zarvo -0 record\r\n4\tbig\r\n\x1a", stored, {abcd_crc}));
    const RunResult whole = run_zarvo(folder.path(), {"whole.zarvo", "out"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(read_text(folder / "out/big"), "abcd");
}

// A file that vanished or shrank while it was archived holds filler: it is reported, not restored.
TEST(IntegrityRecord, FileArchivedWithFillerIsNotRestored) {
    TempFolder folder;
    const std::vector<StoredFile> files = {{"whole", Bytes{'o', 'k'}}, {"gone", Bytes(6, 0xFF)}, {"after", Bytes{'!'}}};
    write_bytes(folder / "filler.zarvo", stored_archive_with_record(files, {0, 1, 0}));
    const RunResult run = run_zarvo(folder.path(), {"filler.zarvo", "out"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(report_of(run.out, "Extracting out/whole 2 -> "), "done");
    EXPECT_EQ(report_of(run.out, "Extracting out/gone 6 -> "), "not extracted");
    EXPECT_EQ(report_of(run.out, "Extracting out/after 1 -> "), "done");
    EXPECT_EQ(run.err, "out/gone: was not read in full when it was archived, its missing bytes are filler\n");
    EXPECT_FALSE(exists(folder / "out/gone"));
    EXPECT_EQ(read_text(folder / "out/after"), "!");

    const RunResult test = run_zarvo(folder.path(), {"-t", "filler.zarvo"});
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(report_of(test.out, "Testing gone 6 -> "), "incomplete");
    EXPECT_NE(test.out.find("Tested 3 file(s) of filler.zarvo: 2 ok, 0 not verified, 1 damaged or incomplete\n"),
              std::string::npos);

    // The record written here from its layout is read as zarvo writes it: all is well without a flag.
    write_bytes(folder / "plain.zarvo", stored_archive_with_record(files));
    const RunResult whole = run_zarvo(folder.path(), {"-t", "plain.zarvo"});
    EXPECT_EQ(whole.status, 0) << whole.err;
}

// Nothing vouches for the files of an archive made without the record: creating one says so, and
// a test never calls its files ok, even where damage went unseen (here the last 25 bytes cut off,
// which decodes to the length an intact archive needs). Extraction restores them as before.
TEST(ArchiveWithoutRecord, ItsFilesAreNeverCalledVerified) {
    TempFolder folder;
    write_text(folder / "nums.txt", numbers_to(800));
    const RunResult create = run_zarvo(folder.path(), {"--no-record", "-2", "s", "nums.txt"});
    EXPECT_EQ(create.status, 0);
    EXPECT_EQ(create.err,
              "s.zarvo: made without the integrity record: what a damaged copy holds cannot be told from what was "
              "archived\n");
    const Bytes archive = read_bytes(folder / "s.zarvo");
    write_bytes(folder / "c.zarvo", cut(archive, archive.size() - 25));
    for (const std::string name : {"s.zarvo", "c.zarvo"}) {
        const RunResult test = run_zarvo(folder.path(), {"-t", name});
        EXPECT_EQ(test.status, 1) << name;
        EXPECT_NE(report_of(test.out, "Testing nums.txt 3092 -> "), "ok") << name << test.out;
    }
    const RunResult intact = run_zarvo(folder.path(), {"-t", "s.zarvo"});
    EXPECT_EQ(report_of(intact.out, "Testing nums.txt 3092 -> "), "not verified");
    const RunResult extract = run_zarvo(folder.path(), {"s.zarvo", "out"});
    EXPECT_EQ(extract.status, 0);
    EXPECT_EQ(report_of(extract.out, "Extracting out/nums.txt 3092 -> "), "done");
    EXPECT_EQ(read_text(folder / "out/nums.txt"), numbers_to(800));
}

// Without the record: a byte missing or left over at level 0, an unknown block type, a stream
// that does not end at a block boundary, bytes after the last file.
TEST(ArchiveWithoutRecord, DamageThatTheDataShowIsFound) {
    TempFolder folder;
    const std::vector<StoredFile> files = {{"a", text_like_bytes(300, 5)}, {"b", text_like_bytes(200, 6)}};
    const Bytes archive = stored_archive(files);
    const size_t header = header_length(archive);
    const size_t second_block = header + 5 + 300;
    Bytes misframed = archive;
    misframed[header + 3] = 2;  // the first block is 556 bytes long: "a" leaves it with 256 to go
    struct Case {
        std::string what;
        Bytes archive;
        std::string err;
    };
    const Case cases[] = {
        {"a byte missing", cut(archive, archive.size() - 1),
         "out/b: incomplete, the archive ends before this file does\nx.zarvo: archive is truncated or damaged\n"},
        {"a byte left over", joined(archive, {0}), "x.zarvo: 1 bytes left over after the last file\n"},
        {"another archive after it", joined(archive, archive),
         "x.zarvo: " + std::to_string(archive.size()) + " bytes left over after the last file\n"},
        {"block type 7", changed(archive, second_block, 0x07),
         "out/b: its data in the archive is damaged\nx.zarvo: archive is truncated or damaged\n"},
        {"a block longer than its file", misframed,
         "out/a: its data in the archive is damaged\nout/b: not restored, the archive is damaged before this file\n"
         "x.zarvo: archive is truncated or damaged\n"},
    };
    for (const Case& c : cases) {
        write_bytes(folder / "x.zarvo", c.archive);
        const std::string out = "out";
        const RunResult run = run_zarvo(folder.path(), {"x.zarvo", out});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        for (const StoredFile& file : files) {
            if (exists(folder / (out + "/" + file.name))) {
                EXPECT_EQ(read_bytes(folder / (out + "/" + file.name)), file.content) << c.what;
            }
        }
        std::filesystem::remove_all(folder / out);
    }
}

// At the coded levels bytes after the end change how the last bits decode: the last file may be
// wrong, and is not left in place.
TEST(ArchiveWithoutRecord, BytesAfterCodedDataSpoilTheLastFile) {
    TempFolder folder;
    write_inputs(folder);
    std::vector<std::string> command = archive_command("1", "arc");
    command.insert(command.begin(), "--no-record");
    ASSERT_EQ(run_zarvo(folder.path(), command).status, 0);
    const Bytes archive = read_bytes(folder / "arc.zarvo");
    for (const Bytes& added : {Bytes(1, 0), Bytes(3, 0), archive}) {
        write_bytes(folder / "x.zarvo", joined(archive, added));
        const RunResult run = run_zarvo(folder.path(), {"x.zarvo", "out"});
        EXPECT_EQ(run.status, 1);
        // d/noise comes last in the archive.
        EXPECT_EQ(report_of(run.out, "Extracting out/d/noise 3000 -> "), "not extracted");
        // How many depends on how the last bits were decoded from the added bytes.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
                  "out/d/noise: its last bytes may be wrong, other bytes follow the archive's data\n");
        EXPECT_NE(run.err.find(" bytes left over after the last file\n"), std::string::npos) << run.err;
        EXPECT_EQ(count_of(run.err, "\n"), 2u) << run.err;
        expect_no_wrong_file(folder, "out", run, std::to_string(added.size()) + " bytes added");
        std::filesystem::remove_all(folder / "out");
    }
}

// A short archive that lists far more than it holds restores nothing it does not have: decoding
// stops where the data ends (at the coded levels, or where decoding from past it shows damage),
// and no invented byte is written.
TEST(ArchiveWithoutRecord, DecodingStopsWhereTheDataEnds) {
    TempFolder folder;
    const std::string listing = "2147483647\ta\r\n2147483647\tb\r\n";
    const std::string stored = "zarvo -0\r\n" + listing + "\x1a" + std::string("\0\0\0\0\x03xyz", 8);
    write_text(folder / "small", "xyz");
    ASSERT_EQ(run_zarvo(folder.path(), {"--no-record", "-1", "small"}).status, 0);
    std::string coded = read_text(folder / "small.zarvo");
    coded.replace(coded.find("3\tsmall\r\n"), 9, listing);
    for (const std::string& archive : {stored, coded}) {
        write_bytes(folder / "big.zarvo", Bytes(archive.begin(), archive.end()));
        const RunResult run = run_zarvo(folder.path(), {"big.zarvo", "out"});
        EXPECT_EQ(run.status, 1);
        const std::string incomplete = ": incomplete, the archive ends before this file does\n";
        const std::string damaged_before = ": not restored, the archive is damaged before this file\n";
        const bool ran_out = run.err.find("out/a" + incomplete) == 0;
        EXPECT_TRUE(ran_out || run.err.find("out/a: its data in the archive is damaged\n") == 0) << run.err;
        EXPECT_NE(run.err.find("\nout/b" + (ran_out ? incomplete : damaged_before)), std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1),
                  "big.zarvo: archive is truncated or damaged\n");
        EXPECT_EQ(report_of(run.out, "Extracting out/a 2147483647 -> "), "not extracted");
        EXPECT_EQ(report_of(run.out, "Skipping out/b 2147483647 -> "), "not extracted");
        EXPECT_FALSE(exists(folder / "out/a"));
        EXPECT_FALSE(exists(folder / "out/b"));
        std::filesystem::remove_all(folder / "out");
    }
}

}  // namespace
}  // namespace zarvo::testing
