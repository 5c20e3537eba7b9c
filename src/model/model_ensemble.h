// ModelEnsemble: runs every model once per bit in a fixed order, follows the framing of the
// transformed block stream, chooses the mixer's branch (long match, JPEG, image or general) and
// its weight sets, and returns the mixer's probability.
#pragma once

#include <cstdint>
#include <memory>

#include "model/core/context_hash_model.h"
#include "model/core/model_state.h"
#include "model/core/neural_mixer.h"
#include "model/core/pseudo_random.h"
#include "model/longest_match_model.h"
#include "model/run_table.h"

namespace zarvo {

class ModelEnsemble {
public:
    static constexpr int mixer_inputs = 512;
    static constexpr int mixer_weight_sets = 1040;
    static constexpr int mixer_selections = 4;
    static constexpr int long_match_threshold = 400;

    explicit ModelEnsemble(const ModelState& state, const MixerKernels& kernels = best_mixer_kernels());

    // The 12-bit probability that the next bit is 1; trains everything on the bit just coded.
    int combined_context_model();

    int block_type() const { return block_type_; }
    int block_countdown() const { return block_countdown_; }
    const NeuralMixer& mixer() const { return mixer_; }
    const LongestMatchModel& match_model() const { return match_model_; }

private:
    void track_blocks();
    void general_branch();
    void stage_order_hashes();
    void prefetch_byte_lookups();
    void prefetch_run_lookups_of_next_byte() const;

    // Specialised models. Until each is built it stays silent: no input, result 0.
    int jpeg_coefficient_model() { return 0; }
    int rgb_image_model() { return 0; }
    // From level 4, in the general branch, in this order: sparse, fax, record, word, indirect,
    // and inside x86 blocks the x86 code model.
    void specialised_general_models() {}

    const ModelState& state_;
    PseudoRandom random_;
    ContextHashModel order_contexts_;
    RunTable order7_runs_;
    RunTable order10_runs_;
    RunTable order12_runs_;
    NeuralMixer mixer_;
    uint32_t order_hashes_[15] = {};
    // The order hashes the general branch takes on at this byte boundary, computed early so that
    // the table lookups they lead to can be fetched while the mixer trains.
    uint32_t staged_order_hashes_[15] = {};
    int block_type_ = 0;
    int32_t block_countdown_ = 0;
    int image_bit_counter_ = 0;
    LongestMatchModel match_model_;
};

}  // namespace zarvo
