/*
 * Each new byte is first recorded as a follower of the byte and the pair before it, then the
 * followers of the now current byte and pair are looked up to form the contexts.
 */
#include "model/specialised/indirect_history_model.h"

namespace zarvo {

IndirectHistoryModel::IndirectHistoryModel(ModelContext& context)
    : state_(context.state),
      followers_of_byte_(256),
      followers_of_pair_(65536),
      contexts_model_(int64_t{4} * context.state.mem_unit(), context_count, context.random, context.kernels) {}

void IndirectHistoryModel::begin_byte() {
    const uint32_t c1 = state_.back(1), c2 = state_.back(2), c3 = state_.back(3);
    followers_of_byte_[c2] = (followers_of_byte_[c2] << 8) | c1;
    uint16_t& pair_followers = followers_of_pair_[c3 * 256 + c2];
    pair_followers = static_cast<uint16_t>((pair_followers << 8) | c1);

    // Read after learning: a repeated byte or pair reads the entry just written.
    const uint32_t f = (followers_of_byte_[c1] << 8) | c1;
    // Shifting f by 8 drops the oldest of four followers, leaving three above c1; g has room for
    // both followers above its pair, as in 0x41424344 for followers 0x41, 0x42 and pair 0x4344.
    const uint32_t g = (uint32_t{followers_of_pair_[c2 * 256 + c1]} << 16) | (c2 << 8) | c1;
    contexts_ = {f & 0xFFFF, f & 0xFFFFFF, f, g & 0xFFFFFF, g};
    contexts_model_.add_contexts(contexts_);
}

}  // namespace zarvo
