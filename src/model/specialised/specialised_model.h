// What the ensemble asks of every specialised model. A model is built from the run's
// ModelContext by its first call, so that its tables are allocated and its random numbers drawn
// at its step of the ensemble's fixed order; it names the most inputs it adds on one bit as
// input_count; and contribute(), called once per coded bit after the coding state has advanced,
// adds them to the ensemble's mixer (an inactive model adds none). There is no virtual base: the
// fixed order is the design.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>

#include "base/block_format.h"
#include "model/core/model_context.h"
#include "model/core/neural_mixer.h"

namespace zarvo {

template <typename M>
concept SpecialisedModel = std::constructible_from<M, ModelContext&> && requires(M& model, NeuralMixer& mixer) {
    { M::input_count } -> std::convertible_to<int>;
    model.contribute(mixer);
};

// A model whose work at a byte boundary stands apart from its inputs: begin_byte() takes in the
// byte just completed and gives the model's hashed contexts their values for the next byte. The
// ensemble calls it at every byte boundary at which the model runs, before that bit's inputs and
// early, so that the buckets are fetched meanwhile. Until the run's first byte is complete such
// a model has no contexts and adds no inputs.
template <typename M>
concept ByteStepModel = SpecialisedModel<M> && requires(M& model) {
    model.begin_byte();
};

// A model that runs only inside blocks of one type names the type as runs_only_in (the x86 code
// model: X86 blocks); it is neither created nor called elsewhere.
template <typename M>
concept BlockTypeModel = SpecialisedModel<M> && requires {
    { M::runs_only_in } -> std::convertible_to<BlockType>;
};

// Models in their call order, as one type: the storage of each, empty until its first call, and
// the most inputs they add together on one bit.
template <SpecialisedModel... Models>
struct ModelList {
    static constexpr size_t size = sizeof...(Models);
    static constexpr int input_count = (0 + ... + Models::input_count);
    using Storage = std::tuple<std::unique_ptr<Models>...>;

    // f(std::type_identity<Model>{}) for each model, in the list's order.
    template <typename F>
    static void for_each_type(F&& f) {
        (f(std::type_identity<Models>{}), ...);
    }
};

}  // namespace zarvo
