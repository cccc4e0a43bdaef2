// seed/text_keys.cpp: the shared text keys of a run and their cache (see
// seed/text_keys.hpp).
#include "seed/text_keys.hpp"

#include <new>

#include "run/fatal.hpp"
#include "seed/motifs.hpp"
#include "seed/scan_common.hpp"

namespace dunal {

namespace {

constexpr double kTextKeysMaxBytes = 128.0 * 1024 * 1024;  // a 16 Mb text under two seeds

}  // namespace

std::shared_ptr<const TextKeys> SharedTextKeys::get() {
    if (query_chunks_ < 2) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (tried_) return keys_;
    tried_ = true;
    const SequenceData& text = text_;
    const auto motifs = static_cast<std::size_t>(settings_.motifs.seed_count);
    for (std::size_t m = 0; m < motifs; ++m) {
        if (settings_.motifs.bitweight[m] > 31) return nullptr;
    }
    const double bytes = static_cast<double>(motifs) * static_cast<double>(text.datasize) * sizeof(std::uint32_t);
    if (bytes > kTextKeysMaxBytes || !fits_in_memory(bytes)) return nullptr;
    try {
        auto made = std::make_shared<TextKeys>();
        made->text = &text;
        made->keys.assign(motifs, std::vector<std::uint32_t>(static_cast<std::size_t>(text.datasize), kNoTextKey));
        for (std::int64_t c = 0; c < text.nbchunks; ++c) {
            const auto ci = static_cast<std::size_t>(c);
            const std::int64_t start = text.chunkstart[ci];
            const std::int64_t n = text.chunksize[ci];
            SeedWords words(settings_, text.data.data() + start, n);
            for (std::int64_t t = 0; t < n; ++t, words.advance()) {
                for (std::size_t m = 0; m < motifs; ++m) {
                    std::uint64_t key;
                    if (words.key(static_cast<std::int64_t>(m), key)) {
                        made->keys[m][static_cast<std::size_t>(start + t)] = static_cast<std::uint32_t>(key);
                    }
                }
            }
        }
        keys_ = std::move(made);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the scan computes the keys itself
    }
    return keys_;
}

}  // namespace dunal
