#include "model/model_ensemble.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/block_format.h"
#include "model/core/probability.h"

namespace zarvo {

namespace {

constexpr int bias_input = 256;

// The hash of the last k + 1 bytes from that of the last k and the byte c1 that follows them.
uint32_t extend_order_hash(uint32_t h, uint32_t c1) { return h * 257u + c1 + 1u; }
constexpr int initial_weight = 128;
constexpr int max_order = 7;
// The orders of the hashed contexts, in the order they are added.
constexpr int hashed_orders[ModelEnsemble::order_context_count] = {0, 1, 2, 3, 4, 5, 6, 8, 14};

}  // namespace

ModelEnsemble::ModelEnsemble(const ModelState& state, const KernelSet& kernels, MessageSink* messages)
    : context_(state, kernels, messages != nullptr ? *messages : no_messages_),
      state_(state),
      order_contexts_(int64_t{32} * state.mem_unit(), order_context_count, context_.random, context_.kernels),
      order7_runs_(state.mem_unit()),
      order10_runs_(state.mem_unit()),
      order12_runs_(state.mem_unit()),
      mixer_(mixer_inputs, mixer_weight_sets, mixer_selections, initial_weight, kernels) {
    set_run_predictions();
    // The run's first bits come before any byte boundary, with no byte in the history yet.
    set_byte_selections(0, 0);
}

// The countdown reaches 0 after a block's last body byte; the next byte is a header's type, and
// the body's size is known once the whole header is in the history.
void ModelEnsemble::track_blocks() {
    block_countdown_ = static_cast<int32_t>(static_cast<uint32_t>(block_countdown_) - 1u);
    if (block_countdown_ == -1) block_type_ = static_cast<BlockType>(state_.back(1));
    if (block_countdown_ == -block_header_size) {
        int k = block_header_size;
        const BlockHeader header = read_block_header([this, &k] { return state_.back(k--); });
        block_countdown_ = static_cast<int32_t>(block_body_size(header));
    }
}

int ModelEnsemble::learn_and_predict() {
    if (state_.bit_pos == 0) {
        track_blocks();
        stage_order_hashes();
        prefetch_byte_lookups();
    } else if (state_.bit_pos == 7) {
        prefetch_next_byte_lookups();
    }
    mixer_.learn(state_.bit);
    mixer_.add_input(bias_input);

    const int jpeg = run_model(jpeg_model_);
    if (!match_model_) match_model_ = std::make_unique<LongestMatchModel>(state_);
    const int match_length = match_model_->predict(mixer_);
    const int image_width = run_model(image_model_);

    const int c1 = state_.back(1);
    if (match_length > long_match_threshold) {
        mixer_.select_all({{long_match_sets, branch_set_range}});
    } else if (jpeg != 0) {
        mixer_.select_all({{jpeg_sets, branch_set_range}, {state_.partial_byte, 256}, {c1, 256}});
    } else if (image_width > 0) {
        if (++image_bit_counter_ == 24) image_bit_counter_ = 0;
        mixer_.select_all({{image_sets, branch_set_range},
                           {image_bit_counter_, 24},
                           {(state_.back(image_width) + state_.back(3)) >> 4, 32},
                           {state_.partial_byte, 256}});
    } else {
        general_branch();
    }
    return mixer_.predict(state_.bit);
}

// The current records change only at the lookups of a byte boundary.
void ModelEnsemble::set_run_predictions() {
    const RunTable* tables[run_inputs] = {&order7_runs_, &order10_runs_, &order12_runs_};
    for (int i = 0; i < run_inputs; ++i) {
        const RunEntry& r = tables[i]->current();
        run_predictions_[static_cast<size_t>(i)] = {r.byte + 256, 8 * scaled_log2(r.count + 1)};
    }
}

// Each order's hash extends the previous byte's hash one order shorter.
void ModelEnsemble::stage_order_hashes() {
    const uint32_t c1 = state_.back(1);
    staged_order_hashes_[0] = order_hashes_[0];
    for (int k = 1; k <= 14; ++k) staged_order_hashes_[k] = extend_order_hash(order_hashes_[k - 1], c1);
}

// One bit before a byte ends it can take only two values; the run tables, the match table and the
// order contexts' buckets are read right at the boundary, so their entries for both are fetched now;
// the order contexts' hashes are kept for the boundary.
// The two values are even and odd, and each hash of the odd one is one more than the even one's.
void ModelEnsemble::prefetch_next_byte_lookups() {
    const uint32_t even = static_cast<uint32_t>(2 * state_.partial_byte - 256);
    order7_runs_.prefetch_both(extend_order_hash(order_hashes_[6], even));
    order10_runs_.prefetch_both(extend_order_hash(order_hashes_[9], even));
    order12_runs_.prefetch_both(extend_order_hash(order_hashes_[11], even));
    if (match_model_) match_model_->prefetch_both_entries(even);
    std::array<uint32_t, order_context_count>& hashes = next_context_hashes_[0];
    std::array<uint32_t, order_context_count>& odd_hashes = next_context_hashes_[1];
    // Order 0 stays 0 and is fetched at the boundary.
    hashes[0] = odd_hashes[0] = ContextHashModel::hash_of(order_hashes_[0], 0);
    for (int i = 1; i < order_context_count; ++i) {
        const uint32_t cx = extend_order_hash(order_hashes_[hashed_orders[i] - 1], even);
        const auto [of_even, of_odd] = ContextHashModel::hashes_of_both(cx, i);
        hashes[static_cast<size_t>(i)] = of_even;
        odd_hashes[static_cast<size_t>(i)] = of_odd;
        order_contexts_.prefetch_hash(of_even);
        order_contexts_.prefetch_hash(of_odd);
    }
}

bool ModelEnsemble::next_context_hashes_agree(int c1) const {
    for (int i = 0; i < order_context_count; ++i) {
        const uint32_t h = ContextHashModel::hash_of(order_hashes_[hashed_orders[i]], i);
        if (next_context_hashes_[static_cast<size_t>(c1 & 1)][static_cast<size_t>(i)] != h) return false;
    }
    return true;
}

// The order contexts' buckets were fetched a bit ahead (order 0's is the same every byte).
void ModelEnsemble::prefetch_byte_lookups() {
    order7_runs_.prefetch(staged_order_hashes_[7]);
    order10_runs_.prefetch(staged_order_hashes_[10]);
    order12_runs_.prefetch(staged_order_hashes_[12]);
    if (match_model_) match_model_->prefetch_entry(state_.back(1));
}

void ModelEnsemble::general_branch() {
    const int c1 = state_.back(1);
    const int c2 = state_.back(2);
    if (state_.bit_pos == 0) {
        std::copy(std::begin(staged_order_hashes_), std::end(staged_order_hashes_), std::begin(order_hashes_));
        ZARVO_CHECK(next_context_hashes_agree(c1));
        order_contexts_.set_context_hashes(next_context_hashes_[c1 & 1]);
        order7_runs_.update(c1);
        order7_runs_.lookup(order_hashes_[7]);
        order10_runs_.update(c1);
        order10_runs_.lookup(order_hashes_[10]);
        order12_runs_.update(c1);
        order12_runs_.lookup(order_hashes_[12]);
        set_run_predictions();
        set_byte_selections(c1, c2);
        // Their buckets are fetched while the order contexts are walked.
        if (runs_specialised_models(state_.level)) begin_specialised_bytes();
    }

    int order = order_contexts_.contribute(mixer_, state_.partial_byte, state_.bit_pos, c1, state_.bit);
    if (order > max_order) order = max_order;

    // A run's byte predicts each bit for as long as the byte agrees with it: its bits so far and
    // the next one, less twice the partial byte, is 1 where it predicts a 1, 0 where a 0.
    const int shift = 7 - state_.bit_pos;
    const int agreeing = 2 * state_.partial_byte;
    int16_t* run_input = mixer_.reserve_inputs(run_inputs);
    for (int i = 0; i < run_inputs; ++i) {
        const RunPrediction& run = run_predictions_[static_cast<size_t>(i)];
        const int d = (run.byte >> shift) - agreeing;
        run_input[i] = static_cast<int16_t>(static_cast<unsigned>(d) <= 1 ? (2 * d - 1) * run.strength : 0);
    }

    if (runs_specialised_models(state_.level)) specialised_general_models();

    int16_t* const sets[] = {byte_selections_.c1_set, mixer_.weight_set_of(partial_sets + state_.partial_byte),
                             mixer_.weight_set_of(byte_selections_.order_base + order), byte_selections_.c2_set};
    mixer_.select_weight_sets(sets, general_sets_end);
}

// The general branch's four selections are c1 + 8 in a range of 264, the partial byte in 256,
// the order with c1's top bits, whether c1 = c2 and whether in x86 code in 256, and c2 in 256:
// all but the partial byte and the order are the byte's.
void ModelEnsemble::set_byte_selections(int c1, int c2) {
    const bool in_x86 = block_type_ == BlockType::X86;
    byte_selections_.c1_set = mixer_.weight_set_of(general_sets + c1);
    byte_selections_.order_base = order_sets + 8 * (c1 >> 5) + 64 * (c1 == c2 ? 1 : 0) + 128 * (in_x86 ? 1 : 0);
    byte_selections_.c2_set = mixer_.weight_set_of(c2_sets + c2);
}

// The byte work of the level-4 models, which only sets their own state and contexts, so that the
// models may do it ahead of the inputs of this bit. A model is created by the first of the two
// steps that reaches it.
void ModelEnsemble::begin_specialised_bytes() { begin_general_models(std::make_index_sequence<GeneralModels::size>{}); }

// Steps of the general branch from level 4, in the order of GeneralModels.
void ModelEnsemble::specialised_general_models() {
    run_general_models(std::make_index_sequence<GeneralModels::size>{});
}

}  // namespace zarvo
