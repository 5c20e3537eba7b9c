// Whole-program runs on image files: the image messages belong to the file's report line in
// compression and in extraction alike, and an image whose rounded row width carries it past its
// file's end, into the next file, still extracts exactly.
#include <gtest/gtest.h>

#include <string>

#include "cli/run_zarvo.h"
#include "support/image_files.h"
#include "support/temp_folder.h"

namespace zarvo::testing {
namespace {

TEST(ImageFiles, MessagesOnTheReportLinesAndExactExtraction) {
    TempFolder folder;
    const Bytes bitmap = bmp_file(61, 40);  // rows of 184 bytes, modelled as 192
    const Bytes scan = tiff_file(48, 30, 3);
    const Bytes notes = text_like_bytes(3000, 4);
    write_bytes(folder / "pic.bmp", bitmap);
    write_bytes(folder / "scan.tif", scan);
    write_bytes(folder / "notes.txt", notes);
    const std::string bitmap_line = "pic.bmp " + std::to_string(bitmap.size()) + " -> BMP 64x40 ";
    const std::string scan_line = "scan.tif " + std::to_string(scan.size()) + " -> TIFF 48x30x3 ";

    for (const char* level : {"-1", "-5", "-8"}) {
        SCOPED_TRACE(level);
        const std::string archive = std::string("arc") + level;
        const RunResult create = run_zarvo(folder.path(), {level, archive, "pic.bmp", "scan.tif", "notes.txt"});
        ASSERT_EQ(create.status, 0) << create.out << create.err;
        EXPECT_NE(create.out.find("\n" + bitmap_line), std::string::npos) << create.out;
        EXPECT_NE(create.out.find("\n" + scan_line), std::string::npos) << create.out;
        EXPECT_EQ(count_of(create.out, "BMP "), 1u);
        EXPECT_EQ(count_of(create.out, "TIFF "), 1u);

        const std::string out = std::string("out") + level;
        const RunResult extract = run_zarvo(folder.path(), {"-d", archive + ".zarvo", out});
        ASSERT_EQ(extract.status, 0) << extract.out << extract.err;
        EXPECT_NE(extract.out.find("Extracting " + out + "/" + bitmap_line), std::string::npos) << extract.out;
        EXPECT_NE(extract.out.find("Extracting " + out + "/" + scan_line), std::string::npos) << extract.out;
        EXPECT_EQ(read_bytes(folder / (out + "/pic.bmp")), bitmap);
        EXPECT_EQ(read_bytes(folder / (out + "/scan.tif")), scan);
        EXPECT_EQ(read_bytes(folder / (out + "/notes.txt")), notes);
    }
}

}  // namespace
}  // namespace zarvo::testing
