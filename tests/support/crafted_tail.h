// A tail crafted against the search for an archive's integrity record: a trailer every 16 bytes,
// each pointing back at one of many lead-ins that seem to belong to the archive it follows. Its
// lead-ins give their own place as the coded data's end, the header's checksum and its number of
// entries; the trailers' checksums are wrong. A search that checks each candidate's checksum from
// its bytes reads about a MiB per trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/byte_order.h"

namespace zarvo::testing {

// Room after each lead-in for the entries and folder count of a version-2 record.
inline size_t crafted_lead_in_room(uint32_t entry_count) { return 19 * size_t{entry_count} + 4; }

// `before` is the length of what the tail follows, whose header is `header_length` bytes long and
// has the checksum `header_crc` and `entry_count` entries. Each lead-in is followed by
// `trailers_each` trailers.
inline std::vector<uint8_t> crafted_tail(size_t before, uint64_t header_length, uint32_t header_crc,
                                         uint32_t entry_count, int lead_ins, int trailers_each) {
    std::vector<uint8_t> tail;
    std::vector<size_t> starts;
    uint32_t seed = 7;
    for (int g = 0; g < lead_ins; ++g) {
        const size_t start = before + tail.size();
        starts.push_back(start);
        tail.insert(tail.end(), {0xFF, 0xFF, 0xFF, 0xFF, 2});
        const uint64_t coded_length = start - header_length;
        put_be32(tail, static_cast<uint32_t>(coded_length >> 32));
        put_be32(tail, static_cast<uint32_t>(coded_length));
        put_be32(tail, header_crc);
        put_be32(tail, entry_count);
        tail.insert(tail.end(), crafted_lead_in_room(entry_count), 0);
        for (int t = 0; t < trailers_each; ++t) {
            seed = seed * 1103515245 + 12345;
            const size_t pointed_at = starts[(seed >> 8) % starts.size()];
            put_be32(tail, static_cast<uint32_t>(before + tail.size() + 16 - pointed_at));
            put_be32(tail, seed);  // not the checksum
            for (const char c : {'z', 'a', 'r', 'v', 'o', 'r', 'e', 'c'}) tail.push_back(static_cast<uint8_t>(c));
        }
    }
    return tail;
}

}  // namespace zarvo::testing
