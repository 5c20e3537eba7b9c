// Round trip of JPEG-shaped input (real JPEGs, mutated) through the codec at level 1: the JPEG
// model follows the image, decodes its Huffman codes bit by bit and predicts its coefficients in
// the compressor and the decompressor alike; the file must come back byte for byte, with every
// promise of the archive kept.
//
// The model's events are counted (a hook compiled into this build only): how many inputs reach
// Huffman decoding and which switch-off conditions they meet. With ZARVO_JPEG_FUZZ_COUNTS naming
// a file, the counts are written to it every 1024 inputs and at exit (the fuzzer closes the
// target's standard error).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec_round_trip.h"
#include "model/specialised/jpeg/jpeg_stream_parser.h"

namespace {

constexpr int event_count = static_cast<int>(zarvo::JpegEvent::Count);

// clang-format off
const char* const event_names[] = {
    "none", "image found (SOI + APPn)", "scan header", "not baseline (no SOF0)", "Huffman decoding started",
    "coefficient decoded", "restart marker", "off: no Huffman tables", "off: Huffman segment mismatch",
    "off: Huffman values overrun", "off: too many components", "off: bad component", "off: no matching component",
    "off: code too long", "off: invalid code", "off: bad coefficient size", "off: run leaves block",
    "off: misaligned block", "off: MCU offset out of range", "off: block overfilled", "off: marker after scan",
    "off: model guard",
};
// clang-format on
static_assert(sizeof event_names / sizeof event_names[0] == event_count, "one name per event");

// The harness's own counters (the product has none).
struct Counters {
    uint64_t inputs = 0;
    uint64_t inputs_with[event_count] = {};
    uint64_t events[event_count] = {};
    bool seen[event_count] = {};

    void write() const {
        const char* path = std::getenv("ZARVO_JPEG_FUZZ_COUNTS");
        if (path == nullptr || *path == '\0') return;
        std::FILE* f = std::fopen(path, "w");
        if (f == nullptr) return;
        std::fprintf(f, "JPEG events after %llu inputs (share of inputs that met it, total count):\n",
                     static_cast<unsigned long long>(inputs));
        for (int e = 1; e < event_count; ++e) {
            std::fprintf(f, "  %-34s %6.2f%%  %llu\n", event_names[e],
                         inputs > 0 ? 100.0 * static_cast<double>(inputs_with[e]) / static_cast<double>(inputs) : 0.0,
                         static_cast<unsigned long long>(events[e]));
        }
        std::fclose(f);
    }
};

Counters& counters() {
    static Counters c;
    return c;
}

void count_event(zarvo::JpegEvent event) {
    Counters& c = counters();
    ++c.events[static_cast<int>(event)];
    c.seen[static_cast<int>(event)] = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvo::jpeg_event_observer = count_event;
    std::atexit([] { counters().write(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zarvo::fuzzing;
    Counters& c = counters();
    for (bool& s : c.seen) s = false;

    check_codec_round_trip({Bytes(data, data + size)}, 1);

    ++c.inputs;
    for (int e = 0; e < event_count; ++e) c.inputs_with[e] += c.seen[e] ? 1 : 0;
    if ((c.inputs & 1023) == 0) c.write();
    return 0;
}
