#include "model/model_ensemble.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <typeinfo>
#include <vector>

#include "model/kernel_set_tests.h"
#include "model/specialised/general_models.h"
#include "model_test_support.h"

namespace zarvo {
namespace {

using testing::state_for_level;

// Codes bytes through the ensemble the way the predictor does, calling `at_byte` at every byte
// boundary (after the ensemble has run for bit position 0 of the next byte).
template <typename AtByte>
std::vector<int> run_ensemble(ModelState& state, ModelEnsemble& ensemble, const std::vector<uint8_t>& data,
                              AtByte at_byte) {
    std::vector<int> probabilities;
    for (size_t i = 0; i < data.size(); ++i) {
        for (int k = 7; k >= 0; --k) {
            state.bit = (data[i] >> k) & 1;
            state.advance();
            probabilities.push_back(ensemble.learn_and_predict());
        }
        at_byte(i);
    }
    return probabilities;
}

TEST(ModelEnsemble, FollowsTheBlockFraming) {
    const std::vector<uint8_t> stream = testing::stream_with_x86_block(20, 30);
    ModelState state = state_for_level(1);
    ModelEnsemble ensemble(state, best_kernel_set());
    std::vector<BlockType> types;
    run_ensemble(state, ensemble, stream, [&](size_t) { types.push_back(ensemble.block_type()); });
    const size_t x86_type_at = 5 + 20;
    const size_t next_type_at = x86_type_at + 5 + 8 + 30;
    for (size_t i = 0; i < types.size(); ++i) {
        const BlockType expected = (i >= x86_type_at && i < next_type_at) ? BlockType::X86 : BlockType::Plain;
        EXPECT_EQ(types[i], expected) << "byte " << i;
    }
}

TEST(ModelEnsemble, LongMatchBranchAboveFourHundredBytes) {
    const std::vector<uint8_t> data = testing::repeated_block(1000, 2, 5);
    ModelState state = state_for_level(2);
    ModelEnsemble ensemble(state, best_kernel_set());
    std::vector<int> lengths, selections;
    run_ensemble(state, ensemble, data, [&](size_t) {
        lengths.push_back(ensemble.match_model().match_length_at_byte());
        selections.push_back(ensemble.mixer().selection_count());
    });
    bool saw400 = false, saw401 = false;
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] == 400) {
            saw400 = true;
            EXPECT_EQ(selections[i], 4) << i;
        }
        if (lengths[i] == 401) {
            saw401 = true;
            EXPECT_EQ(selections[i], 1) << i;
        }
    }
    EXPECT_TRUE(saw400 && saw401);
    // Inside the repeat the length grows by one a byte.
    EXPECT_EQ(lengths[1999] - lengths[1500], 499);
}

class ModelEnsembleKernels : public testing::PerKernelSet {};

TEST_P(ModelEnsembleKernels, GiveTheScalarProbabilities) {
    std::vector<uint8_t> data = testing::text_bytes(3000);
    const std::vector<uint8_t> noise = testing::random_bytes(1500, 3);
    data.insert(data.end(), noise.begin(), noise.end());
    ModelState reference_state = state_for_level(1);
    ModelEnsemble reference(reference_state, scalar_kernel_set());
    const std::vector<int> expected = run_ensemble(reference_state, reference, data, [](size_t) {});
    ModelState state = state_for_level(1);
    ModelEnsemble ensemble(state, kernels());
    EXPECT_EQ(run_ensemble(state, ensemble, data, [](size_t) {}), expected);
}

INSTANTIATE_TEST_SUITE_P(, ModelEnsembleKernels, ::testing::ValuesIn(testing::vector_kernel_sets),
                         testing::kernel_set_test_name);

// Models are created by their first call: the level-4 ones only from level 4 and in the general
// branch, a model bound to a block type (the x86 code model) only once such a block is coded.
TEST(ModelEnsemble, CreatesEachModelAtItsFirstCall) {
    const std::vector<uint8_t> text = testing::text_bytes(300);
    const std::vector<uint8_t> with_x86 = testing::stream_with_x86_block(50, 40);
    // clang-format off
    const struct {
        int level;
        const std::vector<uint8_t>* data;
        bool level4_models;
    } cases[] = {{1, &with_x86, false}, {3, &with_x86, false}, {4, &text, true}, {5, &with_x86, true}};
    // clang-format on
    for (const auto& c : cases) {
        ModelState state = state_for_level(c.level);
        ModelEnsemble ensemble(state, best_kernel_set());
        EXPECT_FALSE(ensemble.has_jpeg_model() || ensemble.has_image_model());
        GeneralModels::for_each_type([&]<typename Model>(std::type_identity<Model>) {
            EXPECT_FALSE(ensemble.has_model<Model>()) << typeid(Model).name();
        });
        run_ensemble(state, ensemble, *c.data, [](size_t) {});
        EXPECT_TRUE(ensemble.has_jpeg_model() && ensemble.has_image_model()) << c.level;
        GeneralModels::for_each_type([&]<typename Model>(std::type_identity<Model>) {
            bool expected = c.level4_models;
            if constexpr (BlockTypeModel<Model>)
                expected = expected && Model::runs_only_in == BlockType::X86 && c.data == &with_x86;
            EXPECT_EQ(ensemble.has_model<Model>(), expected) << typeid(Model).name() << ", level " << c.level;
        });
    }
}

// The general branch's inputs, padded to a multiple of 8: bias, match, order contexts and runs,
// then from level 4 the sparse (96), fax (3), record (42), word (84) and indirect (30) models,
// and the x86 model's 72 inside x86 blocks.
TEST(ModelEnsemble, GeneralBranchInputsByLevelAndBlock) {
    const std::vector<uint8_t> stream = testing::stream_with_x86_block(300, 200);
    const size_t in_plain = 100, in_x86 = 5 + 300 + 5 + 8 + 100;
    const struct {
        int level;
        int plain, x86;
    } cases[] = {{3, 64, 64}, {4, 320, 392}, {6, 320, 392}};
    for (const auto& c : cases) {
        ModelState state = state_for_level(c.level);
        ModelEnsemble ensemble(state, best_kernel_set());
        std::vector<int> counts(stream.size());
        run_ensemble(state, ensemble, stream, [&](size_t i) { counts[i] = ensemble.mixer().input_count(); });
        EXPECT_EQ(counts[in_plain], c.plain) << "level " << c.level;
        EXPECT_EQ(counts[in_x86], c.x86) << "level " << c.level;
    }
}

}  // namespace
}  // namespace zarvo
