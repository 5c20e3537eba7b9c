/*
 * Maps a file identity to an entry index through an open-addressed table whose lookup, insertion
 * and growth share one probe, the index being stored plus one so that a zeroed slot reads as
 * empty.
 */
#include "frontend/compress/hard_links.h"

#include <climits>

#include "base/fatal.h"

namespace zarvo {

namespace {

// A power of two, which doubling preserves, so that size - 1 works as the probe mask.
constexpr int32_t initial_slots = 64;

uint32_t identity_hash(platform::FileIdentity identity) {
    uint64_t x = identity.inode * 0x9E3779B97F4A7C15u ^ identity.device * 0xC2B2AE3D27D4EB4Fu;
    x ^= x >> 29;
    return static_cast<uint32_t>(x);
}

}  // namespace

FirstNames::FirstNames() : slots_(initial_slots) {}

int32_t FirstNames::slot_of(platform::FileIdentity identity) const {
    const uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
    for (uint32_t slot = identity_hash(identity) & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot].entry == 0 || slots_[slot].identity == identity) return static_cast<int32_t>(slot);
    }
}

int32_t FirstNames::find(platform::FileIdentity identity) const {
    return slots_[static_cast<size_t>(slot_of(identity))].entry - 1;
}

void FirstNames::add(platform::FileIdentity identity, int32_t entry) {
    // With 64 slots the 33rd identity gives 66 > 64, so the table doubles first; the empty slots
    // this keeps are what ends the probe in slot_of.
    if (2 * static_cast<int64_t>(count_ + 1) > slots_.size()) grow();
    Slot& slot = slots_[static_cast<size_t>(slot_of(identity))];
    if (slot.entry == 0) ++count_;
    slot = Slot{identity, entry + 1};
}

void FirstNames::grow() {
    if (slots_.size() > INT32_MAX / 2) fatal("Out of memory");
    ZeroedArray<Slot> old = std::move(slots_);
    slots_ = ZeroedArray<Slot>(2 * old.size());
    for (int32_t i = 0; i < old.size(); ++i) {
        if (old[i].entry != 0) slots_[static_cast<size_t>(slot_of(old[i].identity))] = old[i];
    }
}

}  // namespace zarvo
