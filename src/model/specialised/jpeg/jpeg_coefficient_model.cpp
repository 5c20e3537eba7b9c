#include "model/specialised/jpeg/jpeg_coefficient_model.h"

#include <algorithm>
#include <cstring>

#include "model/core/bit_history.h"
#include "model/core/probability.h"

namespace zarvo {

namespace {

constexpr int slot_bytes = 9;
constexpr int group_slots = 8;
constexpr int first_state_byte = 2;

constexpr int bias_input = 128;
constexpr int mixer_inputs = 32;
constexpr int mixer_weight_sets = 800;
constexpr int mixer_selections = 4;

}  // namespace

// A slot is a 16-bit check (little-endian) and seven bit-history states: one for the first bit
// after a lookup, two for the second, four for the third. Groups of eight slots.
struct JpegCoefficientModel::Modelling {
    explicit Modelling(const ModelContext& context)
        : slot_mask(static_cast<uint32_t>(context.state.mem_unit()) - 1u),
          slot_table(slot_bytes * context.state.mem_unit()),
          context_hash(context_count),
          slot_ref(context_count),
          slot_estimators(context_count),
          jpeg_mixer(mixer_inputs, mixer_weight_sets, mixer_selections, 0, context.kernels),
          code_refiner(1024),
          coef_refiner(65537) {
        for (int i = 0; i < context_count; ++i) slot_ref[static_cast<size_t>(i)] = first_state_byte;
    }

    // The offset of byte 2 (the first state) of the slot of hash h, moved to the front of its
    // group; a new slot replaces the less used of the group's last two.
    uint32_t find_slot(uint32_t h);
    void prefetch_group(uint32_t h) const {
        const uint8_t* group = &slot_table[static_cast<size_t>(slot_bytes) * ((h * 8u) & slot_mask)];
        __builtin_prefetch(group);
        __builtin_prefetch(group + 64);
    }

    uint32_t slot_mask;
    ZeroedArray<uint8_t, 64> slot_table;
    ZeroedArray<uint32_t> context_hash;
    // Byte offsets into slot_table of the states the contexts use; they point into the first
    // slot until the first lookup sets them.
    ZeroedArray<uint32_t> slot_ref;
    bool referenced = false;
    StateEstimatorBank slot_estimators;
    NeuralMixer jpeg_mixer;
    SecondaryEstimator code_refiner;
    SecondaryEstimator coef_refiner;
};

uint32_t JpegCoefficientModel::Modelling::find_slot(uint32_t h) {
    const uint16_t check = static_cast<uint16_t>(h ^ (h >> 16));
    const uint32_t g = (h * 8u) & slot_mask;
    uint8_t* group = &slot_table[static_cast<size_t>(slot_bytes) * g];
    int found = -1;
    for (int j = 0; j < group_slots; ++j) {
        uint8_t* slot = group + slot_bytes * j;
        if (slot[first_state_byte] == 0) {
            slot[0] = static_cast<uint8_t>(check);
            slot[1] = static_cast<uint8_t>(check >> 8);
        }
        if ((slot[0] | slot[1] << 8) == check) {
            found = j;
            break;
        }
    }
    if (found > 0) {
        uint8_t moved[slot_bytes];
        std::memcpy(moved, group + slot_bytes * found, slot_bytes);
        std::memmove(group + slot_bytes, group, static_cast<size_t>(slot_bytes * found));
        std::memcpy(group, moved, slot_bytes);
    } else if (found < 0) {
        const int dropped = group[slot_bytes * 6 + first_state_byte] < group[slot_bytes * 7 + first_state_byte] ? 6 : 7;
        std::memmove(group + slot_bytes, group, static_cast<size_t>(slot_bytes * dropped));
        std::memset(group, 0, slot_bytes);
        group[0] = static_cast<uint8_t>(check);
        group[1] = static_cast<uint8_t>(check >> 8);
    }
    return slot_bytes * g + first_state_byte;
}

JpegCoefficientModel::JpegCoefficientModel(ModelContext& context) : context_(context), parser_(context) {}

JpegCoefficientModel::~JpegCoefficientModel() = default;

int JpegCoefficientModel::parse_and_model(NeuralMixer& mixer) {
    const JpegStreamParser::Step step = parser_.advance();
    if (step.coefficient_completed) prediction_.predict(parser_.decoder());
    if (!step.model) return parser_.scan_flag();
    return model(mixer);
}

void JpegCoefficientModel::hash_contexts(int32_t comp, int32_t block_coef, uint32_t code_prefix, uint32_t* h) const {
    const JpegDecoderState& d = parser_.decoder();
    const int32_t* pred = prediction_.coef_prediction();
    const uint32_t s0 = static_cast<uint32_t>(d.symbol_history[0]);
    const uint32_t s1 = static_cast<uint32_t>(d.symbol_history[1]);
    const uint32_t s2 = static_cast<uint32_t>(d.symbol_history[2]);
    const uint32_t p0 = static_cast<uint32_t>(pred[0]);
    const uint32_t p1 = static_cast<uint32_t>(pred[1]);
    const uint32_t p2 = static_cast<uint32_t>(pred[2]);
    const uint32_t offset = static_cast<uint32_t>(d.mcu_offset);
    const uint32_t coef = static_cast<uint32_t>(block_coef);
    const uint32_t component = static_cast<uint32_t>(comp);
    // Inside the first block of the MCU the zone is marked.
    const uint32_t zone = (offset >> 4) | (d.mcu_offset < 64 ? 0x80u : 0u);
    const uint32_t column = static_cast<uint32_t>(d.mcu_column);
    const uint32_t last_code = d.code_at(wrap_sub(d.coef_count, 1));
    const uint32_t code_above = d.code_at(wrap_sub(d.coef_count, wrap_mul(d.mcu_coef_count, d.mcus_per_row)));
    const uint32_t x = code_prefix;
    h[0] = hash_mix(1, x, offset >> 2, std::min<uint32_t>(offset & 63, 3));
    h[1] = hash_mix(2, x, s0, p0, component);
    h[2] = hash_mix(3, x, s0, p1, component);
    h[3] = hash_mix(4, x, s0, p2, component);
    h[4] = hash_mix(5, x, coef, column >> 3);
    h[5] = hash_mix(6, x, coef, column >> 1);
    h[6] = hash_mix(7, x, s0, zone);
    h[7] = hash_mix(8, x, s0, s1);
    h[8] = hash_mix(9, x, s0, s1, s2);
    h[9] = hash_mix(10, x, static_cast<uint32_t>(d.block_size_sum[0] >> 4), offset);
    h[10] = hash_mix(11, x, zone, last_code);
    h[11] = hash_mix(12, x, static_cast<uint32_t>(d.last_dc));
    h[12] = hash_mix(13, x, s0, coef);
    h[13] = hash_mix(14, x, s0, s1, coef);
    h[14] = hash_mix(15, x, offset >> 3, static_cast<uint32_t>(d.block_size_sum[3] >> 3));
    h[15] = hash_mix(16, x, zone >> 4, code_above);
    h[16] = hash_mix(17, x, coef, p0);
    h[17] = hash_mix(18, x, coef, p1);
    h[18] = hash_mix(19, x, coef, p2);
}

int JpegCoefficientModel::model(NeuralMixer& mixer) {
    if (!modelling_) modelling_ = std::make_unique<Modelling>(context_);
    Modelling& m = *modelling_;
    const JpegDecoderState& d = parser_.decoder();
    const int bit = context_.state.bit;
    uint8_t* const table = m.slot_table.data();
    uint32_t* const refs = m.slot_ref.data();

    const int32_t comp = d.component_of_block(d.mcu_offset / 64);
    const int32_t block_coef = (d.mcu_offset & 63) | (comp << 6);
    // A code and its extra bits hold at most 16 + 15 bits, so the leading 1 always fits.
    const uint32_t code_prefix = (d.code_length < 32 ? uint32_t{1} << d.code_length : 0u) | d.code_bits;
    int phase = lookup_phase_ + 1;
    if (phase > 2 || d.code_length == 0) phase = 0;
    // The layout never gives a component above 3, nor the decoder an offset outside the MCU's
    // ten blocks; the check keeps the weight-set selections in range whatever happens.
    const bool in_range = comp >= 0 && block_coef <= 255 && d.mcu_offset >= 0 && d.mcu_offset < 640;
    if (in_range) {
        m.code_refiner.prefetch(static_cast<int>(code_prefix & 1023));
        m.coef_refiner.prefetch(static_cast<int>((code_prefix & 255) | static_cast<uint32_t>(block_coef << 8)));
    }
    if (phase == 0 && in_range) {
        // The groups are fetched while the states advance and the mixer trains.
        hash_contexts(comp, block_coef, code_prefix, m.context_hash.data());
        for (int i = 0; i < context_count; ++i) m.prefetch_group(m.context_hash[static_cast<size_t>(i)]);
    }

    // The states used for the bit just coded learn it.
    if (m.referenced) {
        for (int i = 0; i < context_count; ++i) table[refs[i]] = static_cast<uint8_t>(next_state(table[refs[i]], bit));
    }
    m.jpeg_mixer.learn(bit);
    lookup_phase_ = phase;
    if (!in_range) {
        lookup_phase_ = 2;  // and the next modelled bit looks its slots up afresh
        parser_.switch_off(JpegEvent::ModelGuard);
        return parser_.scan_flag();
    }

    // Each context's state is read as soon as it is found: a later lookup may move its slot.
    uint8_t states[context_count];
    if (phase == 0) {
        for (int i = 0; i < context_count; ++i) {
            refs[i] = m.find_slot(m.context_hash[static_cast<size_t>(i)]);
            states[i] = table[refs[i]];
        }
        m.referenced = true;
    } else {
        // The second bit after a lookup uses byte 3 or 6 of the slot, the third byte 4, 5, 7 or 8.
        const uint32_t step = phase == 1 ? 1 + 3 * (d.code_bits & 1) : 1 + (d.code_bits & 1);
        for (int i = 0; i < context_count; ++i) {
            refs[i] += step;
            states[i] = table[refs[i]];
        }
    }

    int16_t* inputs = m.jpeg_mixer.reserve_inputs(1 + context_count);
    inputs[0] = bias_input;
    for (int i = 0; i < context_count; ++i) {
        inputs[1 + i] = static_cast<int16_t>(logit(m.slot_estimators.predict(i, states[i], bit) >> 4));
    }

    m.jpeg_mixer.select_all({{0, 1}, {block_coef, 64}, {d.mcu_offset, 640}});
    const int p0 = m.jpeg_mixer.predict(bit);
    const int p1 = m.code_refiner.refine(p0, static_cast<int>(code_prefix & 1023), bit);
    const int p2 =
        m.coef_refiner.refine(p1, static_cast<int>((code_prefix & 255) | static_cast<uint32_t>(block_coef << 8)), bit);
    mixer.add_input(logit(p2));

    // A lookup inside a code comes every third bit; unless the next bit ends the code, its
    // contexts differ from this bit's only by that bit, so the groups of both are fetched now.
    const bool ends_with_next_bit = d.symbol >= 0 && d.symbol_length + (d.symbol & 15) == d.code_length + 1;
    if (lookup_phase_ == 2 && !ends_with_next_bit && d.code_length < 30) {
        uint32_t h[context_count];
        for (uint32_t next_bit = 0; next_bit <= 1; ++next_bit) {
            hash_contexts(comp, block_coef, code_prefix << 1 | next_bit, h);
            for (int i = 0; i < context_count; ++i) m.prefetch_group(h[i]);
        }
    }
    return 1;
}

}  // namespace zarvo
