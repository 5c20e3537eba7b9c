// The plainly written JPEG model on small real JPEG files (made by tests/fixtures/
// make_jpeg_fixtures.c with libjpeg, which also dumped their quantized coefficients) and on
// hostile variants of them: which bits it models, what its decoder stores, how it follows
// segments, restart markers and stuffed bytes, and that no input takes it out of its arrays.
#include "model/specialised/plain/plain_jpeg_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/model_test_support.h"
#include "support/fixtures.h"

namespace {

using zarvo::NeuralMixer;
using zarvo::plain::JpegStage;
using zarvo::plain::PlainJpegModel;
using Bytes = std::vector<uint8_t>;

Bytes read_fixture(const std::string& name) { return zarvo::testing::fixture_bytes("jpeg/" + name); }

// Each coefficient is two bytes, low byte first. The cast through int16_t restores the sign: FE FF
// gives 0xFFFE, which becomes -2 instead of 65534. An odd byte at the end is dropped, because the
// loop needs i + 1 inside the data.
std::vector<int32_t> read_coefficients(const std::string& name) {
    const Bytes raw = read_fixture(name);
    std::vector<int32_t> out;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) out.push_back(static_cast<int16_t>(raw[i] | (raw[i + 1] << 8)));
    return out;
}

// Every third block: the Y blocks of an interleaved 4:4:4 dump, in raster order.
std::vector<int32_t> every_third_block(const std::vector<int32_t>& coefficients) {
    std::vector<int32_t> out;
    // Blocks 0, 3, 6 and so on are taken, that is entries 0-63, 192-255 and so on. The dump must
    // hold whole blocks of 64 entries, or the copy would run past its end.
    for (size_t block = 0; block * 64 < coefficients.size(); block += 3) {
        out.insert(out.end(), coefficients.begin() + static_cast<long>(block * 64),
                   coefficients.begin() + static_cast<long>(block * 64 + 64));
    }
    return out;
}

// A JPEG cut into its header segments (each whole, from its 0xFF; the SOS segment last) and
// everything after the SOS header. The walk follows segment lengths, as a decoder does.
struct Parsed {
    Bytes soi;
    std::vector<Bytes> segments;
    Bytes tail;

    // The first segment with this marker wins. A missing marker is reported as a non-fatal failure
    // and index 0 is returned, so the caller goes on and edits the wrong segment; the reported
    // failure is then the one to read first.
    size_t find(uint8_t marker) const {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i][1] == marker) return i;
        }
        ADD_FAILURE() << "no marker " << static_cast<int>(marker);
        return 0;
    }
    // Undoes parse(). Length fields are written back as they stand and not recomputed, so a test
    // can change a segment's length bytes and have the false length reach the model.
    Bytes join() const {
        Bytes out = soi;
        for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
};

// Needs at least the two SOI bytes. The walk ends after the SOS segment, since entropy-coded data
// has no length to follow, or at a segment that would run past the end; whatever was not cut off
// goes into the tail, so join() gives the input back.
Parsed parse(const Bytes& jpeg) {
    Parsed parsed;
    parsed.soi.assign(jpeg.begin(), jpeg.begin() + 2);
    size_t p = 2;
    while (p + 4 <= jpeg.size()) {
        // The length counts its own two bytes but not the two marker bytes, so a segment takes 2 +
        // length bytes: a length field of 00 10 means 18 bytes in all.
        const size_t length = static_cast<size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
        if (p + 2 + length > jpeg.size()) break;
        parsed.segments.emplace_back(jpeg.begin() + static_cast<long>(p),
                                     jpeg.begin() + static_cast<long>(p + 2 + length));
        const bool sos = jpeg[p + 1] == 0xDA;
        p += 2 + length;
        if (sos) break;
    }
    parsed.tail.assign(jpeg.begin() + static_cast<long>(p), jpeg.end());
    return parsed;
}

bool is_restart(uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

// Where the first scan lies: its SOS marker, its first entropy-coded byte, and the 0xFF of the
// first marker after its data that is not RSTn.
struct ScanBounds {
    int32_t sos = 0;
    int32_t data = 0;
    int32_t end = 0;
};

// Relies on the last parsed segment being the SOS one. The segment sizes plus the two SOI bytes
// give the first data byte, and taking the last size off again gives the SOS marker.
ScanBounds first_scan(const Bytes& jpeg) {
    const Parsed parsed = parse(jpeg);
    ScanBounds bounds;
    size_t p = 2;
    for (const Bytes& s : parsed.segments) p += s.size();
    bounds.sos = static_cast<int32_t>(p - parsed.segments.back().size());
    bounds.data = static_cast<int32_t>(p);
    // Steps over FF 00 and FF D0 to FF D7, which belong to the scan. With no ending marker the
    // search stops at the last byte of the file.
    size_t e = p;
    while (e + 1 < jpeg.size() && !(jpeg[e] == 0xFF && jpeg[e + 1] != 0x00 && !is_restart(jpeg[e + 1]))) ++e;
    bounds.end = static_cast<int32_t>(e);
    return bounds;
}

// Builds a whole segment with a correct length. The field counts itself, so a payload of 2 bytes
// gets length 4 and a segment of 6 bytes, and an empty payload gets length 2. Payloads above 65533
// bytes would not fit the 16-bit field.
Bytes segment(uint8_t marker, const Bytes& payload) {
    Bytes out(payload.size() + 4);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = static_cast<uint8_t>((payload.size() + 2) >> 8);
    out[3] = static_cast<uint8_t>((payload.size() + 2) & 255);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

struct FrameComponent {
    uint8_t id;
    uint8_t sampling;
    uint8_t quant_selector;
};

// Height comes before width in the frame header. In the finished segment the width is at bytes 7
// and 8 and the first component's id, sampling and quantization selector are at bytes 10, 11 and
// 12; tests that patch a frame use these offsets.
Bytes sof0(int width, int height, const std::vector<FrameComponent>& components) {
    Bytes payload = {8,
                     static_cast<uint8_t>(height >> 8),
                     static_cast<uint8_t>(height & 255),
                     static_cast<uint8_t>(width >> 8),
                     static_cast<uint8_t>(width & 255),
                     static_cast<uint8_t>(components.size())};
    for (const FrameComponent& c : components) payload.insert(payload.end(), {c.id, c.sampling, c.quant_selector});
    return segment(0xC0, payload);
}

// One DHT table: its class/id byte, 16 counts, then `symbols` bytes.
Bytes dht_table(uint8_t table_byte, const std::vector<int>& counts, size_t symbols) {
    // Counts that are not given become 0. The number of symbol bytes is a separate argument and is
    // not checked against the counts, so a table can claim more symbols than it carries. The
    // result is 17 + symbols bytes long.
    Bytes out = {table_byte};
    for (int i = 0; i < 16; ++i) {
        out.push_back(static_cast<uint8_t>(i < static_cast<int>(counts.size()) ? counts[static_cast<size_t>(i)] : 0));
    }
    out.insert(out.end(), symbols, 0);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What one call of the model did, with the position taken after the bit was coded. Position (p, 1)
// therefore means that the first bit of byte p is already known and the call predicts the second.
struct Call {
    int32_t byte_pos;
    int bit_pos;
    int result;
    int inputs;
};

// Codes bytes bit by bit through a ModelState as the coder does, with a one-set mixer standing in
// for the ensemble's, whose inputs are read after each call and then cleared.
class JpegRun {
public:
    // The mixer is given room for a single set, enough for the one input per call that the tests
    // look for. The level sizes the state the model is built on, so tests can repeat a run with
    // different memory sizes.
    explicit JpegRun(int level = 1)
        : state_(zarvo::testing::state_for_level(level)),
          mixer_(512, 1, 1, 0, zarvo::best_kernel_set()),
          model_(state_, messages_) {}

    // Calls observe once for each bit, most significant bit first, after the model has run and
    // before the mixer learns. An observer thus sees the model just as it stands for predicting
    // the next bit. Repeated calls continue the same stream, and byte_pos keeps counting.
    template <typename Observe>
    void feed(const Bytes& bytes, Observe&& observe) {
        for (const uint8_t byte : bytes) {
            for (int k = 7; k >= 0; --k) {
                const int bit = (byte >> k) & 1;
                // The coded bit has to be in the state, and the position moved on, before the
                // model runs, because the model reads both from there. The first bit of a stream
                // is therefore coded without any call to predict it.
                state_.bit = bit;
                state_.advance();
                const Call call{state_.byte_pos, state_.bit_pos, model_.run(mixer_), mixer_.input_count()};
                // A result of 1 without an input is allowed here: that is what the calls return
                // for a while after a scan has ended or was switched off.
                if (call.inputs > 1 || call.result < 0 || call.result > 1 || (call.inputs == 1 && call.result != 1)) {
                    ++bad_calls_;
                }
                // Calls without an input leave the old value in place, so a reader of last_input()
                // must first check call.inputs.
                if (call.inputs == 1) last_input_ = mixer_.inputs()[0];
                observe(call);
                // Comes last because the input must be read and shown to the observer before the
                // mixer closes the round. Without this call the inputs of successive bits would
                // pile up, and the check for more than one input would fail.
                mixer_.learn(bit);
            }
        }
    }
    void feed(const Bytes& bytes) {
        feed(bytes, [](const Call&) {});
    }

    const PlainJpegModel& model() const { return model_; }
    const std::string& messages() const { return messages_; }
    // Calls that added more than one input, returned something but 0 or 1, or added an input
    // without returning 1.
    int bad_calls() const { return bad_calls_; }
    int last_input() const { return last_input_; }

private:
    zarvo::ModelState state_;
    NeuralMixer mixer_;
    std::string messages_;
    // Declared after the state and the message string because its constructor takes both, and
    // members are built in the order of their declaration.
    PlainJpegModel model_;
    int bad_calls_ = 0;
    int last_input_ = 0;
};

void expect_coefficients(const JpegRun& run, const std::vector<int32_t>& expected, const std::string& what) {
    // The count is checked first so that the loop asks the model for entries it holds. The
    // assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(run.model().coef_count(), static_cast<int32_t>(expected.size())) << what;
    int mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The counter is raised for each mismatch, but only the first five are printed, so that
        // one early slip in decoding does not flood the log while the final check still shows the
        // full number.
        if (run.model().coef_value_at(static_cast<int32_t>(i)) != expected[i] && ++mismatches <= 5) {
            ADD_FAILURE() << what << ": entry " << i << " is " << run.model().coef_value_at(static_cast<int32_t>(i))
                          << ", expected " << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0) << what;
}

// The code bytes the store must hold, derived from the coefficients alone: DC entries, zero runs
// (split into runs of sixteen before a value, as an encoder must), values and end-of-block fill.
std::vector<uint8_t> expected_codes(const std::vector<int32_t>& coefficients) {
    // Yields exactly one code per coefficient, so code i belongs to entry i. A zero's code holds
    // the zeros left before the value, itself included, and that value's size. Two zeros and then
    // 3 (size 2) give 34, 18 and 47; with -2 in place of 3 the last code is 45.
    std::vector<uint8_t> codes;
    for (size_t block = 0; block * 64 < coefficients.size(); ++block) {
        const int32_t* c = &coefficients[block * 64];
        // DC values are shifted to start from 0 and cut to eight bits: -1023 gives 0, 0 gives 127
        // and 1024 gives 255.
        codes.push_back(static_cast<uint8_t>(((c[0] + 1023) >> 3) & 255));
        // Stays 0 when a block has no non-zero AC value, and then all 63 AC entries are
        // end-of-block fill.
        int last = 0;
        for (int i = 1; i < 64; ++i) {
            if (c[i] != 0) last = i;
        }
        int run = 0;
        for (int i = 1; i <= last; ++i) {
            if (c[i] == 0) {
                ++run;
                continue;
            }
            // Runs only once a non-zero value follows, so trailing zeros never become a run of
            // sixteen. Twenty zeros before a value give 240, 224, down to 16, then 12, which
            // covers sixteen entries, and leave a run of four for the value's own codes.
            while (run > 15) {
                for (int k = 15; k >= 1; --k) codes.push_back(static_cast<uint8_t>(k * 16));
                codes.push_back(12);
                run -= 16;
            }
            const int magnitude = std::abs(c[i]);
            // The size is the number of bits in the magnitude: 1 has size 1, 2 and 3 have size 2,
            // and 4 to 7 have size 3.
            int s = 0;
            while ((1 << s) <= magnitude) ++s;
            for (int k = run; k >= 1; --k) codes.push_back(static_cast<uint8_t>(k * 16 + s));
            // The extra bits as JPEG writes them: a negative value is raised by 2^s - 1. With size
            // 3, 5 stays 5 and -5 becomes 2. The code keeps the top two of these bits, so 5 ends
            // in 48 + 12 + 2 = 62 and -5 in 61.
            const int extra = c[i] > 0 ? c[i] : c[i] + (1 << s) - 1;
            codes.push_back(static_cast<uint8_t>(s * 16 + 12 + (((extra << 2) >> s) & 3)));
            run = 0;
        }
        for (int i = last + 1; i < 64; ++i) codes.push_back(0);
    }
    return codes;
}

struct DecodedFixture {
    const char* file;
    const char* coefficients;
    bool first_scan_only_y;  // the first scan carries only the Y blocks of the 4:4:4 dump
    int32_t mcu_coef_count;
    int32_t mcus_per_row;
    std::vector<int32_t> block_component;
    // Counted in stored coefficients back to the previous block of the same component in coding
    // order. In a 4:2:0 MCU of Y Y Y Y Cb Cr, the first Y goes back over Cr and Cb to the last Y
    // of the MCU before, 3 * 64 = 192, and a chroma block goes back a whole MCU, 384.
    std::vector<int32_t> neighbour_distance;  // per block of the MCU
};

const std::vector<DecodedFixture>& decoded_fixtures() {
    // The images are 64 pixels wide, so MCUs 8 pixels wide give 8 per row and the 16-pixel MCUs of
    // 4:2:0 give 4. In the multiscan file the first scan carries one component, so its MCU is a
    // single block although the image has colour. Several tests pick entries by index, so the
    // order matters.
    static const std::vector<DecodedFixture> fixtures = {
        {"gray.jpg", "gray.coef", false, 64, 8, {0}, {64}},
        {"color420.jpg", "color420.coef", false, 384, 4, {0, 0, 0, 0, 1, 2}, {192, 64, 64, 64, 384, 384}},
        {"color444_optimized.jpg", "color444.coef", false, 192, 8, {0, 1, 2}, {192, 192, 192}},
        {"color420_restart.jpg", "color420.coef", false, 384, 4, {0, 0, 0, 0, 1, 2}, {192, 64, 64, 64, 384, 384}},
        {"exif_thumbnail.jpg", "color420.coef", false, 384, 4, {0, 0, 0, 0, 1, 2}, {192, 64, 64, 64, 384, 384}},
        {"color444_multiscan.jpg", "color444.coef", true, 64, 8, {0}, {64}},
    };
    return fixtures;
}

std::vector<int32_t> fixture_coefficients(const DecodedFixture& f) {
    const std::vector<int32_t> all = read_coefficients(f.coefficients);
    return f.first_scan_only_y ? every_third_block(all) : all;
}

// ---------------------------------------------------------------------------------------------

TEST(PlainJpegModel, ModelsExactlyTheBitsOfTheFirstScanAtEveryLevel) {
    const std::vector<std::string> files = {
        "gray.jpg",           "color420.jpg",           "color444_optimized.jpg", "color420_restart.jpg",
        "exif_thumbnail.jpg", "color444_multiscan.jpg", "progressive.jpg"};
    for (const int level : {1, 5, 8}) {
        for (const std::string& file : files) {
            SCOPED_TRACE(file + " at level " + std::to_string(level));
            Bytes jpeg = read_fixture(file);
            const ScanBounds scan = first_scan(jpeg);
            const bool decoded = file != "progressive.jpg";
            // The files may end with the marker that closes the scan. Sixteen more bytes give the
            // model calls beyond it, so that the last byte with result 1 is checked in full and
            // the return to 0 is seen as well.
            jpeg.insert(jpeg.end(), 16, 0);
            JpegRun run(level);
            int wrong_inputs = 0;
            int wrong_results = 0;
            run.feed(jpeg, [&](const Call& call) {
                // The scan is modelled from the byte after the SOS header's component count up to
                // the byte after the marker that ends it; the set-up bit of an image without
                // SOF0 adds nothing. The result stays 1 for one byte more.
                const bool in_scan = call.byte_pos >= scan.sos + 5 && call.byte_pos <= scan.end + 1;
                const bool set_up_without_frame = !decoded && call.byte_pos == scan.data && call.bit_pos == 1;
                const int inputs = in_scan && !set_up_without_frame ? 1 : 0;
                const int result = call.byte_pos >= scan.sos + 5 && call.byte_pos <= scan.end + 2 ? 1 : 0;
                // The counter goes up for each wrong call, while only three are printed; a shifted
                // boundary would otherwise give a message for each bit.
                if (call.inputs != inputs && ++wrong_inputs <= 3) {
                    ADD_FAILURE() << "inputs " << call.inputs << " at byte " << call.byte_pos << " bit "
                                  << call.bit_pos;
                }
                if (call.result != result && ++wrong_results <= 3) {
                    ADD_FAILURE() << "result " << call.result << " at byte " << call.byte_pos << " bit "
                                  << call.bit_pos;
                }
            });
            EXPECT_EQ(wrong_inputs, 0);
            EXPECT_EQ(wrong_results, 0);
            EXPECT_EQ(run.bad_calls(), 0);
            EXPECT_EQ(run.messages(), decoded ? "JPEG 64x48 " : "");
            EXPECT_EQ(run.model().stage(), JpegStage::Outside);
        }
    }
}

TEST(PlainJpegModel, DecodesTheCoefficientsLibjpegWrote) {
    for (const DecodedFixture& f : decoded_fixtures()) {
        SCOPED_TRACE(f.file);
        JpegRun run;
        run.feed(read_fixture(f.file));
        const std::vector<int32_t> expected = fixture_coefficients(f);
        expect_coefficients(run, expected, f.file);
        // Derived from libjpeg's coefficients and not from the model's values, so a wrong code is
        // found even when the value stored beside it is right.
        const std::vector<uint8_t> codes = expected_codes(expected);
        int wrong_codes = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            if (run.model().coef_code_at(static_cast<int32_t>(i)) != codes[i] && ++wrong_codes <= 5) {
                ADD_FAILURE() << "code " << i << " is "
                              << static_cast<int>(run.model().coef_code_at(static_cast<int32_t>(i))) << ", expected "
                              << static_cast<int>(codes[i]);
            }
        }
        EXPECT_EQ(wrong_codes, 0);
        EXPECT_EQ(run.model().mcu_coef_count(), f.mcu_coef_count);
        // These getters still answer for the last image after its scan has ended, which is why the
        // layout can be checked once the whole file is fed.
        EXPECT_EQ(run.model().mcus_per_row(), f.mcus_per_row);
        for (size_t k = 0; k < f.block_component.size(); ++k) {
            EXPECT_EQ(run.model().block_component(static_cast<int32_t>(k)), f.block_component[k]) << "block " << k;
        }
        // The image ended with a whole row of MCUs.
        EXPECT_EQ(run.model().mcu_offset(), 0);
        EXPECT_EQ(run.model().mcu_column(), 0);
    }
}

TEST(PlainJpegModel, NeighbourDistancesAndMcuColumnsFollowTheLayout) {
    for (const DecodedFixture& f : decoded_fixtures()) {
        SCOPED_TRACE(f.file);
        JpegRun run;
        int checked = 0;
        int wrong = 0;
        run.feed(read_fixture(f.file), [&](const Call&) {
            const PlainJpegModel& m = run.model();
            // Before the first coefficient is stored the scan may not be set up yet, so there is
            // no layout to compare.
            if (m.stage() != JpegStage::Scan || m.coef_count() == 0) return;
            ++checked;
            // The offset counts the coefficients already stored in the current MCU; divided by 64
            // it is the index of the block being filled.
            const int32_t block = m.mcu_offset() / 64;
            if (m.neighbour_distance() != f.neighbour_distance[static_cast<size_t>(block)]) ++wrong;
            // The column is compared at the start of an MCU. The stored count divided by the MCU
            // size is the number of finished MCUs: 2304 entries of 384 are 6 MCUs, which at 4 per
            // row is column 2. A row length of 0 is caught first, so the remainder never divides
            // by it.
            if (m.mcu_offset() == 0 &&
                (m.mcus_per_row() <= 0 || m.mcu_column() != (m.coef_count() / m.mcu_coef_count()) % m.mcus_per_row())) {
                ++wrong;
            }
        });
        // Guards against a test that passes because the observer returned early each time.
        EXPECT_GT(checked, 1000);
        EXPECT_EQ(wrong, 0);
    }
}

// The textbook orthonormal 8x8 DCT in floating point, [row][column].
using FloatBlock = std::array<std::array<double, 8>, 8>;

// The scales give each basis row unit length, so the inverse transform can use the same table with
// the indices swapped. A flat block of pixels p has a DC coefficient of 8 * p, as in JPEG.
double dct_basis(int frequency, int position) {
    const double scale = frequency == 0 ? std::sqrt(0.125) : 0.5;
    return scale * std::cos((2 * position + 1) * frequency * M_PI / 16);
}

// Rows then columns; the transform is separable.
FloatBlock float_idct(const FloatBlock& f) {
    // Sums over the horizontal frequencies first and then over the vertical ones. The input is
    // indexed [vertical frequency][horizontal frequency] and the output [row][column]; float_fdct
    // undoes it up to rounding.
    FloatBlock rows{};
    for (int v = 0; v < 8; ++v) {
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) rows[v][x] += f[v][u] * dct_basis(u, x);
        }
    }
    FloatBlock p{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            for (int v = 0; v < 8; ++v) p[y][x] += rows[v][x] * dct_basis(v, y);
        }
    }
    return p;
}

FloatBlock float_fdct(const FloatBlock& p) {
    // Same two passes with pixels and frequencies exchanged. A block whose rows are all alike gets
    // non-zero terms in row 0 only, and one whose columns are all alike in column 0 only;
    // float_prediction relies on this.
    FloatBlock rows{};
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            for (int x = 0; x < 8; ++x) rows[y][u] += p[y][x] * dct_basis(u, x);
        }
    }
    FloatBlock f{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            for (int y = 0; y < 8; ++y) f[v][u] += rows[y][u] * dct_basis(v, y);
        }
    }
    return f;
}

// Row and column of each coefficient in zigzag order, which is how the coefficients and the
// quantization tables are stored. Both tables are read with the same index: entry 1 is row 0,
// column 1, entry 2 is row 1, column 0, and entry 63 is row 7, column 7.
constexpr int natural_row[64] = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6,
                                 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 2,
                                 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 4, 5, 6, 7, 7, 6, 5, 6, 7, 7};
constexpr int natural_column[64] = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0,
                                    1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7,
                                    6, 5, 4, 3, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 5, 6, 7, 7, 6, 7};

// What the neighbour prediction approximates in integers: the next coefficient of the block
// implied by extending the edge pixels of the two neighbours, less what the block's known
// coefficients already give, in quantizer steps. `spread` is the size of the terms whose
// difference that is, for the tolerance.
struct FloatPrediction {
    // Index 0 is the prediction from the block above and index 1 the one from the left, the same
    // order as the model's first two predictions.
    double value[2];
    double spread[2];
};

FloatPrediction float_prediction(const std::vector<int32_t>& coefficients, int64_t block, int64_t above, int64_t left,
                                 int known, const int32_t* quant) {
    // Dequantizes the first entries of a block and turns them into pixels; the rest count as zero.
    // A negative block number, a neighbour before the start of the image, gives an all-zero block.
    const auto pixels = [&](int64_t b, int entries) {
        FloatBlock f{};
        for (int i = 0; i < entries && b >= 0; ++i) {
            f[natural_row[i]][natural_column[i]] = coefficients[static_cast<size_t>(b * 64 + i)] * quant[i];
        }
        return float_idct(f);
    };
    const FloatBlock a = pixels(above, 64);
    const FloatBlock l = pixels(left, 64);
    // Only the entries decoded so far go in. `known` is therefore both their number and the index
    // of the coefficient being predicted.
    const FloatBlock k = pixels(block, known);
    FloatBlock from_above{}, from_left{}, known_top{}, known_left{};
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            // Extends the edge by a quarter of its last step: with 100 in row 6 and 108 in row 7
            // the pixel below is taken as 110. The value is repeated down the block, so only the
            // coefficients of row 0 carry it, and the term for the wanted column is read from
            // there.
            from_above[r][c] = a[7][c] + (a[7][c] - a[6][c]) / 4;
            from_left[r][c] = l[r][7] + (l[r][7] - l[r][6]) / 4;
            known_top[r][c] = k[0][c];
            known_left[r][c] = k[r][0];
        }
    }
    // A missing table reads as zero, and the division then uses 1, as the model is expected to do.
    const double q = quant[known] == 0 ? 1 : quant[known];
    const int row = natural_row[known];
    const int column = natural_column[known];
    const double above_term = float_fdct(from_above)[0][column] / q;
    const double top_term = float_fdct(known_top)[0][column] / q;
    const double left_term = float_fdct(from_left)[row][0] / q;
    const double side_term = float_fdct(known_left)[row][0] / q;
    // At the start of a block the scan codes the DC as a difference from the previous block of the
    // component, so that DC is taken off both predictions. Later entries are coded directly and
    // need no such term.
    const double previous_dc = known == 0 && left >= 0 ? coefficients[static_cast<size_t>(left * 64)] : 0;
    return {{above_term - top_term - previous_dc, left_term - side_term - previous_dc},
            {std::abs(above_term) + std::abs(top_term), std::abs(left_term) + std::abs(side_term)}};
}

// The most that coarsening moves a value of about this size.
double coarsen_step(double x) {
    x = std::abs(x);
    // Matches the coarsening checked further down: above 3 one low bit is cleared, above 15 two,
    // above 63 four and above 255 eight, so the largest losses are 1, 3, 15 and 255.
    return x <= 3 ? 0 : x <= 15 ? 1 : x <= 63 ? 3 : x <= 255 ? 15 : 255;
}

TEST(PlainJpegModel, NeighbourPredictionsAgreeWithAFloatingPointDct) {
    // Independent of the integer transforms: the same prediction in doubles with the textbook
    // DCT, from libjpeg's coefficients. The integer tables and shifts lose a few percent.
    struct Case {
        size_t fixture;
        // Gives the table each block is dequantized with: the luma blocks use table 0, and the
        // chroma blocks of the two colour images use table 1.
        std::vector<int> quant_table;  // per block of the MCU
    };
    for (const Case& c : {Case{0, {0}}, Case{1, {0, 0, 0, 0, 1, 1}}, Case{2, {0, 1, 1}}}) {
        const DecodedFixture& f = decoded_fixtures()[c.fixture];
        SCOPED_TRACE(f.file);
        const std::vector<int32_t> coefficients = fixture_coefficients(f);
        const int64_t blocks_per_mcu = f.mcu_coef_count / 64;
        JpegRun run;
        int32_t last_count = 0;
        int checked = 0;
        int wrong = 0;
        run.feed(read_fixture(f.file), [&](const Call&) {
            const PlainJpegModel& m = run.model();
            // The predictions are compared once per new coefficient and not once per bit; in
            // between, the stored count stays the same.
            if (m.stage() != JpegStage::Scan || m.coef_count() == last_count) return;
            last_count = m.coef_count();
            // After the last coefficient there is no next one to predict, and its block would lie
            // past the end of the reference.
            if (m.coef_count() >= static_cast<int32_t>(coefficients.size())) return;
            const int64_t block = m.block_begin() / 64;
            const int b = m.mcu_offset() / 64;
            int32_t quant[64];
            for (int i = 0; i < 64; ++i) quant[i] = m.quant_table_entry(c.quant_table[static_cast<size_t>(b)], i);
            // The block above is one row of MCUs back, which for 4:2:0 is 6 * 4 = 24 blocks. In
            // the first row and at the first block the neighbour numbers are negative and count as
            // zero blocks.
            const FloatPrediction expected =
                float_prediction(coefficients, block, block - blocks_per_mcu * f.mcus_per_row,
                                 block - f.neighbour_distance[static_cast<size_t>(b)] / 64, m.block_fill(), quant);
            for (int i = 0; i < 2; ++i) {
                // Allows 2 for rounding, a twentieth of the terms that were subtracted and the
                // loss from coarsening. An expected 20 with a spread of 100 may be off by 2 + 5 +
                // 3 = 10. The added 3 moves a value just under a coarsening threshold, such as 14,
                // to the next larger allowance.
                const double tolerance = 2 + expected.spread[i] / 20 + coarsen_step(std::abs(expected.value[i]) + 3);
                ++checked;
                if (std::abs(m.coef_prediction(i) - expected.value[i]) > tolerance && ++wrong <= 5) {
                    ADD_FAILURE() << "block " << block << " entry " << m.block_fill() << " prediction " << i << ": "
                                  << m.coef_prediction(i) << ", about " << expected.value[i];
                }
            }
        });
        EXPECT_GT(checked, 2000);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PlainJpegModel, SoiWithoutAppnIsNotRecognised) {
    const Parsed gray = parse(read_fixture("gray.jpg"));
    Parsed without_app0 = gray;
    without_app0.segments.erase(without_app0.segments.begin() + static_cast<long>(gray.find(0xE0)));
    Parsed comment_first = gray;
    // Replaces the APP0 segment by a comment, so that SOI is followed by a well-formed segment
    // that is not an APPn. Together with the erased one this shows that the APPn itself is what
    // starts recognition.
    comment_first.segments[gray.find(0xE0)] = segment(0xFE, {'h', 'i'});
    for (const Bytes& jpeg : {without_app0.join(), comment_first.join()}) {
        JpegRun run;
        int modelled = 0;
        run.feed(jpeg, [&](const Call& call) {
            if (call.inputs != 0 || call.result != 0 || run.model().stage() != JpegStage::Outside) ++modelled;
        });
        EXPECT_EQ(modelled, 0);
        EXPECT_EQ(run.messages(), "");
        // Recognition also decides when the modelling part is created, so a stream without a
        // recognised image must leave it uncreated.
        EXPECT_FALSE(run.model().modelling_created());
    }
}

TEST(PlainJpegModel, SkipsAppnAndComSegmentsWithAThumbnailInside) {
    // The thumbnail inside the APP1 segment is a JPEG of its own, which the model does decode when
    // it stands alone; inside the segment its markers go unseen (the main test above also shows
    // that the COM segment's SOS-like bytes start nothing).
    const Bytes exif = read_fixture("exif_thumbnail.jpg");
    const Parsed parsed = parse(exif);
    const Bytes& app1 = parsed.segments[parsed.find(0xE1)];
    // Skips the marker and length (4 bytes) and 20 bytes of payload that stand before the
    // thumbnail. The two assertions after it check that an SOI really starts there.
    const Bytes thumbnail(app1.begin() + 4 + 20, app1.end());
    ASSERT_EQ(thumbnail[0], 0xFF);
    ASSERT_EQ(thumbnail[1], 0xD8);
    JpegRun alone;
    alone.feed(thumbnail);
    EXPECT_EQ(alone.messages(), "JPEG 16x16 ");
    // 16 by 16 pixels are four blocks of 64 coefficients.
    EXPECT_EQ(alone.model().coef_count(), 4 * 64);

    JpegRun run;
    bool skipping_seen = false;
    int scan_before_main = 0;
    const ScanBounds scan = first_scan(exif);
    run.feed(exif, [&](const Call& call) {
        // A Scan stage this early could only come from the thumbnail's own SOS marker.
        if (call.byte_pos < scan.sos + 5 && run.model().stage() == JpegStage::Scan) ++scan_before_main;
        if (call.byte_pos == 30) skipping_seen = run.model().dht_count() == 0 && run.model().frame_pos() == 0;
    });
    EXPECT_TRUE(skipping_seen);
    EXPECT_EQ(scan_before_main, 0);
    EXPECT_EQ(run.messages(), "JPEG 64x48 ");
    expect_coefficients(run, read_coefficients("color420.coef"), "exif");
}

TEST(PlainJpegModel, RestartMarkersResetTheDecoderAfterFeedingTheMarkersFirstByte) {
    const Bytes jpeg = read_fixture("color420_restart.jpg");
    JpegRun run;
    int markers = 0;
    int wrong = 0;
    run.feed(jpeg, [&](const Call& call) {
        // Looks at whole bytes only. b1 is the byte just coded and b2 the one before it, hence the
        // need for two coded bytes.
        if (call.bit_pos != 0 || call.byte_pos < 2) return;
        const PlainJpegModel& m = run.model();
        const uint8_t b1 = jpeg[static_cast<size_t>(call.byte_pos - 1)];
        const uint8_t b2 = jpeg[static_cast<size_t>(call.byte_pos - 2)];
        const bool after_restart = m.stage() == JpegStage::Scan && b2 == 0xFF && is_restart(b1);
        // Only the test can look ahead to the restart code. When the model has seen just the 0xFF
        // it cannot tell a marker from data, so it decodes those eight bits and has to throw them
        // away when the next byte proves to be RSTn.
        const bool after_marker_ff = m.stage() == JpegStage::Scan && b1 == 0xFF &&
                                     static_cast<size_t>(call.byte_pos) < jpeg.size() &&
                                     is_restart(jpeg[static_cast<size_t>(call.byte_pos)]);
        if (after_marker_ff) {
            // The 1-bits that pad the byte before the marker and the marker's 0xFF were decoded.
            if (m.code_length() < 8 || (m.code_bits() & 0xFF) != 0xFF) ++wrong;
        }
        if (after_restart) {
            ++markers;
            // A restart begins a fresh MCU: no partial code, no pending symbol, and DC predictors
            // back at 0. Anything kept from before the marker would shift the decoding of the data
            // that follows.
            if (m.mcu_offset() != 0 || m.code_length() != 0 || m.symbol() != -1) ++wrong;
            for (int c = 0; c < 4; ++c) {
                if (m.dc_predictor(c) != 0) ++wrong;
            }
        }
    });
    EXPECT_EQ(markers, 11);  // twelve MCUs, a marker between each two
    EXPECT_EQ(wrong, 0);
    expect_coefficients(run, read_coefficients("color420.coef"), "restart");
}

TEST(PlainJpegModel, StuffedZeroByteAddsNothingToTheCode) {
    int stuffed = 0;
    for (size_t f = 0; f < 3; ++f) {
        const DecodedFixture& fixture = decoded_fixtures()[f];
        SCOPED_TRACE(fixture.file);
        const Bytes jpeg = read_fixture(fixture.file);
        JpegRun run;
        uint32_t bits_after_ff = 0;
        int32_t length_after_ff = -1;
        int32_t count_after_ff = -1;
        int wrong = 0;
        run.feed(jpeg, [&](const Call& call) {
            const PlainJpegModel& m = run.model();
            const size_t p = static_cast<size_t>(call.byte_pos);
            // Leaves out positions where nothing is decoded and those where the bytes at p - 2 and
            // p could not be read from the file.
            if (m.stage() != JpegStage::Scan || m.mcu_coef_count() == 0 || p < 2 || p >= jpeg.size()) return;
            if (call.bit_pos == 0 && jpeg[p - 1] == 0xFF && jpeg[p] == 0x00) {
                // At the boundary after the 0xFF: its eight 1-bits were decoded, unless a
                // coefficient completed among them.
                ++stuffed;
                // Kept for the eight calls that follow: bit positions 1 to 7 inside the 0x00 and
                // the boundary behind it. The decoder state must match these three values at each
                // of them.
                bits_after_ff = m.code_bits();
                length_after_ff = m.code_length();
                count_after_ff = m.coef_count();
                if (m.code_length() >= 8 && (m.code_bits() & 0xFF) != 0xFF) ++wrong;
            } else if ((call.bit_pos != 0 && jpeg[p - 1] == 0xFF && jpeg[p] == 0x00) ||
                       (call.bit_pos == 0 && jpeg[p - 2] == 0xFF && jpeg[p - 1] == 0x00)) {
                // Through the 0x00 and at its own boundary, nothing changes.
                if (m.code_bits() != bits_after_ff || m.code_length() != length_after_ff ||
                    m.coef_count() != count_after_ff) {
                    ++wrong;
                }
            }
        });
        EXPECT_EQ(wrong, 0);
        expect_coefficients(run, fixture_coefficients(fixture), fixture.file);
    }
    // The checks above pass trivially on data without FF 00, so at least one such pair has to be
    // present across the three files.
    EXPECT_GT(stuffed, 0) << "the fixtures hold no stuffed byte";
}

TEST(PlainJpegModel, RecordsEightDhtSegmentsAndAcceptsEmptyOnes) {
    const Parsed gray = parse(read_fixture("gray.jpg"));
    const std::vector<int32_t> expected = read_coefficients("gray.coef");
    struct Case {
        int empty_segments;  // DHT segments of length 2 before the image's two
        bool decodes;
        int32_t coef_count;  // when it does not: where decoding stopped
    };
    // Seven empty ones leave room for the DC table only, eight for no table: the first code that
    // needs a missing table runs past 16 bits.
    for (const Case c : {Case{1, true, 0}, Case{6, true, 0}, Case{7, false, 1}, Case{8, false, 0}}) {
        SCOPED_TRACE(c.empty_segments);
        Parsed edited = gray;
        const long at = static_cast<long>(gray.find(0xC4));
        // The empty segments go in front of the image's own tables and so use up the eight places
        // first. With six of them the DC and AC tables still get the last two places.
        for (int i = 0; i < c.empty_segments; ++i) {
            edited.segments.insert(edited.segments.begin() + at, segment(0xC4, {}));
        }
        JpegRun run;
        // After a switch-off the calls of the same byte add nothing but still return 1.
        int32_t off_byte = -1;
        int wrong_after_off = 0;
        run.feed(edited.join(), [&](const Call& call) {
            // Outside is also the stage before the image is recognised. The scan data position is
            // zero until a scan has been set up, which tells the two apart.
            if (off_byte < 0 && run.model().stage() == JpegStage::Outside && run.model().scan_data_pos() != 0) {
                off_byte = call.byte_pos;
            } else if (off_byte >= 0 && (call.inputs != 0 || call.result != (call.byte_pos == off_byte ? 1 : 0))) {
                ++wrong_after_off;
            }
        });
        EXPECT_EQ(run.model().dht_count(), std::min(8, c.empty_segments + 2));
        EXPECT_EQ(run.messages(), "JPEG 64x48 ");
        EXPECT_EQ(wrong_after_off, 0);
        if (c.decodes) {
            expect_coefficients(run, expected, "with empty DHT segments");
        } else {
            EXPECT_EQ(run.model().coef_count(), c.coef_count);
            // Switched off inside the data, far from its end.
            EXPECT_LT(off_byte, first_scan(edited.join()).end - 100);
        }
    }
}

TEST(PlainJpegModel, McusPerRowFromWidthAndLargestHorizontalSampling) {
    struct Case {
        const char* file;
        int width;
        int32_t mcus_per_row;
    };
    // The expected value is the width divided by the MCU width, rounded up, and at least 1. With
    // 8-pixel MCUs, 17 gives 3 and 65535 gives 8192; with 16-pixel MCUs, 16 gives 1 and 17 gives
    // 2. Width 0 would give an empty row and a division by zero, hence the minimum.
    for (const Case c : {Case{"gray.jpg", 17, 3}, Case{"gray.jpg", 0, 1}, Case{"gray.jpg", 8, 1},
                         Case{"gray.jpg", 9, 2}, Case{"gray.jpg", 65535, 8192}, Case{"color420.jpg", 16, 1},
                         Case{"color420.jpg", 17, 2}, Case{"color420.jpg", 0, 1}}) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.width));
        Parsed parsed = parse(read_fixture(c.file));
        Bytes& frame = parsed.segments[parsed.find(0xC0)];
        frame[7] = static_cast<uint8_t>(c.width >> 8);
        frame[8] = static_cast<uint8_t>(c.width & 255);
        JpegRun run;
        int wrong_columns = 0;
        run.feed(parsed.join(), [&](const Call&) {
            const PlainJpegModel& m = run.model();
            if (m.stage() == JpegStage::Scan && m.mcu_coef_count() != 0 && m.mcu_offset() == 0 &&
                (m.mcus_per_row() <= 0 || m.mcu_column() != (m.coef_count() / m.mcu_coef_count()) % m.mcus_per_row())) {
                ++wrong_columns;
            }
        });
        EXPECT_EQ(run.messages(), "JPEG " + std::to_string(c.width) + "x48 ");
        EXPECT_EQ(run.model().mcus_per_row(), c.mcus_per_row);
        EXPECT_EQ(wrong_columns, 0);
        // The coefficients do not depend on the width the frame states.
        EXPECT_EQ(run.model().coef_count(),
                  static_cast<int32_t>(
                      read_coefficients(c.file == std::string("gray.jpg") ? "gray.coef" : "color420.coef").size()));
    }
}

TEST(PlainJpegModel, ReadsQuantizationTablesAndIgnoresTableBytesBeyondThirtyOne) {
    const Parsed color = parse(read_fixture("color420.jpg"));
    JpegRun plain_run;
    plain_run.feed(color.join());
    // libjpeg writes one table per DQT segment: the table byte, then 64 values in zigzag order.
    int tables = 0;
    for (const Bytes& s : color.segments) {
        if (s[1] != 0xDB) continue;
        ++tables;
        ASSERT_EQ(s.size(), 4u + 65u);
        for (int k = 0; k < 64; ++k) {
            // Byte 4 is the table byte, used directly as the table number, and the values start at
            // byte 5. The model must keep them in the order of the segment, without undoing the
            // zigzag.
            EXPECT_EQ(plain_run.model().quant_table_entry(s[4], k), s[5 + static_cast<size_t>(k)]) << k;
        }
    }
    EXPECT_EQ(tables, 2);

    // Tables 32 and 255 have no place: nothing is written, and the segment's next table is read.
    Parsed edited = color;
    Bytes payload;
    // The two tables without a place come first on purpose. Table 5 is found only if the reader
    // still steps over the 65 bytes of each table it does not store.
    for (const uint8_t table_byte : {uint8_t{0x20}, uint8_t{0xFF}, uint8_t{0x05}}) {
        payload.push_back(table_byte);
        payload.insert(payload.end(), 64, table_byte == 0x05 ? 0x33 : 0x77);
    }
    edited.segments.insert(edited.segments.begin() + static_cast<long>(color.find(0xC0)), segment(0xDB, payload));
    JpegRun run;
    run.feed(edited.join());
    for (int t = 0; t < 32; ++t) {
        for (int k = 0; k < 64; ++k) {
            // Every table but number 5 must equal the one from the unedited image, so a write
            // through a table number that is too large would show up here.
            const int32_t expected = t == 5 ? 0x33 : plain_run.model().quant_table_entry(t, k);
            ASSERT_EQ(run.model().quant_table_entry(t, k), expected) << t << " " << k;
        }
    }
    expect_coefficients(run, read_coefficients("color420.coef"), "extra DQT");
}

TEST(PlainJpegModel, MissingQuantizationTablesGiveZeroPredictionsInsideBlocks) {
    // A selector with no table behind it (32 and more, or a table no DQT defined) dequantizes to
    // zero and divides by 1: inside a block every prediction is 0, and at a block start both
    // neighbour predictions are minus the previous DC.
    for (const uint8_t selector : {uint8_t{32}, uint8_t{255}, uint8_t{7}}) {
        SCOPED_TRACE(static_cast<int>(selector));
        Parsed parsed = parse(read_fixture("gray.jpg"));
        // Byte 12 of the frame segment is the quantization selector of its first component.
        parsed.segments[parsed.find(0xC0)][12] = selector;
        JpegRun run;
        int checked = 0;
        int wrong = 0;
        run.feed(parsed.join(), [&](const Call&) {
            const PlainJpegModel& m = run.model();
            if (m.stage() != JpegStage::Scan || m.coef_count() == 0) return;
            ++checked;
            if (m.block_fill() != 0) {
                if (m.coef_prediction(0) != 0 || m.coef_prediction(1) != 0 || m.coef_prediction(2) != 0) ++wrong;
            } else {
                // Reads the DC of the previous block. This stays inside the store because a block
                // start with a non-zero count is at least the second block, and the distance in a
                // gray image is one block.
                const int32_t previous_dc = m.coef_value_at(m.block_begin() - m.neighbour_distance());
                // The sign is applied before coarsening and the order matters: coarsening -5 gives
                // -6, while coarsening 5 gives 4.
                const int32_t expected = PlainJpegModel::coarsen(-previous_dc);
                if (m.coef_prediction(0) != expected || m.coef_prediction(1) != expected) ++wrong;
            }
        });
        EXPECT_GT(checked, 1000);
        EXPECT_EQ(wrong, 0);
        expect_coefficients(run, read_coefficients("gray.coef"), "no quantization table");
    }
}

TEST(PlainJpegModel, ImagesInOneStreamAreEachDecodedFromTheirOwnTables) {
    const Bytes gray = read_fixture("gray.jpg");
    const Bytes color = read_fixture("color420.jpg");
    JpegRun run;
    // The filler between the images holds no 0xFF, so the second SOI is what starts the next
    // image. Expecting only the second image's coefficients also shows that the store starts again
    // from zero.
    run.feed(concat({gray, Bytes(40, 0x55), color, Bytes(8, 0)}));
    EXPECT_EQ(run.messages(), "JPEG 64x48 JPEG 64x48 ");
    expect_coefficients(run, read_coefficients("color420.coef"), "second image");
}

TEST(PlainJpegModel, ProgressiveImageIsModelledWithoutDecoding) {
    const Bytes jpeg = read_fixture("progressive.jpg");
    const ScanBounds scan = first_scan(jpeg);
    JpegRun run;
    int lookups = 0;
    int other_phases = 0;
    int changed_contexts = 0;
    std::vector<uint32_t> contexts;
    run.feed(jpeg, [&](const Call& call) {
        const PlainJpegModel& m = run.model();
        if (call.inputs == 0 || call.byte_pos < scan.data) return;
        // Nothing is decoded: every bit starts a code and looks the same contexts up.
        m.lookup_phase() == 0 ? ++lookups : ++other_phases;
        std::vector<uint32_t> now;
        for (int i = 0; i < PlainJpegModel::context_count; ++i) now.push_back(m.context_hash(i));
        if (!contexts.empty() && now != contexts) ++changed_contexts;
        contexts = now;
        // An MCU size of 0 is the sign that the scan is modelled without being decoded; the code
        // then never grows.
        if (m.mcu_coef_count() != 0 || m.code_length() != 0) ++other_phases;
    });
    EXPECT_GT(lookups, 8 * (scan.end - scan.data) - 2);
    EXPECT_EQ(other_phases, 0);
    EXPECT_EQ(changed_contexts, 0);
    EXPECT_EQ(run.messages(), "");
    EXPECT_EQ(run.model().frame_pos(), 0);
}

TEST(PlainJpegModel, LooksContextsUpAtEachCodeStartAndEveryThirdBit) {
    JpegRun run;
    int wrong = 0;
    int previous_phase = -1;
    run.feed(read_fixture("color444_optimized.jpg"), [&](const Call& call) {
        if (call.inputs == 0) {
            // Forgets the phase outside a scan, so that the first modelled bit is expected to do a
            // lookup.
            previous_phase = -1;
            return;
        }
        const PlainJpegModel& m = run.model();
        // For a code that grows to length 3 the phases at lengths 0, 1, 2 and 3 are 0, 1, 2 and 0.
        // A new code starts again at 0 even when the last group of three was not finished.
        const int expected = m.code_length() == 0 || previous_phase < 0 ? 0 : (previous_phase + 1) % 3;
        if (m.lookup_phase() != expected) ++wrong;
        previous_phase = m.lookup_phase();
    });
    EXPECT_EQ(wrong, 0);
}

TEST(PlainJpegModel, SlotReferencesMoveWithinTheSlotFoundAtTheFront) {
    // A lookup leaves each context at state byte 0 of the first slot of its hash's group, which
    // carries its check; the next two bits step to byte 1 or 4, then to the byte chosen by the
    // second bit.
    for (const int level : {1, 5}) {
        SCOPED_TRACE(level);
        JpegRun run(level);
        const int64_t mem_unit = int64_t{65536} << level;
        std::vector<int64_t> previous(PlainJpegModel::context_count, 0);
        int lookups = 0;
        int wrong = 0;
        run.feed(read_fixture("color420.jpg"), [&](const Call& call) {
            const PlainJpegModel& m = run.model();
            if (call.inputs == 0) return;
            for (int i = 0; i < PlainJpegModel::context_count; ++i) {
                const int64_t offset = m.slot_ref_offset(i);
                // A slot has nine bytes: two with the check and then seven states, one for each
                // point that three bits can reach in a binary tree (1 + 2 + 4). Taking 2 off the
                // remainder gives the number of the state byte.
                const int64_t state_byte = offset % 9 - 2;
                const int64_t step = offset - previous[static_cast<size_t>(i)];
                const uint32_t bit = m.code_bits() & 1;
                if (m.lookup_phase() == 0) {
                    const uint32_t h = m.context_hash(i);
                    bool shared_group = false;
                    for (int j = i + 1; j < PlainJpegModel::context_count; ++j) {
                        // When a later context falls into the same group, its lookup may take the
                        // front slot over. The check bytes then need not belong to context i, so
                        // only the position is compared.
                        if (((m.context_hash(j) * 8) & (mem_unit - 1)) == ((h * 8) & (mem_unit - 1))) {
                            shared_group = true;
                        }
                    }
                    const uint32_t check = m.slot_table_byte(offset - 2) | (m.slot_table_byte(offset - 1) << 8);
                    // Multiplying by 8 makes the groups start at each eighth slot, and the mask
                    // keeps the slot number below mem_unit, which must be a power of two. At level
                    // 1 that is 131072 slots.
                    if (offset != static_cast<int64_t>((h * 8) & (mem_unit - 1)) * 9 + 2) ++wrong;
                    if (!shared_group && check != ((h ^ (h >> 16)) & 0xFFFF)) ++wrong;
                    ++lookups;
                } else if (m.lookup_phase() == 1) {
                    // From state byte 0 a 0-bit leads to byte 1 and a 1-bit to byte 4. Behind each
                    // of them lie the two bytes for the next bit: 2 and 3 after byte 1, 5 and 6
                    // after byte 4.
                    if (step != (bit ? 4 : 1) || state_byte != (bit ? 4 : 1)) ++wrong;
                } else if (step != (bit ? 2 : 1) || (state_byte != 2 + bit && state_byte != 5 + bit)) {
                    ++wrong;
                }
                previous[static_cast<size_t>(i)] = offset;
            }
        });
        EXPECT_GT(lookups, 10000);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PlainJpegModel, LearnsTheImageItHasSeen) {
    // Coded twice in a row, the second copy of the scan costs far less, judged by the model's
    // input alone.
    const Bytes jpeg = read_fixture("color444_optimized.jpg");
    const ScanBounds scan = first_scan(jpeg);
    JpegRun run;
    double cost[2] = {0, 0};
    for (int copy = 0; copy < 2; ++copy) {
        // The position keeps counting through both copies, so the second copy's positions are
        // shifted back to compare them with the bounds of the scan.
        const int32_t start = copy * static_cast<int32_t>(jpeg.size());
        run.feed(jpeg, [&](const Call& call) {
            // The call with byte_pos p and bit_pos k predicts bit k of byte p.
            const int32_t p = call.byte_pos - start;
            if (call.inputs == 0 || p < scan.data || p >= scan.end) return;
            const int bit = (jpeg[static_cast<size_t>(p)] >> (7 - call.bit_pos)) & 1;
            // The mixer input is turned into a probability of a 1-bit in steps of 1/4096. The
            // clamp keeps the logarithm finite, so one badly predicted bit costs at most 12 bits.
            const double p1 = std::clamp(zarvo::logistic(run.last_input()) / 4096.0, 1.0 / 4096, 4095.0 / 4096);
            cost[copy] -= std::log2(bit ? p1 : 1 - p1);
        });
    }
    const double scan_bits = 8.0 * (scan.end - scan.data);
    // Even on first sight the model must do better than one bit of cost per bit of scan data.
    EXPECT_LT(cost[0], scan_bits);
    EXPECT_LT(cost[1], 0.5 * cost[0]) << cost[1] << " vs " << cost[0];
}

TEST(PlainJpegModel, CoarsenClearsLowBitsOfLargerValues) {
    struct Case {
        int32_t x;
        int32_t coarse;
    };
    // More low bits go as the magnitude grows: 15 loses one, 63 two, 255 four and 300 eight.
    // Clearing bits rounds negative values down, so -5 gives -6 and -300 gives -512. The two
    // extremes of int32_t check that finding the magnitude does not overflow.
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{-3, -3}, Case{5, 4}, Case{-5, -6}, Case{15, 14}, Case{-15, -16},
                         Case{17, 16}, Case{63, 60}, Case{-64, -64}, Case{100, 96}, Case{255, 240}, Case{300, 256},
                         Case{-300, -512}, Case{INT32_MIN, INT32_MIN}, Case{INT32_MAX, INT32_MAX - 255}}) {
        EXPECT_EQ(PlainJpegModel::coarsen(c.x), c.coarse) << c.x;
    }
}

TEST(PlainJpegModel, CosineTableRows) {
    zarvo::ModelState state = zarvo::testing::state_for_level(1);
    std::string messages;
    const PlainJpegModel model(state, messages);
    // The entries are 256 times the textbook basis with the fraction dropped. Row 0 is 256 *
    // 0.3535 = 90.5, stored as 90, and row 1 starts with 128 * cos(pi / 16) = 125.5, stored as
    // 125.
    const int32_t rows[3][8] = {{90, 90, 90, 90, 90, 90, 90, 90},
                                {125, 106, 71, 24, -24, -71, -106, -125},
                                {90, -90, -90, 90, 90, -90, -90, 90}};
    const int32_t row_index[3] = {0, 1, 4};
    for (int r = 0; r < 3; ++r) {
        for (int n = 0; n < 8; ++n) EXPECT_EQ(model.cosine(row_index[r], n), rows[r][n]) << row_index[r] << " " << n;
    }
    // Even rows are symmetric and odd rows antisymmetric about the middle.
    for (int k = 1; k < 8; ++k) {
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(model.cosine(k, 7 - n), k % 2 == 0 ? model.cosine(k, n) : -model.cosine(k, n)) << k;
        }
    }
}

TEST(PlainJpegModel, AnyMarkerButRestartEndsTheScan) {
    const Parsed gray = parse(read_fixture("gray.jpg"));
    const ScanBounds scan = first_scan(gray.join());
    for (const uint8_t code : {0xD0, 0xD3, 0xD7, 0xD8, 0xD9, 0xC0, 0xC4, 0xDA, 0xDB, 0xDD, 0xE1, 0xFE, 0x01, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(code));
        Parsed edited = gray;
        // Inside the data, not between a stuffed 0xFF and its 0x00.
        size_t at = 200;
        while (gray.tail[at - 1] == 0xFF) ++at;
        edited.tail.insert(edited.tail.begin() + static_cast<long>(at), {0xFF, code});
        const Bytes jpeg = edited.join();
        // The byte position at which both inserted bytes have been coded. One byte earlier only
        // the 0xFF is known, and the scan must still be running whatever the code will be.
        const int32_t marker_end = scan.data + static_cast<int32_t>(at) + 2;
        JpegRun run;
        JpegStage stage_before = JpegStage::Outside;
        JpegStage stage_after = JpegStage::Outside;
        run.feed(jpeg, [&](const Call& call) {
            if (call.bit_pos != 0) return;
            if (call.byte_pos == marker_end - 1) stage_before = run.model().stage();
            if (call.byte_pos == marker_end) stage_after = run.model().stage();
        });
        EXPECT_EQ(stage_before, JpegStage::Scan);
        EXPECT_EQ(stage_after, is_restart(code) ? JpegStage::Scan : JpegStage::Outside);
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile segments.

enum class SetUp { NoScan, Off, NoDecoding, Decoding };

// One damaged image and what it must lead to. NoScan means the SOS header is not accepted, Off
// that the set-up turns the model off, NoDecoding that bits are modelled without a frame, and
// Decoding that coefficients are stored. `build` is a plain function pointer, so the lambdas in
// the table cannot capture anything.
struct HostileCase {
    const char* name;
    Bytes (*build)();
    SetUp set_up;
    const char* message;
    int32_t mcu_coef_count;  // when decoding
    bool same_coefficients;  // the store ends with gray.coef
};

Parsed gray_parsed() { return parse(read_fixture("gray.jpg")); }

Bytes with_segment_before(uint8_t marker, const Bytes& inserted) {
    Parsed p = gray_parsed();
    p.segments.insert(p.segments.begin() + static_cast<long>(p.find(marker)), inserted);
    return p.join();
}

Bytes with_frame(const Bytes& frame) {
    Parsed p = gray_parsed();
    p.segments[p.find(0xC0)] = frame;
    return p.join();
}

// The offset counts from the 0xFF of the SOS marker: 3 is the low length byte, 5 the id of the
// first component, and 6 its DC table (high four bits) and AC table (low four bits).
Bytes with_scan_byte(size_t offset, uint8_t value) {
    Parsed p = gray_parsed();
    p.segments[p.find(0xDA)][offset] = value;
    return p.join();
}

// Puts 0x00 behind each 0xFF, as an encoder does, so random data forms no marker. The result can
// be longer than n.
Bytes random_stuffed(size_t n, uint32_t seed) {
    Bytes out;
    for (const uint8_t b : zarvo::testing::random_bytes(n, seed)) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0x00);
    }
    return out;
}

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"DHT class 2", [] { return with_segment_before(0xC4, segment(0xC4, dht_table(0x20, {}, 0))); }, SetUp::Off, "",
         0, false},
        {"DHT id 4", [] { return with_segment_before(0xC4, segment(0xC4, dht_table(0x04, {}, 0))); }, SetUp::Off, "", 0,
         false},
        {"DHT counts past its end",
         [] {
             // The last count promises 200 symbols, but the segment ends right after the counts.
             return with_segment_before(
                 0xC4, segment(0xC4, dht_table(0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200}, 0)));
         },
         SetUp::Off, "", 0, false},
        {"DHT with ten tables",
         [] {
             Bytes payload;
             for (int i = 0; i < 10; ++i) payload = concat({payload, dht_table(0x00, {}, 0)});
             return with_segment_before(0xC4, segment(0xC4, payload));
         },
         SetUp::Off, "", 0, false},
        {"DHT with nine tables",
         [] {
             // The highest number of tables in one segment that is still accepted; the case before
             // it has one more. The image's own tables follow and replace tables 0x00 and 0x10, so
             // the coefficients come out unchanged.
             Bytes payload;
             for (const uint8_t t : {0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x00}) {
                 payload = concat({payload, dht_table(t, {1}, 1)});
             }
             return with_segment_before(0xC4, segment(0xC4, payload));
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"DHT symbols beyond the value array",
         [] {
             // The counts add up to 256 and 256 symbols follow, so the segment agrees with itself,
             // unlike the case with counts past its end.
             return with_segment_before(
                 0xC4, segment(0xC4, dht_table(0x13, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255}, 256)));
         },
         SetUp::Off, "", 0, false},
        {"DHT ending 2103 bytes after its marker",
         [] {
             // The first eight counts add up to 7 * 255 + 245 = 2030. With 17 bytes before each
             // table's symbols, the payload is 2047 + 52 = 2099 bytes, and marker and length make
             // it 2103. The next case has one symbol more and is refused.
             const Bytes payload =
                 concat({dht_table(0x00, {255, 255, 255, 255, 255, 255, 255, 245}, 2030), dht_table(0x01, {35}, 35)});
             return with_segment_before(0xC4, segment(0xC4, payload));
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"DHT ending 2104 bytes after its marker",
         [] {
             const Bytes payload =
                 concat({dht_table(0x00, {255, 255, 255, 255, 255, 255, 255, 245}, 2030), dht_table(0x01, {36}, 36)});
             return with_segment_before(0xC4, segment(0xC4, payload));
         },
         SetUp::Off, "", 0, false},
        {"frame of five components",
         [] {
             return with_frame(sof0(64, 48, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}));
         },
         SetUp::Off, "", 0, false},
        {"sampling 0x00",
         [] {
             return with_frame(sof0(64, 48, {{1, 0x00, 0}}));
         },
         SetUp::Off, "", 0, false},
        {"sampling 0x0F",
         [] {
             // A horizontal factor of 0 would give an MCU without blocks and a zero to divide the
             // width by.
             return with_frame(sof0(64, 48, {{1, 0x0F, 0}}));
         },
         SetUp::Off, "", 0, false},
        {"sampling 0x44",
         [] {
             // Four by four is 16 blocks. The largest MCU accepted in these cases has ten, and the
             // next case shows that 11 is already too many.
             return with_frame(sof0(64, 48, {{1, 0x44, 0}}));
         },
         SetUp::Off, "", 0, false},
        {"sampling 0xB1",
         [] {
             return with_frame(sof0(64, 48, {{1, 0xB1, 0}}));
         },
         SetUp::Off, "", 0, false},
        {"sampling 0x52, ten blocks",
         [] {
             // Five by two blocks make an MCU of 10 * 64 = 640 entries. The blocks still follow
             // each other in the scan as before, so the coefficients stay the same and only their
             // grouping changes.
             return with_frame(sof0(64, 48, {{1, 0x52, 0}}));
         },
         SetUp::Decoding, "JPEG 64x48 ", 640, true},
        {"two frame components with the scan's id",
         [] {
             // The scan's single id matches both frame components, and each match adds its block:
             // 2 * 64 = 128 entries.
             return with_frame(sof0(64, 48, {{1, 0x11, 0}, {1, 0x11, 0}}));
         },
         SetUp::Decoding, "JPEG 64x48 ", 128, true},
        {"scan selects a missing component", [] { return with_scan_byte(5, 9); }, SetUp::Off, "", 0, false},
        {"scan DC table 4", [] { return with_scan_byte(6, 0x40); }, SetUp::Off, "", 0, false},
        {"scan AC table 15", [] { return with_scan_byte(6, 0x0F); }, SetUp::Off, "", 0, false},
        {"scan length not 2n + 6", [] { return with_scan_byte(3, 9); }, SetUp::NoScan, "", 0, false},
        {"scan of no component",
         [] {
             Parsed p = gray_parsed();
             // The length is 6, which fits 2n + 6 for n = 0, so it is the component count and not
             // the length that must keep the scan from starting.
             p.segments[p.find(0xDA)] = segment(0xDA, {0, 0, 63, 0});
             return p.join();
         },
         SetUp::NoScan, "", 0, false},
        {"SOF1 instead of SOF0",
         [] {
             Parsed p = gray_parsed();
             // The segment keeps its content and only the marker differs. No frame is recorded
             // then, and the scan is handled like that of the progressive file.
             p.segments[p.find(0xC0)][1] = 0xC1;
             return p.join();
         },
         SetUp::NoDecoding, "", 0, false},
        {"quantization selector 200",
         [] {
             return with_frame(sof0(64, 48, {{1, 0x11, 200}}));
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"width and height 65535",
         [] {
             return with_frame(sof0(65535, 65535, {{1, 0x11, 0}}));
         },
         SetUp::Decoding, "JPEG 65535x65535 ", 64, true},
        {"DQT table byte 0x20",
         [] {
             return with_segment_before(0xC0, segment(0xDB, concat({{0x20}, Bytes(64, 9)})));
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"DQT length 65535",
         [] {
             Parsed p = gray_parsed();
             Bytes& dqt = p.segments[p.find(0xDB)];
             // The claimed length reaches over the frame, the Huffman tables and the scan header.
             // Decoding is still expected, so the model must not jump ahead by it.
             dqt[2] = dqt[3] = 0xFF;
             return p.join();
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"APP0 length 0",
         [] {
             Parsed p = gray_parsed();
             Bytes& app0 = p.segments[p.find(0xE0)];
             // A length of 0 is less than the two bytes of the field itself. The model must still
             // move forward and find the segments behind it.
             app0[2] = app0[3] = 0;
             return p.join();
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"COM ending in DHT-like bytes",
         [] {
             // The next byte in the stream is the 0xFF of the following DQT marker. Read as a
             // table segment, the comment's last bytes would claim a length of 0x00FF, so the
             // comment has to be skipped by its own length.
             return with_segment_before(0xDB, segment(0xFE, {0xFF, 0xC4, 0x00}));
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"restart interval 65535",
         [] {
             // The image has no restart markers. The stated interval must change nothing, because
             // the decoder is reset by the markers themselves.
             return with_segment_before(0xC0, segment(0xDD, {0xFF, 0xFF}));
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, true},
        {"truncated inside the scan, then random bytes",
         [] {
             const Bytes gray = read_fixture("gray.jpg");
             const ScanBounds scan = first_scan(gray);
             Bytes cut(gray.begin(), gray.begin() + scan.data + 300);
             return concat({cut, zarvo::testing::random_bytes(4000, 17)});
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, false},
        {"random entropy-coded data with restart markers",
         [] {
             Parsed p = gray_parsed();
             p.tail = random_stuffed(3000, 99);
             for (size_t at = 100; at < p.tail.size(); at += 257) {
                 // The marker is left out where the byte in front is 0xFF, so that no FF 00 pair
                 // is torn apart.
                 if (p.tail[at - 1] != 0xFF) p.tail.insert(p.tail.begin() + static_cast<long>(at), {0xFF, 0xD3});
             }
             return concat({p.join(), {0xFF, 0xD9}});
         },
         SetUp::Decoding, "JPEG 64x48 ", 64, false},
    };
    return cases;
}

TEST(PlainJpegHostile, SegmentsAreCheckedAtScanSetUp) {
    const std::vector<int32_t> gray = read_coefficients("gray.coef");
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.build();
        stream.insert(stream.end(), 16, 0);
        JpegRun run;
        bool set_up_seen = false;
        JpegStage stage_after_set_up = JpegStage::Outside;
        int32_t mcus_after_set_up = -1;
        run.feed(stream, [&](const Call& call) {
            const PlainJpegModel& m = run.model();
            // The set-up happens on the call after the first bit of the scan data. Stage and MCU
            // size are taken right there, since the scan may be over a few bytes later.
            if (!set_up_seen && m.scan_data_pos() != 0 && call.byte_pos == m.scan_data_pos() && call.bit_pos == 1) {
                set_up_seen = true;
                stage_after_set_up = m.stage();
                mcus_after_set_up = m.mcu_coef_count();
            }
        });
        EXPECT_EQ(run.bad_calls(), 0);
        EXPECT_EQ(run.messages(), c.message);
        switch (c.set_up) {
            case SetUp::NoScan:
                EXPECT_FALSE(set_up_seen);
                // With no scan accepted, the model goes on looking for header segments to the end
                // of the stream, and the closing marker does not take it out of that stage.
                EXPECT_EQ(run.model().stage(), JpegStage::Header);
                break;
            case SetUp::Off:
                EXPECT_TRUE(set_up_seen);
                EXPECT_EQ(stage_after_set_up, JpegStage::Outside);
                break;
            case SetUp::NoDecoding:
                EXPECT_TRUE(set_up_seen);
                EXPECT_EQ(stage_after_set_up, JpegStage::Scan);
                EXPECT_EQ(mcus_after_set_up, 0);
                break;
            case SetUp::Decoding:
                EXPECT_TRUE(set_up_seen);
                EXPECT_EQ(stage_after_set_up, JpegStage::Scan);
                EXPECT_EQ(mcus_after_set_up, c.mcu_coef_count);
                break;
        }
        if (c.set_up != SetUp::NoScan) {
            // However the scan went, the model must have let go of it by the end: by the set-up
            // check, by a code it could not decode or by the marker after the data.
            EXPECT_EQ(run.model().stage(), JpegStage::Outside);
        }
        if (c.same_coefficients) {
            expect_coefficients(run, gray, c.name);
        }
    }
}

TEST(PlainJpegHostile, MutatedImagesStayInsideTheModelsArrays) {
    // Bytes of real images changed at random, mostly in their headers, and cut short; the
    // sanitizer build turns any read or write outside an array, or any overflow, into a failure.
    const std::vector<Bytes> fixtures = {read_fixture("gray.jpg"), read_fixture("color420.jpg"),
                                         read_fixture("color444_optimized.jpg"), read_fixture("color420_restart.jpg"),
                                         read_fixture("progressive.jpg")};
    uint32_t seed = 2024;
    const auto next = [&seed] {
        // A small xorshift generator, so that the trials are the same in each run. It needs a seed
        // other than 0, because 0 would stay 0.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    int decoded = 0;
    for (int trial = 0; trial < 150; ++trial) {
        Bytes jpeg = fixtures[next() % fixtures.size()];
        const size_t header = static_cast<size_t>(first_scan(jpeg).data);
        const int changes = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < changes; ++i) {
            // One change in four may hit any byte. The others fall between the SOI and the scan
            // data, so that most trials keep a start the model recognises.
            const size_t at = next() % 4 == 0 ? next() % jpeg.size() : 2 + next() % (header - 2);
            // A third of the new values are forced to 0xFF, which random bytes would seldom give,
            // so that many changes create or break markers.
            jpeg[at] = static_cast<uint8_t>(next() % 3 == 0 ? 0xFF : next());
        }
        if (next() % 4 == 0) jpeg.resize(jpeg.size() / 2);
        jpeg = concat({jpeg, zarvo::testing::random_bytes(200, next())});
        JpegRun run;
        int broken = 0;
        run.feed(jpeg, [&](const Call&) {
            const PlainJpegModel& m = run.model();
            // An MCU holds at most 10 * 64 = 640 entries, a block position is 0 to 63, and eight
            // DHT segments are recorded at most. These values lead to array positions and shifts,
            // so they have to hold after each single bit.
            if (m.mcu_offset() < 0 || m.mcu_offset() > 640 || m.code_length() < 0 || m.code_length() > 32 ||
                m.block_fill() < 0 || m.block_fill() > 63 || m.dht_count() < 0 || m.dht_count() > 8) {
                ++broken;
            }
        });
        // The size message appears only when a scan with a frame passed its set-up, so it counts
        // the trials that got past the header checks.
        if (!run.messages().empty()) ++decoded;
        EXPECT_EQ(run.bad_calls(), 0) << trial;
        EXPECT_EQ(broken, 0) << trial;
    }
    // Most mutations leave an image the model still sets up.
    EXPECT_GT(decoded, 50);
}

TEST(PlainJpegHostile, RandomBytesAfterSoiAndApp0) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        // The shortest start the model recognises: SOI and an APP0 whose length of 2 covers just
        // the length field. The random bytes are then read as header segments from the first one
        // on.
        Bytes stream = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02};
        stream = concat({stream, zarvo::testing::random_bytes(6000, seed)});
        JpegRun run;
        run.feed(stream);
        EXPECT_EQ(run.bad_calls(), 0);
        EXPECT_NE(run.model().stage(), JpegStage::Scan) << "a stray marker ends any scan";
    }
}

}  // namespace
