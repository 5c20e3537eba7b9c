// Block detection: one forward pass over the bytes of the current block, watching for the
// marker sequence of a baseline JPEG image and for runs of E8/E9 calls whose targets repeat,
// the sign of x86 code. All evidence is rebuilt on every call from the bytes it reads.
#include "transform/block_detection.h"

#include <optional>

#include "base/jpeg_markers.h"
#include "base/stream_bytes.h"
#include "base/zeroed_array.h"
#include "transform/x86_transform.h"

namespace zarvo {
namespace {

// SOI, then any APPn marker.
constexpr uint32_t jpeg_signature = (jpeg_marker::word(jpeg_marker::soi) << 16) | jpeg_marker::word(jpeg_marker::app0);
constexpr uint32_t jpeg_signature_mask = 0xFFFFFFF0;
// SOF0's code, its two length bytes, a precision of 8 bits; the marker's 0xFF comes before.
constexpr uint32_t baseline_frame = (uint32_t{jpeg_marker::sof0} << 24) | 8;
constexpr uint32_t baseline_frame_mask = 0xFF0000FF;
constexpr uint32_t start_of_scan = jpeg_marker::word(jpeg_marker::sos);
constexpr int32_t max_image_span = 0xFFFF;    // from the signature to SOF0 and SOS
constexpr int32_t max_frame_to_scan = 0xFFF;  // from SOF0 to SOS
constexpr int32_t max_call_distance = 4095;   // a hit reaches back at most this far
constexpr int32_t max_x86_gap = 4096;         // bytes without a hit that end x86 code
constexpr int32_t min_call_index = 5;         // earlier calls must lie beyond this index
constexpr int32_t hits_to_enter_x86 = 3;      // more than this many hits in a row

// Where the current block ends (an index counted from the scan start) and what follows it.
struct BlockEnd {
    BlockType next_type;
    int32_t end;
};

class BlockScan {
public:
    explicit BlockScan(BlockType type) : type_(type), last_call_by_target_(256), last_call_by_offset_(256) {}

    // Takes byte i (the scan's i-th byte); returns where the block ends if byte i ends it.
    std::optional<BlockEnd> feed(int32_t i, uint8_t byte) {
        older_bytes_ = (older_bytes_ << 8) | (recent_bytes_ >> 24);
        recent_bytes_ = (recent_bytes_ << 8) | byte;
        if (auto end = jpeg_evidence(i)) return end;
        if (auto end = x86_evidence(i)) return end;
        if (type_ == BlockType::X86 && i - last_hit_at_ > max_x86_gap) {
            return BlockEnd{BlockType::Plain, last_hit_at_};
        }
        return std::nullopt;
    }

private:
    std::optional<BlockEnd> jpeg_evidence(int32_t i) {
        if (i > 2 && (recent_bytes_ & jpeg_signature_mask) == jpeg_signature) image_start_at_ = i;
        if (image_start_at_ != 0 && i - image_start_at_ <= max_image_span &&
            (older_bytes_ & 0xFF) == jpeg_marker::prefix && (recent_bytes_ & baseline_frame_mask) == baseline_frame) {
            frame_header_at_ = i;
        }
        if (image_start_at_ != 0 && frame_header_at_ != 0 && frame_header_at_ > image_start_at_ &&
            i - image_start_at_ <= max_image_span && i - frame_header_at_ <= max_frame_to_scan &&
            (recent_bytes_ & 0xFFFF) == start_of_scan) {
            scan_header_at_ = i;
            // The image starts at the 0xFF of its SOI marker, three bytes before the signature's end.
            if (type_ != BlockType::Jpeg) return BlockEnd{BlockType::Jpeg, image_start_at_ - 3};
        }
        if (type_ == BlockType::Jpeg && scan_header_at_ != 0 && i > scan_header_at_ && ends_entropy_data()) {
            return BlockEnd{BlockType::Plain, i + 1};
        }
        return std::nullopt;
    }

    // A marker other than a stuffed 0xFF 0x00 or a restart marker.
    bool ends_entropy_data() const {
        const uint8_t code = static_cast<uint8_t>(recent_bytes_ & 0xFF);
        return ((recent_bytes_ >> 8) & 0xFF) == jpeg_marker::prefix && code != 0 && !jpeg_marker::is_restart(code);
    }

    std::optional<BlockEnd> x86_evidence(int32_t i) {
        if (!is_call_opcode(older_bytes_ & 0xFF) || !is_near_top_byte(recent_bytes_ & 0xFF)) return std::nullopt;
        const uint32_t lo = recent_bytes_ >> 24;
        // Unsigned, so that an index near the top of the range cannot overflow.
        const uint32_t t = (static_cast<uint32_t>(i) + lo) & 0xFF;
        const int32_t prev_target = last_call_by_target_[t];
        const int32_t prev_offset = last_call_by_offset_[lo];
        if (i - prev_target < i - prev_offset && i - prev_target <= max_call_distance && prev_target > min_call_index) {
            ++call_hits_;
            last_hit_at_ = i;
            if (first_target_at_ == 0 || first_target_at_ > prev_target) first_target_at_ = prev_target;
        } else {
            call_hits_ = 0;
        }
        if (type_ != BlockType::X86 && call_hits_ > hits_to_enter_x86 && first_target_at_ > min_call_index) {
            // One byte before the opcode of the earliest call that confirmed a hit.
            return BlockEnd{BlockType::X86, first_target_at_ - 5};
        }
        last_call_by_target_[t] = i;
        last_call_by_offset_[lo] = i;
        return std::nullopt;
    }

    BlockType type_;
    uint32_t recent_bytes_ = 0;
    uint32_t older_bytes_ = 0;
    int32_t image_start_at_ = 0;
    int32_t frame_header_at_ = 0;
    int32_t scan_header_at_ = 0;
    int32_t call_hits_ = 0;
    int32_t first_target_at_ = 0;
    int32_t last_hit_at_ = 0;
    ZeroedArray<int32_t> last_call_by_target_;
    ZeroedArray<int32_t> last_call_by_offset_;
};

}  // namespace

std::optional<BlockType> detect_block(std::FILE* input, int32_t n, BlockType type) {
    const long scan_start = std::ftell(input);
    BlockScan scan(type);
    for (int32_t i = 0; i < n; ++i) {
        const int c = read_byte(input);
        if (c == EOF) return std::nullopt;
        if (const auto end = scan.feed(i, static_cast<uint8_t>(c))) {
            std::fseek(input, scan_start + end->end, SEEK_SET);
            return end->next_type;
        }
    }
    return type;
}

}  // namespace zarvo
