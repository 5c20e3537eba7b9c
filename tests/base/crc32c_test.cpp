#include "base/crc32c.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/random_bytes.h"

namespace zarvo {
namespace {

std::vector<uint8_t> bytes_of(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

std::vector<uint8_t> sequence(int first, int step, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + step * i));
    return bytes;
}

// The published check value of the CRC catalogue and the test vectors of the iSCSI standard,
// where the checksum was defined (RFC 3720, appendix B.4).
TEST(Crc32c, PublishedCheckValues) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t crc;
    };
    const Case cases[] = {
        {"\"123456789\"", bytes_of("123456789"), 0xE3069283},
        {"32 zero bytes", std::vector<uint8_t>(32, 0x00), 0x8A9136AA},
        {"32 bytes 0xFF", std::vector<uint8_t>(32, 0xFF), 0x62A8AB43},
        {"0 to 31", sequence(0, 1, 32), 0x46DD794E},
        {"31 down to 0", sequence(31, -1, 32), 0x113FDB5C},
        {"nothing", {}, 0x00000000},
    };
    for (const Case& c : cases) EXPECT_EQ(crc32c(c.data.data(), c.data.size()), c.crc) << c.what;
}

// Fed byte by byte, in pieces of any size, the running value is the checksum of what came so far.
TEST(Crc32c, RunningValueDoesNotDependOnHowBytesArrive) {
    const std::vector<uint8_t> data = bytes_of("123456789");
    for (size_t split = 0; split <= data.size(); ++split) {
        Crc32c crc;
        crc.update(data.data(), split);
        EXPECT_EQ(crc.value(), crc32c(data.data(), split));
        for (size_t i = split; i < data.size(); ++i) crc.update(data[i]);
        EXPECT_EQ(crc.value(), 0xE3069283u) << split;
    }
}

// Combined from the checksums of its two parts, the checksum is that of the whole, for every way
// of cutting it: parts empty, of one byte, of a length with many bits set, of a MiB. Read the
// other way, the checksum of the second part comes from that of the first and of the whole.
TEST(Crc32c, CombinedFromPartsAsFromTheWhole) {
    const std::vector<uint8_t> data = testing::random_bytes((1 << 20) + 77, 5);
    const size_t cuts[] = {0, 1, 2, 7, 8, 255, 4096, 65535, 123457, 1 << 19, data.size() - 1, data.size()};
    for (const size_t first : cuts) {
        for (const size_t second : cuts) {
            if (first + second > data.size()) continue;
            const uint32_t a = crc32c(data.data(), first);
            const uint32_t b = crc32c(data.data() + first, second);
            const uint32_t whole = crc32c(data.data(), first + second);
            EXPECT_EQ(crc32c_combine(a, b, second), whole) << first << " + " << second;
            EXPECT_EQ(crc32c_of_suffix(a, whole, second), b) << first << " + " << second;
        }
    }
    // Zero bytes are not nothing: each shifts the register.
    const std::vector<uint8_t> zeros(1000, 0);
    Crc32c running;
    running.update(data.data(), 10);
    running.update(zeros.data(), zeros.size());
    EXPECT_EQ(crc32c_combine(crc32c(data.data(), 10), crc32c(zeros.data(), zeros.size()), zeros.size()),
              running.value());
}

}  // namespace
}  // namespace zarvo
