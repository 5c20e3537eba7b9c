#include "frontend/platform/removal_list.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace zarvo::platform {

namespace {

constexpr size_t name_capacity = 256;  // a name within one folder, terminator included
constexpr int slots_per_block = 16;

enum SlotState : int { Free = 0, Claimed = 1, Listed = 2 };

// A file is being made for at most the time of one openat: the handler waits that long for a
// Claimed slot, but not for ever, in case the file system hangs.
constexpr int claimed_waits = 1000;
constexpr long claimed_wait_nanoseconds = 1000000;

}  // namespace

struct RemovalSlot {
    std::atomic<int> state{Free};
    int folder = -1;
    char name[name_capacity] = {};
};

namespace {

struct RemovalBlock {
    RemovalSlot slots[slots_per_block];
    std::atomic<RemovalBlock*> next{nullptr};
};

// Lock-free, so that the handler's loads and stores are async-signal-safe.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<RemovalBlock*>::is_always_lock_free);

// Constant-initialised: the list is there before any code runs. Every access below is
// sequentially consistent: a claim's store of Claimed comes before its look at handler_began,
// and the handler's store of handler_began before its looks at the slots, so of a claim and a
// handler at the same moment at least one sees the other.
constinit RemovalBlock first_block;
constinit std::atomic<bool> handler_began{false};
// Taken by claims only, never by the handler: one claimer at a time turns a Free slot Claimed.
constinit std::mutex claiming;

// Called under `claiming`: a slot that stays Free until this claimer takes it.
RemovalSlot& free_slot() {
    RemovalBlock* block = &first_block;
    for (;;) {
        for (RemovalSlot& slot : block->slots) {
            if (slot.state.load() == Free) return slot;
        }
        RemovalBlock* next = block->next.load();
        if (next == nullptr) {
            // Made whole before it is chained in, so the handler never meets a block half made.
            next = new RemovalBlock;
            block->next.store(next);
        }
        block = next;
    }
}

}  // namespace

RemovalSlot* claim_removal_slot(int folder, const char* name, int& error) {
    const size_t length = std::strlen(name);
    if (length >= name_capacity) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    const std::lock_guard<std::mutex> lock(claiming);
    RemovalSlot& slot = free_slot();
    slot.state.store(Claimed);
    if (handler_began.load()) {
        slot.state.store(Free);
        error = EINTR;
        return nullptr;
    }
    slot.folder = folder;
    std::memcpy(slot.name, name, length + 1);
    return &slot;
}

void list_for_removal(RemovalSlot* slot) { slot->state.store(Listed); }

bool release_removal_slot(RemovalSlot* slot) {
    slot->state.store(Free);
    return !handler_began.load();
}

void remove_listed_files() {
    handler_began.store(true);
    for (RemovalBlock* block = &first_block; block != nullptr; block = block->next.load()) {
        for (RemovalSlot& slot : block->slots) {
            int state = slot.state.load();
            for (int wait = 0; state == Claimed && wait < claimed_waits; ++wait) {
                const timespec pause{0, claimed_wait_nanoseconds};
                ::nanosleep(&pause, nullptr);
                state = slot.state.load();
            }
            if (state == Listed) ::unlinkat(slot.folder, slot.name, 0);
        }
    }
}

}  // namespace zarvo::platform
