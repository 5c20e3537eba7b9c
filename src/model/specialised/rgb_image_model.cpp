/*
 * At a byte boundary the code first looks back for an image header, and a match sets the row width
 * and the position where the image ends. Until that end is passed, the neighbouring bytes then
 * choose table bases and hashed contexts, which add inputs to the mixer on every bit. row_width_
 * and image_end_ link the two halves, so the header tests must come before the end check.
 */
#include "model/specialised/rgb_image_model.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace zarvo {

namespace {

constexpr int32_t neighbour_table_entries = 65536;
constexpr int32_t texture_table_entries = 131072;

// A bitmap file header (14 bytes) and a 40-byte information header, uncompressed, pixels at 54.
constexpr uint32_t bmp_header_size = 54;
constexpr uint32_t bmp_pixel_offset = 54;
constexpr uint32_t bmp_info_header_size = 40;
constexpr int32_t max_bmp_row_width = 0x2FFFF;
constexpr int32_t max_bmp_height = 0xFFFF;

// "II*\0", then the offset of the first directory, which must be 8.
constexpr uint32_t tiff_signature = 0x49492A00;
constexpr uint32_t tiff_first_directory_at_8 = 0x08000000;
// The directory is read once this many bytes after the signature have been coded.
constexpr int32_t tiff_directory_delay = 200;
constexpr uint32_t tiff_entry_size = 12;
constexpr uint32_t tiff_type_short = 3;
constexpr uint32_t tiff_type_long = 4;
constexpr uint32_t tiff_tag_width = 256;
constexpr uint32_t tiff_tag_height = 257;
constexpr uint32_t tiff_tag_compression = 259;
constexpr uint32_t tiff_tag_samples = 277;
constexpr int32_t largest_rejected_tiff_pixel_count = 50;

int32_t wrapped(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

// The base of an estimator: the predicted byte's value, halved, as the high byte of the index.
int32_t byte_base(int v) { return ((v >> 1) & 0xFF) << 8; }

}  // namespace

// pixel_contexts_ is sized through state_, so state_ must stay declared before it in the class.
RgbImageModel::RgbImageModel(ModelContext& context)
    : context_(context),
      state_(context.state),
      estimators_{DirectEstimator(neighbour_table_entries), DirectEstimator(neighbour_table_entries),
                  DirectEstimator(neighbour_table_entries), DirectEstimator(neighbour_table_entries),
                  DirectEstimator(neighbour_table_entries), DirectEstimator(texture_table_entries)},
      pixel_contexts_(int64_t{4} * state_.mem_unit(), hashed_context_count, context.random, context.kernels) {}

uint32_t RgbImageModel::le16(uint32_t p) const {
    return state_.history.at(p) | static_cast<uint32_t>(state_.history.at(p + 1)) << 8;
}

uint32_t RgbImageModel::le32(uint32_t p) const { return le16(p) | le16(p + 2) << 16; }

// length is the result of snprintf: negative on failure, else the length of the full text even if
// it was cut. The buffers must therefore hold the longest text; for BMP that is 27 characters of
// 32.
void RgbImageModel::announce(const char* text, int length) {
    if (length > 0) context_.messages.message(std::string_view(text, static_cast<size_t>(length)));
}

void RgbImageModel::test_bmp_header() {
    if (back(bmp_header_size) != 'B' || back(bmp_header_size - 1) != 'M') return;
    // The test fires when the whole header has just been coded, so pos - 54 is its first byte and,
    // for example, pos - 36 is offset 18, the width.
    const uint32_t pos = bits(state_.byte_pos);
    if (le32(pos - 44) != bmp_pixel_offset || le32(pos - 40) != bmp_info_header_size || le32(pos - 24) != 0) return;
    const uint32_t width = le32(pos - 36);
    const int32_t height = wrapped(le32(pos - 32));
    // Four pixels at a time, three bytes each: not the bitmap's own row padding.
    row_width_ = wrapped(3u * ((width + 3u) & ~3u));
    image_end_ = state_.byte_pos;
    if (row_width_ <= max_bmp_row_width && height <= max_bmp_height) {
        // A width of 5 is rounded up to 8, so a row counts 24 bytes and the announced width is 8.
        // A height of 10 puts the end 240 bytes ahead; a height of -10 puts it behind, and
        // model_bit() then clears the row width.
        image_end_ = wrapped(pos + bits(row_width_) * bits(height));
        char text[32];
        announce(text, std::snprintf(text, sizeof text, "BMP %dx%d ", row_width_ / 3, height));
    }
}

void RgbImageModel::test_tiff_header() {
    const int32_t pos = state_.byte_pos;
    if (state_.last_bytes == tiff_signature) tiff_header_at_ = pos;
    // last_bytes holds the newest byte lowest, so the little-endian offset 8 reads as 0x08000000
    // four bytes after the signature.
    if (wrapped(bits(pos) - bits(tiff_header_at_)) == 4 && state_.last_bytes != tiff_first_directory_at_8) {
        tiff_header_at_ = 0;
    }
    // Zero means that no header is pending; without that check, position 200 of the run would pass
    // for an elapsed delay.
    if (tiff_header_at_ != 0 && wrapped(bits(pos) - bits(tiff_header_at_)) == tiff_directory_delay) {
        read_tiff_directory();
    }
}

void RgbImageModel::read_tiff_directory() {
    const uint32_t at = bits(tiff_header_at_);
    const int32_t pos = state_.byte_pos;
    row_width_ = 0;
    int32_t width = 0, height = 0, compression = 0, samples = 0;
    const int32_t entries = static_cast<int32_t>(le16(at + 4));
    // An entry must end before pos. With pos 200 bytes past the signature, entries 0 to 15
    // qualify: entry 15 starts at 186, below 188, and entry 16 at 198.
    const int32_t readable_end = wrapped(bits(pos) - 12u);
    // The directory's last entry is never read.
    for (int32_t k = 0; k < entries - 1; ++k) {
        const uint32_t e = at + 6u + tiff_entry_size * static_cast<uint32_t>(k);
        if (wrapped(e) >= readable_end) break;
        const uint32_t tag = le16(e);
        const uint32_t type = le16(e + 2);
        if ((type != tiff_type_short && type != tiff_type_long) || le32(e + 4) != 1) continue;
        const int32_t value = wrapped(le32(e + 8));
        if (tag == tiff_tag_width) width = value;
        if (tag == tiff_tag_height) height = value;
        if (tag == tiff_tag_compression) compression = value;
        if (tag == tiff_tag_samples) samples = value;
    }
    const uint32_t pixels = bits(width) * bits(height);
    // Fields not met stay 0, so a directory without a compression or samples entry is rejected.
    // The signed comparison also rejects products that wrap to a negative or small value: 65536 x
    // 65536 gives 0.
    if (width > 0 && height > 0 && wrapped(pixels) > largest_rejected_tiff_pixel_count && compression == 1 &&
        (samples == 1 || samples == 3)) {
        image_end_ = wrapped(at + pixels * bits(samples));
        row_width_ = wrapped(bits(width) * bits(samples));
    }
    // A rejected directory met inside an image still announces what it read.
    if (image_end_ > pos) {
        char text[48];
        announce(text, std::snprintf(text, sizeof text, "TIFF %dx%dx%d ", width, height, samples));
    } else {
        // An accepted image of up to 200 bytes also lands here: 8x8x3 ends at 192, already behind
        // pos.
        row_width_ = 0;
        tiff_header_at_ = 0;
    }
}

void RgbImageModel::set_contexts() {
    const uint32_t w = bits(row_width_);
    const int pos = state_.byte_pos;
    const uint32_t ch = bits(pos % 3);
    const int left = back(3);
    const int up = back(w);
    const int up_left = back(w + 3);
    const int up_right = back(w - 3);
    const int c1 = back(1);
    const int c2 = back(2);
    const int sum = left + up_right + up + up_left;
    const int mean = sum >> 2;
    // The sum of squares less a quarter of the squared sum, then divided by four: 10, 10, 20 and
    // 20 give 1000 - 900 = 100, hence 25.
    const int variance = ((left * left + up_right * up_right + up * up + up_left * up_left) - sum * sum / 4) >> 2;
    const int lv = scaled_log2(variance);

    auto u = [](int v) { return static_cast<uint32_t>(v); };
    const std::array<uint32_t, 8> contexts = {
        hash_mix(1, u(left >> 2), u(up >> 2), ch),
        hash_mix(2, u(left >> 2), u(c1 >> 2), ch),
        hash_mix(3, u(left >> 2), u(c2 >> 2), ch),
        hash_mix(4, u(up >> 2), u(c1 >> 2), ch),
        hash_mix(5, u(up >> 2), u(c1 >> 2), ch),
        hash_mix(6, u((left + up) >> 1), ch),
        hash_mix(7, u((left + up) >> 3), u(c1 >> 5), u(c2 >> 5), ch),
        hash_mix(8, u(mean), u(lv >> 5), ch),
    };
    pixel_contexts_.add_contexts(contexts);

    // Each base selects one of 256 groups of 256 entries. Left 100 and up 110 give 105 << 8; a
    // prediction of -6 gives 0xFD00, as the mask keeps negative values inside the table.
    estimators_[0].set_base(byte_base(left + up));
    estimators_[1].set_base(byte_base(up + left - up_left));
    estimators_[2].set_base(byte_base(2 * left - back(6)));
    estimators_[3].set_base(byte_base(2 * up - back(2u * w)));
    estimators_[4].set_base(byte_base(up + left - up_right));
    // Seven bits of the mean and two of lv select one of 512 groups: mean 100 and lv 200 give 50 |
    // 384 = 434.
    estimators_[5].set_base((((mean >> 1) | ((lv * 2) & 0x180)) << 8) & (texture_table_entries - 256));
    for (const DirectEstimator& d : estimators_) d.prefetch();
}

int RgbImageModel::model_bit(NeuralMixer& mixer) {
    const int bit_pos = state_.bit_pos;
    if (bit_pos == 0) {
        test_bmp_header();
        test_tiff_header();
    }
    // The comparison is strict, so the model still runs for the byte coded at image_end_ itself.
    if (state_.byte_pos > image_end_) {
        row_width_ = 0;
        return 0;
    }
    if (bit_pos == 0) set_contexts();

    const int bit = state_.bit;
    const int partial_byte = state_.partial_byte;
    int16_t* in = mixer.reserve_inputs(estimator_count);
    for (int i = 0; i < estimator_count; ++i)
        in[i] = static_cast<int16_t>(estimators_[i].contribute(bit, partial_byte));
    pixel_contexts_.contribute(mixer, partial_byte, bit_pos, back(1), bit);
    return row_width_;
}

}  // namespace zarvo
