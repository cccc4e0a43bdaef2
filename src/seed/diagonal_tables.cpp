// seed/diagonal_tables.cpp: the size of a scan's diagonal tables and the release of
// the pointer slots of lists handed to the chain worker (see seed/diagonal_tables.hpp).
#include "seed/diagonal_tables.hpp"

#include <array>
#include <cstddef>

namespace dunal {

std::int64_t diagonal_table_size(std::int64_t reach) { return reach + 2; }

void release_diagonal_slots(const ScanState& scan, std::span<TupleList* const> lists) {
    TupleSlot* const slots = scan.diagonal_slots;
    if (slots == nullptr) return;
    const std::int64_t size = scan.diagonal_slot_count;
    // Plain loads first, a block of Tuples at a time, so that their cache misses overlap;
    // the compare-and-swap then finds its line at hand, and runs only where the slot
    // still names the Tuple.
    constexpr std::size_t kBlock = 32;
    std::array<Tuple*, kBlock> block;
    std::array<TupleSlot*, kBlock> named;
    std::size_t n = 0;
    auto flush = [&] {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            TupleSlot* slot = &slots[block[i]->diag % size];
            if (slot->load(std::memory_order_relaxed) == block[i]) {
                block[hits] = block[i];
                named[hits++] = slot;
            }
        }
        for (std::size_t i = 0; i < hits; ++i) {
            Tuple* expected = block[i];
            named[i]->compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
        }
        n = 0;
    };
    for (const TupleList* tl : lists) {
        for (Tuple* x = tl->head; x != nullptr; x = x->next) {
            block[n++] = x;
            if (n == kBlock) flush();
        }
    }
    flush();
}

}  // namespace dunal
