// Whole-program runs through pipes: standard input archived as an entry, the archive written to
// standard output, an archive read once from standard input, and the filter form -c that tar
// runs as its compressor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_zarvo.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The modification time of `path` in seconds, or -1.
int64_t modified_seconds(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_mtim.tv_sec) : -1;
}

void set_modified_seconds(const std::string& path, int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The filter both ways through pipes, whatever the member size: the bytes come back, and a
// successful filter says nothing. A level given with -d, as tar passes it, changes nothing.
TEST(StreamFilter, RoundTripsThroughPipesSilently) {
    TempFolder folder;
    const std::string input = as_text(text_like_bytes(150000, 7));
    for (const char* member_size : {"0", "4K", "64K"}) {
        const RunResult packed =
            run_zarvo(folder.path(), {"-c", "-1", "--member-size", member_size}, piped_input(input));
        ASSERT_EQ(packed.status, 0) << member_size << packed.err;
        EXPECT_EQ(packed.err, "") << member_size;
        EXPECT_TRUE(starts_with(packed.out, "zarvo -1 record\r\n")) << member_size;
        const RunResult unpacked = run_zarvo(folder.path(), {"-c", "-5", "-d"}, piped_input(packed.out));
        EXPECT_EQ(unpacked.status, 0) << member_size << unpacked.err;
        EXPECT_EQ(unpacked.err, "") << member_size;
        EXPECT_TRUE(unpacked.out == input) << member_size;
        // -c -t tests standard input, as quietly.
        const RunResult tested = run_zarvo(folder.path(), {"-c", "-t"}, piped_input(packed.out));
        EXPECT_EQ(tested.status, 0) << member_size << tested.err;
        EXPECT_EQ(tested.out + tested.err, "") << member_size;
    }
    // An empty stream is an empty entry.
    const RunResult empty = run_zarvo(folder.path(), {"-c", "-1"}, piped_input(""));
    ASSERT_EQ(empty.status, 0) << empty.err;
    const RunResult listed = run_zarvo(folder.path(), {"-l", "-"}, piped_input(empty.out));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("           0  "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  stdin\n"), std::string::npos) << listed.out;
    EXPECT_EQ(run_zarvo(folder.path(), {"-c", "-d"}, piped_input(empty.out)).out, "");
    EXPECT_TRUE(entries_of(folder.path()).empty());
}

// Streams add ways in and out, not a coding: standard input read from a file gives the archive
// of that file, cut into members where the file is cut, and -c with names gives the archive of
// the names on standard output.
TEST(StreamFilter, StandardInputGivesTheArchiveOfTheSameFile) {
    TempFolder folder;
    write_bytes(folder / "stdin", text_like_bytes(70000, 3));
    write_bytes(folder / "other", text_like_bytes(9000, 4));
    for (const char* member_size : {"0", "4K", "20000"}) {
        ASSERT_EQ(run_zarvo(folder.path(), {"-1", "-q", "--member-size", member_size, "x", "other", "stdin"}).status,
                  0);
        RunOptions from_file;
        from_file.input_path = "stdin";
        const RunResult streamed =
            run_zarvo(folder.path(), {"-1", "--member-size", member_size, "-", "other", "-"}, from_file);
        ASSERT_EQ(streamed.status, 0) << member_size << streamed.err;
        EXPECT_TRUE(streamed.out == as_text(read_bytes(folder / "x.zarvo"))) << member_size;
        // The messages went to standard error.
        EXPECT_NE(streamed.err.find("Creating archive - with 2 file(s)"), std::string::npos) << streamed.err;
        const RunResult named = run_zarvo(folder.path(), {"-c", "-1", "--member-size", member_size, "other", "stdin"});
        EXPECT_EQ(named.status, 0) << named.err;
        EXPECT_TRUE(named.out == as_text(read_bytes(folder / "x.zarvo"))) << member_size;
    }
    EXPECT_EQ(entries_of(folder.path()), (std::vector<std::string>{"other", "stdin", "x.zarvo"}));
}

// How the command line names standard input, and what it refuses.
TEST(StreamFilter, NamesAndRefusals) {
    TempFolder folder;
    const RunResult named = run_zarvo(folder.path(), {"-c", "-0", "--stdin-name", "dump.sql"}, piped_input("abc"));
    ASSERT_EQ(named.status, 0) << named.err;
    const RunResult listed = run_zarvo(folder.path(), {"-l", "-"}, piped_input(named.out));
    EXPECT_NE(listed.out.find("  dump.sql\n"), std::string::npos) << listed.out;

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        RunOptions options;
        int status;
        std::string err_part;
    };
    const Case cases[] = {
        {"a name extraction would refuse", {"-c", "--stdin-name", "../up"}, piped_input("x"), 2, "--stdin-name"},
        {"standard input twice", {"-0", "-", "-", "-"}, piped_input("x"), 2, "standard input can be archived once"},
        {"a terminal to archive", {"-c", "-0"}, typed_on_terminal("typed\n"), 2, "standard input is a terminal"},
        {"a terminal to extract from",
         {"-d", "-", "out"},
         typed_on_terminal("typed\n"),
         2,
         "standard input is a terminal"},
        {"not an archive", {"-c", "-d"}, piped_input("hello, world\n"), 2, "not a zarvo archive"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_zarvo(folder.path(), c.arguments, c.options);
        EXPECT_EQ(run.status, c.status) << c.what << run.err;
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(run.out.find("typed"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(entries_of(folder.path()).empty());
}

// An archive on standard input is tested, listed and extracted in one pass as one on disk is:
// into a folder, comparing with what is there, or chosen names to standard output.
TEST(StreamFilter, ArchiveReadFromStandardInput) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "tree/sub");
    write_text(folder / "tree/a", "alpha\n");
    write_text(folder / "tree/sub/b", "beta\n");
    // Two members, no file cut between them.
    write_bytes(folder / "tree/c", text_like_bytes(12000, 9));
    write_bytes(folder / "tree/d", text_like_bytes(9000, 10));
    // The folders' times, recorded by the first member, outlast what later members make in them.
    set_modified_seconds(folder / "tree/sub", 1000000000);
    set_modified_seconds(folder / "tree", 1100000000);
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "-q", "--member-size", "16K", "t", "tree"}).status, 0);
    const std::string archive = as_text(read_bytes(folder / "t.zarvo"));

    const RunResult tested = run_zarvo(folder.path(), {"-t", "-"}, piped_input(archive));
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_NE(tested.out.find("4 ok, 0 not verified, 0 damaged"), std::string::npos) << tested.out;

    const RunResult listed = run_zarvo(folder.path(), {"-l", "-"}, piped_input(archive));
    const RunResult listed_file = run_zarvo(folder.path(), {"-l", "t.zarvo"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The same lines as the listing of the file; the summary differs only in the name.
    EXPECT_EQ(listed.out.substr(0, listed.out.find("-: ")),
              listed_file.out.substr(0, listed_file.out.find("t.zarvo:")));

    const RunResult chosen = run_zarvo(folder.path(), {"-d", "-", "-", "tree/sub"}, piped_input(archive));
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "beta\n");

    const RunResult extracted = run_zarvo(folder.path(), {"-d", "-", "out"}, piped_input(archive));
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(read_text(folder / "out/tree/sub/b"), "beta\n");
    EXPECT_TRUE(read_bytes(folder / "out/tree/c") == read_bytes(folder / "tree/c"));
    EXPECT_EQ(modified_seconds(folder / "out/tree"), 1100000000);
    EXPECT_EQ(modified_seconds(folder / "out/tree/sub"), 1000000000);
    // Again, over what is there: compared, and one that differs is said to.
    write_text(folder / "out/tree/a", "ALPHA\n");
    const RunResult compared = run_zarvo(folder.path(), {"-d", "-", "out"}, piped_input(archive));
    EXPECT_EQ(compared.status, 1) << compared.err;
    EXPECT_NE(compared.out.find("Comparing out/tree/a"), std::string::npos) << compared.out;
    EXPECT_EQ(read_text(folder / "out/tree/a"), "ALPHA\n");

    // A file cut across members would be made of its first part alone: nothing of it is made.
    write_bytes(folder / "big", text_like_bytes(20000, 5));
    ASSERT_EQ(run_zarvo(folder.path(), {"-1", "-q", "--member-size", "8K", "b", "big"}).status, 0);
    // Listed, it is one line of all its parts, as from the file.
    const std::string parted = as_text(read_bytes(folder / "b.zarvo"));
    const RunResult parted_list = run_zarvo(folder.path(), {"-l", "-"}, piped_input(parted));
    const RunResult parted_file = run_zarvo(folder.path(), {"-l", "b.zarvo"});
    EXPECT_EQ(parted_list.out.substr(0, parted_list.out.find("-: ")),
              parted_file.out.substr(0, parted_file.out.find("b.zarvo:")));
    EXPECT_NE(parted_list.out.find(" 20000  "), std::string::npos) << parted_list.out;
    const RunResult cut =
        run_zarvo(folder.path(), {"-d", "-", "bout"}, piped_input(as_text(read_bytes(folder / "b.zarvo"))));
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("big: a file cut across members is not extracted from a stream into a folder"),
              std::string::npos)
        << cut.err;
    EXPECT_FALSE(exists(folder / "bout/big"));
}

// A stream cut short or damaged ends with status 1 and says how far the output is good; what
// was written is a prefix of the true output, exactly as long as it says: a member's bytes go
// out once it is found sound.
TEST(StreamFilter, CutOrDamagedStreamSaysHowFarTheOutputIsGood) {
    TempFolder folder;
    const std::string input = as_text(text_like_bytes(60000, 11));
    const RunResult packed = run_zarvo(folder.path(), {"-c", "-1", "--member-size", "8K"}, piped_input(input));
    ASSERT_EQ(packed.status, 0);
    const std::string& archive = packed.out;
    std::vector<std::string> streams;
    for (const size_t cut : {size_t{10}, archive.size() / 3, archive.size() / 2, archive.size() - 1}) {
        streams.push_back(archive.substr(0, cut));
    }
    std::string damaged = archive;
    damaged[archive.size() / 2] = static_cast<char>(damaged[archive.size() / 2] ^ 0x40);
    streams.push_back(damaged);
    for (const std::string& stream : streams) {
        const RunResult run = run_zarvo(folder.path(), {"-c", "-d"}, piped_input(stream));
        EXPECT_EQ(run.status, 1) << stream.size() << run.err;
        EXPECT_TRUE(run.out.size() <= input.size() && input.compare(0, run.out.size(), run.out) == 0)
            << stream.size() << " bytes of stream gave " << run.out.size() << " bytes not a prefix";
        const std::string said = "the output is good through its first ";
        const size_t at = run.err.find(said);
        ASSERT_NE(at, std::string::npos) << run.err;
        const long good = std::stol(run.err.substr(at + said.size()));
        EXPECT_EQ(static_cast<size_t>(good), run.out.size()) << run.err;
        EXPECT_LT(static_cast<size_t>(good), input.size()) << run.err;
    }
}

// A reader that closes the pipe early ends the filter quietly, either way.
TEST(StreamFilter, ClosedPipeEndsQuietly) {
    TempFolder folder;
    const std::string input = as_text(text_like_bytes(300000, 13));
    const RunResult packed = run_zarvo(folder.path(), {"-c", "-0"}, piped_input(input));
    ASSERT_EQ(packed.status, 0);
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-c", "-0"}, {"-c", "-d"}}) {
        RunOptions options = piped_input(arguments.size() == 2 && arguments[1] == "-d" ? packed.out : input);
        options.output = OutputTo::ClosedPipe;
        const RunResult run = run_zarvo(folder.path(), arguments, options);
        EXPECT_EQ(run.signal, SIGPIPE) << ::testing::PrintToString(arguments) << run.err;
        EXPECT_EQ(run.err, "") << ::testing::PrintToString(arguments);
    }
}

}  // namespace
}  // namespace zarvo::testing
