#include "frontend/compress/listed_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "frontend/compress/entry_record.h"
#include "frontend/compress/file_compression.h"
#include "support/temp_folder.h"
#include "support/temporary_files.h"

namespace zarvo {
namespace {

using testing::make_dirs;
using testing::TempFolder;
using testing::write_text;

constexpr char secret[] = "TOPSECRET";

struct Coded {
    std::vector<CompressedFile> files;
    std::string archive;  // the coded data, at level 0 the bytes read themselves
    std::string err;
};

// Codes every entry of `inputs` as a run does, at level 0, reaching the files through a tree
// that holds at most `held` folders open.
Coded code_entries(const InputList& inputs, int32_t held = platform::FolderChain::most_held) {
    Coded coded;
    testing::File archive(std::tmpfile());
    CodingSession session(0);
    session.start(CoderMode::Compress, archive.get());
    SegmentCoder coder(session);
    ListedTree tree(inputs, held);
    Progress progress(0, false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int32_t i = 0; i < inputs.entry_count(); ++i) {
        const InputEntry entry = inputs.entry(i);
        coded.files.push_back(entry.kind == EntryKind::Link
                                  ? compress_link(entry.path, entry.link_target, coder, archive.get(), progress)
                                  : compress_file(entry.path, static_cast<int32_t>(entry.size), tree.open_file(i),
                                                  coder, archive.get(), progress));
    }
    coded.err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    session.finish();
    const testing::Bytes bytes = testing::contents(archive.get());
    coded.archive.assign(bytes.begin(), bytes.end());
    return coded;
}

uint32_t crc_of(const std::string& text) { return crc32c(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

// The tree of the tests below, with root's private folder beside it.
void make_tree(const TempFolder& folder) {
    make_dirs(folder / "private");
    write_text(folder / "private/f", std::string(secret) + " f");
    write_text(folder / "private/v", std::string(secret) + " v");
    make_dirs(folder / "t/u/deep");
    write_text(folder / "t/a", "a");
    write_text(folder / "t/u/deep/g", "public g");
    write_text(folder / "t/u/f", "public f");
    write_text(folder / "t/v", "public v");
}

void swap_for_link(const std::string& path, const std::string& target) {
    ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
}

// Whatever took the place of a folder or file between the listing and the reading, the reading
// never follows it: what the run would read instead is never archived. The entries it touches
// are coded as filler, marked changed (filler in the record), and reported; the rest of the tree
// is archived as listed.
TEST(ListedTree, WhatChangedSinceTheListingIsNotRead) {
    const std::vector<std::string> listed = {"t/a", "t/u/deep/g", "t/u/f", "t/v"};
    const std::string content[] = {"a", "public g", "public f", "public v"};
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> change;
        std::vector<bool> changed;  // per listed entry
        std::string err;            // the folder's path in it comes after the temporary folder's
    };
    const Case cases[] = {
        {"folder swapped for a link to a private folder",
         [](const TempFolder& f) { swap_for_link(f / "t/u", f / "private"); },
         {false, true, true, false},
         "/t/u: folder changed while being archived; the files listed in it are stored as 255\n"},
        {"folder replaced by another one with the same names",
         [](const TempFolder& f) {
             ASSERT_EQ(::rename((f / "t/u").c_str(), (f / "t/u.away").c_str()), 0);
             make_dirs(f / "t/u/deep");
             write_text(f / "t/u/deep/g", std::string(secret) + " g");
             write_text(f / "t/u/f", std::string(secret) + " f");
         },
         {false, true, true, false},
         "/t/u: folder changed while being archived; the files listed in it are stored as 255\n"},
        {"deeper folder swapped for a link",
         [](const TempFolder& f) { swap_for_link(f / "t/u/deep", f / "private"); },
         {false, true, false, false},
         "/t/u/deep: folder changed while being archived; the files listed in it are stored as 255\n"},
        {"named folder swapped for a link",
         [](const TempFolder& f) { swap_for_link(f / "t", f / "private"); },
         {true, true, true, true},
         "/t: folder changed while being archived; the files listed in it are stored as 255\n"},
        {"file swapped for a link to a private file",
         [](const TempFolder& f) { swap_for_link(f / "t/v", f / "private/v"); },
         {false, false, false, true},
         "/t/v: changed while being archived; its 8 listed bytes are stored as 255\n"},
        {"file replaced by another file",
         [](const TempFolder& f) { ASSERT_EQ(::rename((f / "private/v").c_str(), (f / "t/v").c_str()), 0); },
         {false, false, false, true},
         "/t/v: changed while being archived; its 8 listed bytes are stored as 255\n"},
        {"file replaced by a FIFO",
         [](const TempFolder& f) {
             ASSERT_EQ(::unlink((f / "t/v").c_str()), 0);
             ASSERT_EQ(::mkfifo((f / "t/v").c_str(), 0600), 0);
         },
         {false, false, false, true},
         "/t/v: changed while being archived; its 8 listed bytes are stored as 255\n"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        make_tree(folder);
        InputList inputs;
        ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 7);
        ASSERT_EQ(inputs.entry_count(), static_cast<int32_t>(listed.size()));
        c.change(folder);
        const Coded coded = code_entries(inputs);
        EXPECT_EQ(coded.err, folder.path() + c.err) << c.what;
        EXPECT_EQ(coded.archive.find(secret), std::string::npos) << c.what;
        for (size_t i = 0; i < listed.size(); ++i) {
            const CompressedFile& file = coded.files[i];
            EXPECT_STREQ(inputs.entry(static_cast<int32_t>(i)).stored_name, listed[i].c_str());
            EXPECT_EQ(file.changed, c.changed[i]) << c.what << ": " << listed[i];
            EXPECT_EQ(file.as_listed, !c.changed[i]) << c.what << ": " << listed[i];
            const std::string held = c.changed[i] ? std::string(content[i].size(), '\xff') : content[i];
            EXPECT_EQ(file.crc, crc_of(held)) << c.what << ": " << listed[i];
        }
        // The record marks each one, so that extraction leaves it out.
        const IntegrityRecord record = build_integrity_record(std::move(inputs), coded.files, ArchiveLayout{});
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(record.has_flag(static_cast<int32_t>(i), entry_changed), c.changed[i])
                << c.what << ": " << listed[i];
        }
    }
}

// A folder gone since the listing is reported once; what was listed in it is filler, but not
// marked as changed.
TEST(ListedTree, FolderGoneSinceTheListing) {
    TempFolder folder;
    make_tree(folder);
    InputList inputs;
    ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 7);
    ASSERT_EQ(::rename((folder / "t/u").c_str(), (folder / "u.away").c_str()), 0);
    const Coded coded = code_entries(inputs);
    EXPECT_EQ(coded.err, folder /
                             "t/u: cannot be read (No such file or directory); the files listed in it are stored "
                             "as 255\n");
    const bool filler[] = {false, true, true, false};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(coded.files[i].read_in_full, !filler[i]) << i;
        EXPECT_EQ(coded.files[i].as_listed, !filler[i]) << i;
        EXPECT_FALSE(coded.files[i].changed) << i;
    }
}

// A tree deeper than the folders held open, with files at every depth and folders left and
// entered again, is listed and read back whole, and as listed.
TEST(ListedTree, DeepTreeWithFewFoldersHeld) {
    TempFolder folder;
    std::string path = folder / "t";
    std::vector<std::string> expected;
    for (int depth = 0; depth < 80; ++depth) {
        make_dirs(path + "/side");
        write_text(path + "/side/s", "side " + std::to_string(depth));
        write_text(path + "/z", "z " + std::to_string(depth));
        path += "/d";
    }
    make_dirs(path);
    InputList inputs;
    ASSERT_EQ(inputs.add_path((folder / "t").c_str(), static_cast<int32_t>(folder.path().size()) + 1), 80 * 4 + 1);
    EXPECT_FALSE(inputs.left_out());
    for (const int32_t held : {2, 3, platform::FolderChain::most_held}) {
        const Coded coded = code_entries(inputs, held);
        EXPECT_EQ(coded.err, "") << held;
        for (int32_t i = 0; i < inputs.entry_count(); ++i) {
            const InputEntry entry = inputs.entry(i);
            EXPECT_TRUE(coded.files[static_cast<size_t>(i)].as_listed) << held << " " << entry.path;
            EXPECT_EQ(coded.files[static_cast<size_t>(i)].crc, crc_of(testing::read_text(entry.path)))
                << held << " " << entry.path;
        }
    }
}

}  // namespace
}  // namespace zarvo
