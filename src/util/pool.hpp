// util/pool.hpp: stable-address storage for the small records of the search.
//
// Owns:     Pool<T>, blocks of records that never move, with a free list.
// Uses:     run/fatal (the allocation message).
// Threads:  not thread-safe; each pool has one owner thread at a time (see Feature).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "run/fatal.hpp"

namespace dunal {

template <class T>
class Pool {
public:
    static constexpr std::size_t kBlock = 4096;

    // A record with default member values; the failure message names the site.
    T* alloc(AllocSite site) {
        T* p;
        if (!free_.empty()) {
            p = free_.back();
            free_.pop_back();
            // The next record handed out was freed a while ago and has most likely left
            // the caches: ask for it now, so that it is at hand then.
            if (!free_.empty()) __builtin_prefetch(free_.back(), 1);
        } else {
            if (used_ == blocks_.size() * kBlock) {
                try {
                    blocks_.push_back(std::make_unique<T[]>(kBlock));
                } catch (const std::bad_alloc&) {
                    allocation_error(site);
                }
            }
            p = &blocks_[used_ / kBlock][used_ % kBlock];
            ++used_;
        }
        *p = T{};
        return p;
    }

    void release(T* p) {
        try {
            free_.push_back(p);
        } catch (const std::bad_alloc&) {
            // a record that cannot be recycled is simply kept until reset()
        }
    }

    // Releases every record of v and empties v.
    void release_all(std::vector<T*>& v) {
        try {
            free_.insert(free_.end(), v.begin(), v.end());
        } catch (const std::bad_alloc&) {
            // records that cannot be recycled are simply kept until reset()
        }
        v.clear();
    }

    // Forgets every record at once; the blocks are kept for reuse.
    void reset() {
        used_ = 0;
        free_.clear();
    }

    std::size_t records_in_use() const { return used_ - free_.size(); }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<T*> free_;
    std::size_t used_ = 0;
};

}  // namespace dunal
