// ModelEnsemble: runs every model once per bit in a fixed order, follows the framing of the
// transformed block stream, chooses the mixer's branch (long match, JPEG, image or general) and
// its weight sets, and returns the mixer's probability.
//
// Each model is created by its first call, at its step of the order, so that its tables are
// allocated (and the run's random numbers drawn) exactly when and where the order says: the
// level-4 models never exist below level 4, and the x86 code model only once x86 code is coded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/block_format.h"
#include "base/checks.h"
#include "model/core/context_hash_model.h"
#include "model/core/model_context.h"
#include "model/core/model_state.h"
#include "model/core/neural_mixer.h"
#include "model/core/run_table.h"
#include "model/longest_match_model.h"
#include "model/specialised/general_models.h"
#include "model/specialised/jpeg/jpeg_coefficient_model.h"
#include "model/specialised/rgb_image_model.h"
#include "model/specialised/specialised_model.h"

namespace zarvo {

class ModelEnsemble {
public:
    static constexpr int mixer_inputs = 512;
    static constexpr int mixer_weight_sets = 1040;
    static constexpr int mixer_selections = 4;
    static constexpr int long_match_threshold = 400;

    // Inputs of the ensemble's own: the bias, the match model's, the order contexts' and the runs'.
    static constexpr int bias_inputs = 1;
    static constexpr int match_inputs = 2;
    static constexpr int order_context_count = 9;
    static constexpr int order_context_inputs = 6 * order_context_count;
    static constexpr int run_inputs = 3;
    // The most inputs each branch adds. The image model stays active with a row width of 0 or
    // less (its first byte, a BMP header that gives no width) while the general branch runs.
    static constexpr int general_branch_inputs = bias_inputs + match_inputs + RgbImageModel::input_count +
                                                 order_context_inputs + run_inputs + GeneralModels::input_count;
    static constexpr int long_match_branch_inputs =
        bias_inputs + JpegCoefficientModel::input_count + match_inputs + RgbImageModel::input_count;
    static constexpr int jpeg_branch_inputs = long_match_branch_inputs;
    static constexpr int image_branch_inputs = bias_inputs + match_inputs + RgbImageModel::input_count;
    static_assert(general_branch_inputs <= mixer_inputs && long_match_branch_inputs <= mixer_inputs &&
                  jpeg_branch_inputs <= mixer_inputs && image_branch_inputs <= mixer_inputs);

    // The first weight set of each range that the branches select from.
    // clang-format off
    static constexpr int long_match_sets = 0;  // one set: 0
    static constexpr int jpeg_sets = 1;        // 1; 8-263; 264-519
    static constexpr int image_sets = 2;       // 2; 8-31; 32-63; 64-319
    static constexpr int branch_set_range = 8;
    static constexpr int general_sets = 8;     // 8-263; 264-519; 520-775; 776-1031
    // The general branch's later ranges, and the base they leave.
    static constexpr int partial_sets = 256 + general_sets;
    static constexpr int order_sets = partial_sets + 256;
    static constexpr int c2_sets = order_sets + 256;
    static constexpr int general_sets_end = c2_sets + 256;
    // clang-format on

    // Without a sink the models' messages are dropped.
    explicit ModelEnsemble(const ModelState& state, const KernelSet& kernels, MessageSink* messages = nullptr);

    // Once per coded bit: trains everything on the bit just coded, then returns the 12-bit
    // probability that the next bit is 1.
    int learn_and_predict();

    BlockType block_type() const { return block_type_; }
    int block_countdown() const { return block_countdown_; }
    const NeuralMixer& mixer() const { return mixer_; }
    const LongestMatchModel& match_model() const { return *match_model_; }

    // Whether each model has been created (by its first call); has_model for GeneralModels.
    bool has_jpeg_model() const { return jpeg_model_ != nullptr; }
    bool has_image_model() const { return image_model_ != nullptr; }
    template <typename Model>
    bool has_model() const {
        return std::get<std::unique_ptr<Model>>(general_models_) != nullptr;
    }

private:
    void track_blocks();
    // Inline into the bit's one call: they run on most bits.
    [[gnu::always_inline]] inline void general_branch();
    void begin_specialised_bytes();
    [[gnu::always_inline]] inline void specialised_general_models();
    void set_run_predictions();
    void set_byte_selections(int c1, int c2);
    void stage_order_hashes();
    void prefetch_byte_lookups();
    void prefetch_next_byte_lookups();
    bool next_context_hashes_agree(int c1) const;

    // Out of line, so that the call of a model on every bit stays small.
    template <SpecialisedModel Model>
    [[gnu::noinline, gnu::cold]] void create_model(std::unique_ptr<Model>& model) {
        model = std::make_unique<Model>(context_);
    }

    // At a byte boundary, before the model's inputs of that bit.
    template <ByteStepModel Model>
    void begin_model(std::unique_ptr<Model>& model) {
        // clang-format off
        if (!model) [[unlikely]] create_model(model);
        // clang-format on
        model->begin_byte();
    }

    // Whether the model runs in the current block: everywhere, or where its block type says.
    template <typename Model>
    bool runs_in_this_block() const {
        if constexpr (BlockTypeModel<Model>) {
            return block_type_ == Model::runs_only_in;
        } else {
            return true;
        }
    }

    // The general models' steps in the order of GeneralModels: the byte boundary's work of those
    // that have it, and every model's inputs, the latter inline into the bit's one call.
    template <size_t... I>
    void begin_general_models(std::index_sequence<I...>) {
        (begin_general_model(std::get<I>(general_models_)), ...);
    }
    template <size_t... I>
    [[gnu::always_inline]] void run_general_models(std::index_sequence<I...>) {
        (run_general_model(std::get<I>(general_models_)), ...);
    }
    template <typename Model>
    [[gnu::always_inline]] void begin_general_model(std::unique_ptr<Model>& model) {
        if constexpr (ByteStepModel<Model>) {
            if (runs_in_this_block<Model>()) begin_model(model);
        }
    }
    template <typename Model>
    [[gnu::always_inline]] void run_general_model(std::unique_ptr<Model>& model) {
        if (runs_in_this_block<Model>()) run_model(model);
    }

    // A model that may be silent adds all its inputs or none, or, where it says so, a smaller
    // count of its own (the image model before its first byte is complete).
    template <typename Model>
    static constexpr bool adds_allowed_input_count(int added) {
        if constexpr (requires { Model::contextless_input_count; }) {
            if (added == Model::contextless_input_count) return true;
        }
        return added == Model::input_count || added == 0;
    }

    // Creates the model on its first call, then lets it add its inputs. In checked builds a model
    // that adds other than its count of inputs, or none (an inactive model, or a hashed one before
    // the run's first byte has given it contexts), stops the run.
    template <SpecialisedModel Model>
    auto run_model(std::unique_ptr<Model>& model) {
        // clang-format off
        if (!model) [[unlikely]] create_model(model);
        // clang-format on
        [[maybe_unused]] const int before = mixer_.input_count();
        if constexpr (std::is_void_v<decltype(model->contribute(mixer_))>) {
            model->contribute(mixer_);
            ZARVO_CHECK(adds_allowed_input_count<Model>(mixer_.input_count() - before));
        } else {
            const auto result = model->contribute(mixer_);
            ZARVO_CHECK(adds_allowed_input_count<Model>(mixer_.input_count() - before));
            return result;
        }
    }

    DiscardingSink no_messages_;
    // Declared before everything that draws from its random generator.
    ModelContext context_;
    const ModelState& state_;
    ContextHashModel order_contexts_;
    RunTable order7_runs_;
    RunTable order10_runs_;
    RunTable order12_runs_;
    NeuralMixer mixer_;
    uint32_t order_hashes_[15] = {};
    // The order hashes the general branch takes on at this byte boundary, computed early so that
    // the table lookups they lead to can be fetched while the mixer trains.
    uint32_t staged_order_hashes_[15] = {};
    // The order contexts' hashes of this byte, worked out with their fetches a bit ahead for the
    // two values that the byte could end on (indexed by its last bit).
    std::array<std::array<uint32_t, order_context_count>, 2> next_context_hashes_{};
    BlockType block_type_ = BlockType::Plain;
    int32_t block_countdown_ = 0;
    int image_bit_counter_ = 0;
    // Per run table, from its current record: the byte that followed with a leading 1 (as the
    // partial byte is kept) and the input's magnitude while the byte agrees with it.
    struct RunPrediction {
        int byte;
        int strength;
    };
    std::array<RunPrediction, run_inputs> run_predictions_{};
    // The general branch's selections that are the byte's: the weights of two sets and the base
    // of the third.
    struct ByteSelections {
        int16_t* c1_set;
        int order_base;
        int16_t* c2_set;
    };
    ByteSelections byte_selections_{};

    // In call order: the three that choose the branch, then the general branch's.
    std::unique_ptr<JpegCoefficientModel> jpeg_model_;
    std::unique_ptr<LongestMatchModel> match_model_;
    std::unique_ptr<RgbImageModel> image_model_;
    GeneralModels::Storage general_models_;
};

}  // namespace zarvo
