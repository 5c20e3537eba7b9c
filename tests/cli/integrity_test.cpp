// Whole-program runs on damaged archives: with the integrity record every run gives either the
// exact files or status 1 and a message naming what is wrong; without it, what the data allow is
// found. Also -t, --no-record, and the record's invisibility to a reader of the format as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "frontend/coding_session.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

// Calls to a few targets between other instruction bytes: enough for an X86 block.
Bytes x86_code(size_t size) {
    Bytes code;
    for (uint32_t k = 0; code.size() < size; ++k) {
        const uint32_t target = (k * 7919) % 4096;
        code.insert(code.end(), {0xE8, static_cast<uint8_t>(target), static_cast<uint8_t>(target >> 8), 0, 0, 0x90, 0x48});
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

Bytes cut(const Bytes& archive, size_t keep) { return Bytes(archive.begin(), archive.begin() + static_cast<long>(keep)); }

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
            EXPECT_NE(report_of(run.out, "Extracting " + path + " " + std::to_string(content.size()) + " -> "),
                      "done        ")
                << what << ": " << name;
        }
    }
    if (run.status == 0) EXPECT_EQ(run.err, "") << what;
}

struct DamageCase {
    std::string what;
    std::function<Bytes(const Bytes& archive, const Layout& at)> damage;
    std::string message;  // found in what the run prints; when empty, exact files with status 0 are right too
};

std::vector<DamageCase> damage_cases(const Bytes& other_archive) {
    std::vector<DamageCase> cases;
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
        const bool header_unreadable = run.out.find("header corrupted") != std::string::npos;
        EXPECT_EQ(run.status, header_unreadable ? 2 : 1) << what << "\n" << run.out << run.err;
        EXPECT_NE(run.err + (header_unreadable ? run.out : ""), "") << what;
        if (!c.message.empty()) {
            EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << what << "\n" << run.out << run.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedArchive, ::testing::Values("0", "1", "5"));

// What a reader of the format as written restores: it takes the level digit and the list, decodes
// each file in turn from the bytes after the header to the end of the file, and looks no further.
std::map<std::string, Bytes> read_as_the_format_says(const std::string& path) {
    const Bytes archive = read_bytes(path);
    const size_t header = header_length(archive);
    const std::string text(archive.begin(), archive.begin() + static_cast<long>(header) - 1);
    std::vector<std::pair<std::string, int32_t>> list;
    for (size_t line = text.find("\r\n") + 2; line < text.size();) {
        const size_t end = text.find("\r\n", line);
        const size_t tab = text.find('\t', line);
        list.emplace_back(text.substr(tab + 1, end - tab - 1), std::stoi(text.substr(line, tab - line)));
        line = end + 2;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    std::fseek(file.get(), static_cast<long>(header), SEEK_SET);
    CodingSession session(archive[7] - '0');
    session.start(CoderMode::Decompress, file.get());
    std::map<std::string, Bytes> files;
    for (const auto& [name, size] : list) {
        Bytes& content = files[name];
        for (int32_t i = 0; i < size; ++i) {
            content.push_back(static_cast<uint8_t>(session.decoder().transform_decode(session.coder())));
        }
    }
    return files;
}

TEST(IntegrityRecord, AReaderOfTheFormatAsWrittenRestoresTheSameFiles) {
    TempFolder folder;
    write_inputs(folder);
    for (const std::string level : {"0", "1", "5"}) {
        ASSERT_EQ(run_zarvo(folder.path(), archive_command(level, "arc" + level)).status, 0);
        EXPECT_EQ(read_as_the_format_says(folder / ("arc" + level + ".zarvo")), inputs()) << level;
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
