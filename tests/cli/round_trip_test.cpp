// Whole-program runs: archives of a tree extracted into a new folder, compared again over the
// extracted files, and at every level.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cli/archive_bytes.h"
#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

using Tree = std::map<std::string, Bytes>;  // relative path -> content

// Parent folders come from the file paths, so a Tree can't hold an empty folder. Names are
// relative to `root` and use '/'.
void write_tree(const std::string& root, const Tree& tree) {
    for (const auto& [name, content] : tree) {
        make_dirs(std::filesystem::path(root + "/" + name).parent_path());
        write_bytes(root + "/" + name, content);
    }
}

// Only regular files enter the result, under their path relative to `root`, so the keys match
// those given to write_tree. A folder shows up only through the files in it.
Tree read_tree(const std::string& root) {
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            tree[std::filesystem::relative(entry.path(), root).string()] = read_bytes(entry.path());
    }
    return tree;
}

// The end is cut to the size of `bytes`, so a `count` that is too large gives what there is.
// `from` has no such check and must not lie beyond the end.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(from),
                 bytes.begin() + static_cast<long>(std::min(bytes.size(), from + count)));
}

// Text, noise, an empty file, x86 code and a JPEG inside other data, in nested folders and
// under names with spaces and non-ASCII bytes.
Tree sample_tree(size_t scale) {
    // The JPEG goes in at the middle, at offset 10000 for a scale of 20000, so this file is longer
    // than `scale` by the size of the JPEG.
    Bytes mixed = text_like_bytes(scale, 5);
    const Bytes jpeg = tiny_jpeg();
    mixed.insert(mixed.begin() + static_cast<long>(scale / 2), jpeg.begin(), jpeg.end());
    // The tests expect "5 file(s)" in the program's output, and four created folders count on this
    // nesting: change them together. The escaped name is UTF-8 for an accented e and a euro sign.
    return {
        {"tree/readme.txt", text_like_bytes(scale, 1)},
        {"tree/empty", {}},
        {"tree/sub dir/caf\xC3\xA9 \xE2\x82\xAC.bin", random_bytes(scale / 4, 2)},
        {"tree/sub dir/deeper/program", slice(read_bytes(ZARVO_BINARY), 0, scale * 2)},
        {"tree/sub dir/deeper/with jpeg", mixed},
    };
}

TEST(RoundTrip, TreeExtractsComparesAndReportsADifference) {
    TempFolder folder;
    const Tree tree = sample_tree(20000);
    write_tree(folder.path(), tree);

    // Level 0 is used here, and the tests by level below start at 1.
    const RunResult create = run_zarvo(folder.path(), {"-0", "arc", "tree"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    EXPECT_NE(create.out.find("Creating archive arc.zarvo with 5 file(s)...\n"), std::string::npos);
    EXPECT_NE(create.out.find("tree/empty 0 -> 0\n"), std::string::npos);

    const RunResult extract = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    // Comparing whole maps catches a missing file, an extra one and a changed byte alike.
    EXPECT_EQ(read_tree(folder / "out"), tree);
    // The folders are made first, then the files.
    EXPECT_NE(extract.out.find("Created directory out\nCreated directory out/tree\nCreated directory out/tree/sub dir\n"
                               "Created directory out/tree/sub dir/deeper\nExtracting out/tree/empty"),
              std::string::npos)
        << extract.out;
    // These are out, out/tree, "sub dir" and "deeper": the output folder counts too.
    EXPECT_EQ(count_of(extract.out, "Created directory"), 4u);
    EXPECT_NE(extract.out.find("Extracting out/tree/empty 0 -> done\n"), std::string::npos);
    EXPECT_NE(extract.out.find("Time "), std::string::npos);

    // The files now exist, so the same command compares instead of writing, and each of the five
    // must be reported as identical.
    const RunResult again = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(count_of(again.out, "identical\n"), tree.size()) << again.out;

    Bytes changed = tree.at("tree/readme.txt");
    // The old byte is kept because the report gives both values in decimal: 81 is 'Q', and
    // std::to_string prints the uint8_t as a number. The test needs the old byte to be something
    // other than 'Q'.
    const uint8_t before = changed[1234];
    changed[1234] = 'Q';
    write_bytes(folder / "out/tree/readme.txt", changed);
    const RunResult differ = run_zarvo(folder.path(), {"-d", "arc.zarvo", "out"});
    EXPECT_EQ(differ.status, 1);
    EXPECT_NE(differ.out.find("Comparing out/tree/readme.txt 20000 -> differ at 1234: file=81 archive=" +
                              std::to_string(before) + "\n"),
              std::string::npos)
        << differ.out;
    // One changed file must not disturb the others: four of the five still compare as identical.
    EXPECT_EQ(count_of(differ.out, "identical\n"), tree.size() - 1);
    EXPECT_EQ(count_of(differ.out, "differ at"), 1u);  // only the first difference of the file
}

TEST(RoundTrip, LongerAndShorterExistingFiles) {
    TempFolder folder;
    write_text(folder / "f", "0123456789");
    ASSERT_EQ(run_zarvo(folder.path(), {"-0", "arc", "f"}).status, 0);
    make_dirs(folder / "out");
    // The first ten bytes agree, so there is no offset to report, only the extra length.
    write_text(folder / "out/f", "0123456789+");
    const RunResult longer = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(longer.status, 1);
    EXPECT_NE(longer.out.find("Comparing out/f 10 -> file is longer\n"), std::string::npos);
    write_text(folder / "out/f", "01234");
    const RunResult shorter = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    EXPECT_EQ(shorter.status, 1);
    // The file on disk ends at offset 5, which the report shows as -1, while the archive has the
    // character '5' there, code 53.
    EXPECT_NE(shorter.out.find("Comparing out/f 10 -> differ at 5: file=-1 archive=53\n"), std::string::npos);
}

// The parameter is the compression level.
class RoundTripAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(RoundTripAtLevel, ExtractsExactly) {
    TempFolder folder;
    const Tree tree = sample_tree(6000);
    write_tree(folder.path(), tree);
    // Builds "-1" to "-9", used both as the option and as the text expected in the report.
    std::string level(1, '-');
    level += std::to_string(GetParam());
    const RunResult create = run_zarvo(folder.path(), {level, "arc", "tree"});
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    // The extracting command names no level, so the one reported has to come from the archive.
    EXPECT_NE(extract.out.find("Extracting 5 file(s) from arc.zarvo " + level + "\n"), std::string::npos);
    EXPECT_EQ(read_tree(folder / "out"), tree);
}

// Range leaves out its end, so the levels are 1 to 9.
INSTANTIATE_TEST_SUITE_P(Levels, RoundTripAtLevel, ::testing::Range(1, 10));

// A folder named as "..", from inside it, is stored under its own name and extracts whole.
TEST(RoundTrip, ParentFolderNamedAsDotDot) {
    TempFolder folder;
    // Seen from top/sub, ".." is top, so the stored names have to begin with "top/" for the
    // comparison at the end to hold.
    const Tree tree = {{"top/a.txt", text_like_bytes(300, 1)}, {"top/sub/b.bin", random_bytes(200, 2)}};
    write_tree(folder.path(), tree);
    // The run's output is captured outside the tree, which would otherwise grow while it is archived.
    RunOptions outside;
    // The default base would be top/sub.run, which lies inside top.
    outside.capture_base = folder / "run";
    // "../../arc" leads from top/sub back to the temporary folder, where the next command looks
    // for arc.zarvo.
    const RunResult create = run_zarvo(folder / "top/sub", {"-2", "../../arc", ".."}, outside);
    ASSERT_EQ(create.status, 0) << create.out << create.err;
    const RunResult extract = run_zarvo(folder.path(), {"arc.zarvo", "out"});
    ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
    EXPECT_EQ(read_tree(folder / "out"), tree);
}

}  // namespace
}  // namespace zarvo::testing
