// seed/text_keys.cpp: the shared text keys of a run and their cache (see
// seed/text_keys.hpp).
#include "seed/text_keys.hpp"

#include <cmath>
#include <cstdint>
#include <new>

#include "run/fatal.hpp"
#include "seed/motifs.hpp"
#include "seed/scan_common.hpp"

namespace dunal {

namespace {

// Computes the seed key of the text words under each motif, and on request files their positions
// by key, so that the query chunks can share both tables. index() builds on the result of get(),
// and each result has its own mutex and tried flag, so a build is attempted at most once. A null
// result is an ordinary answer: the caller then works without the table.
constexpr double kTextKeysMaxBytes = 128.0 * 1024 * 1024;  // a 16 Mb text under two seeds
constexpr double kTextIndexMaxBytes = 256.0 * 1024 * 1024;  // the keys' index, tables and positions

}  // namespace

std::shared_ptr<const TextKeys> SharedTextKeys::get() {
    if (query_chunks_ < 2) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (tried_) return keys_;
    // Set before the checks, so a refusal or a failed allocation is remembered and later calls
    // return the null keys_ at once.
    tried_ = true;
    const SequenceData& text = text_;
    const auto motifs = static_cast<std::size_t>(settings_.motifs.seed_count);
    for (std::size_t m = 0; m < motifs; ++m) {
        // With at most 31 bits a key stays below 2^31, so the narrowing to 32 bits below loses
        // nothing. One wider motif refuses the keys for all.
        if (settings_.motifs.bitweight[m] > 31) return nullptr;
    }
    const double bytes = static_cast<double>(motifs) * static_cast<double>(text.datasize) * sizeof(std::uint32_t);
    if (bytes > kTextKeysMaxBytes || !fits_in_memory(bytes)) return nullptr;
    try {
        auto made = std::make_shared<TextKeys>();
        made->text = &text;
        // Slots start as kNoTextKey because the loop writes only words that have a key.
        made->keys.assign(motifs, std::vector<std::uint32_t>(static_cast<std::size_t>(text.datasize), kNoTextKey));
        for (std::int64_t c = 0; c < text.nbchunks; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const std::int64_t start = text.chunkstart[ci];
            const std::int64_t n = text.chunksize[ci];
            SeedWords words(settings_, text.data.data() + start, n);
            // advance() must run for each letter, with or without a key, to keep the words in step
            // with t.
            for (std::int64_t t = 0; t < n; ++t, words.advance()) {
                for (std::size_t m = 0; m < motifs; ++m) {
                    std::uint64_t key;
                    if (words.key(static_cast<std::int64_t>(m), key)) {
                        made->keys[m][static_cast<std::size_t>(start + t)] = static_cast<std::uint32_t>(key);
                    }
                }
            }
        }
        // Published only when complete, so a failed allocation leaves keys_ null.
        keys_ = std::move(made);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the scan computes the keys itself
    }
    return keys_;
}

std::shared_ptr<const TextKeyIndex> SharedTextKeys::index() {
    // get() has released its mutex before index_mutex_ is taken, so the two are not held together
    // here.
    const std::shared_ptr<const TextKeys> keys = get();
    if (keys == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(index_mutex_);
    if (index_tried_) return index_;
    index_tried_ = true;
    const auto motifs = static_cast<std::size_t>(settings_.motifs.seed_count);
    const auto n = static_cast<std::size_t>(text_.datasize);
    // Positions and running counts are stored in 32 bits.
    if (text_.datasize >= std::int64_t{UINT32_MAX}) return nullptr;
    double bytes = static_cast<double>(motifs) * static_cast<double>(n) * sizeof(std::uint32_t);
    for (std::size_t m = 0; m < motifs; ++m) {
        bytes += std::ldexp(1.0, static_cast<int>(settings_.motifs.bitweight[m])) * sizeof(std::uint32_t);
    }
    if (bytes > kTextIndexMaxBytes || !fits_in_memory(bytes)) return nullptr;
    try {
        auto made = std::make_shared<TextKeyIndex>();
        made->first.resize(motifs);
        made->at.resize(motifs);
        for (std::size_t m = 0; m < motifs; ++m) {
            const std::vector<std::uint32_t>& k = keys->keys[m];
            std::vector<std::uint32_t>& first = made->first[m];
            first.assign((std::size_t{1} << settings_.motifs.bitweight[m]) + 1, 0);
            for (const std::uint32_t key : k) {
                // Counting one slot up lets the sums below turn counts into starts. Keys 2, 0, 2
                // at weight 2 give 0 1 0 2 0, then 0 1 1 3 3, so key 2 owns at[1..3).
                if (key != kNoTextKey) ++first[key + 1];
            }
            for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
            std::vector<std::uint32_t>& at = made->at[m];
            at.resize(first.back());
            // A copy of the starts serves as write cursors, because first must keep its values for
            // lookups.
            std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
            for (std::size_t t = 0; t < n; ++t) {
                const std::uint32_t key = k[t];
                if (key != kNoTextKey) at[next[key]++] = static_cast<std::uint32_t>(t);
            }
        }
        index_ = std::move(made);
    } catch (const std::bad_alloc&) {
        return nullptr;  // each query chunk scans the text
    }
    return index_;
}

}  // namespace dunal
