// seed/motifs.hpp: spaced seed motifs and the seed key of a word.
//
// Owns:     default_motifs (the two seeds a run starts with, a SeedMotifs of
//           run/settings: patterns, span, bitweight, seed_count, min_span), InitMotifs,
//           SeedKey, SeedWords.
// Uses:     run/settings (the motifs and no-seed flags a key is read with),
//           sequence/alphabet (base values).
// Threads:  the command line fills its own motif table (InitMotifs) on the main thread;
//           keys are read with the Settings' copy, read-only.
//
// A key has bitweight bits, the first motif position most significant:
//   '#' -> 2 bits, the base value; '@' -> 1 bit, base value mod 2; '-' -> nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/settings.hpp"
#include "sequence/alphabet.hpp"

namespace dunal {

// "###-#@-##@##" (span 12, weight 18) and "###--#-#--#-###" (span 15, weight 18).
SeedMotifs default_motifs();

// Analyses the patterns stored in m (the command line's motifs): span, bitweight,
// min_span, then the exchange sort by span.
void InitMotifs(SeedMotifs& m);

// Seed key of the span letters starting at word under motif i of the settings; false
// when a letter of the word has the no-seed flag.
inline bool SeedKey(const Settings& settings, std::int64_t i, const std::uint8_t* word, std::uint64_t& key) {
    const auto mi = static_cast<std::size_t>(i);
    const std::string& p = settings.motifs.pattern[mi];
    const std::int64_t span = settings.motifs.span[mi];
    std::uint64_t k = 0;
    for (std::int64_t j = 0; j < span; ++j) {
        const std::uint8_t c = word[j];
        if (settings.no_seed_flag[c]) return false;
        const char m = p[j];
        if (m == '#') {
            k = (k << 2) | static_cast<std::uint64_t>(kBaseValue[c]);
        } else if (m == '@') {
            k = (k << 1) | static_cast<std::uint64_t>(kBaseValue[c] & 1);
        }
    }
    key = k;
    return true;
}

// The seed keys of the words of a text, word start after word start, under every motif
// of the settings: the same keys as SeedKey, read off a window of the last letters. Bits
// 2d+1..2d of the window hold the base value of the letter d places before the newest
// one, bit d of the no-seed mask its flag; a motif's key is a few shifted and masked
// pieces of the window. Motifs spanning more than 32 letters use SeedKey itself.
class SeedWords {
public:
    static constexpr std::int64_t kMaxReach = 32;

    // Positioned on the word starting at 0. Every letter read lies before text + n. The
    // settings outlive the SeedWords.
    SeedWords(const Settings& settings, const std::uint8_t* text, std::int64_t n);

    // Key of the word starting at the current position under motif m; false when the
    // word passes the end of the text or a letter of it has the no-seed flag.
    bool key(std::int64_t m, std::uint64_t& out) const {
        const Plan& plan = (*plans_)[static_cast<std::size_t>(m)];
        if (start_ + plan.span > n_) return false;
        if (!windowed_) return SeedKey(*settings_, m, text_ + start_, out);
        if ((flags_ & plan.flag_mask) != 0) return false;
        std::uint64_t k = 0;
        for (std::int64_t i = 0; i < plan.piece_count; ++i) {
            const Piece& c = plan.pieces[static_cast<std::size_t>(i)];
            k |= ((window_ >> c.shift) & c.mask) << c.out;
        }
        out = k;
        return true;
    }

    // Moves to the next word start.
    void advance() {
        ++start_;
        if (windowed_) push(start_ + reach_ - 1);
    }

private:
    struct Piece {
        std::uint64_t shift = 0;
        std::uint64_t mask = 0;
        std::uint64_t out = 0;
    };
    struct Plan {
        std::int64_t span = 0;
        std::uint64_t flag_mask = 0;
        std::int64_t piece_count = 0;
        std::array<Piece, kMaxReach> pieces{};
    };

    // Shifts the letter at text position i into the window (beyond the text: a letter
    // no word that is read ever covers).
    void push(std::int64_t i) {
        std::uint64_t value = 0;
        std::uint64_t flag = 0;
        if (i < n_) {
            const std::uint8_t c = text_[i];
            value = static_cast<std::uint64_t>(kBaseValue[c]);
            flag = no_seed_[c] != 0 ? 1 : 0;
        }
        window_ = (window_ << 2) | value;
        flags_ = (flags_ << 1) | flag;
    }

    const Settings* settings_;
    const std::uint8_t* no_seed_;  // the settings' no-seed flags
    const std::uint8_t* text_;
    std::int64_t n_;
    std::int64_t start_ = 0;
    std::int64_t reach_ = 0;
    bool windowed_ = false;
    std::uint64_t window_ = 0;
    std::uint64_t flags_ = 0;
    // On the heap: the plans of 32 motifs take about 25 KiB, too much for a thread's stack.
    std::unique_ptr<std::array<Plan, kMaxSeeds>> plans_;
};

}  // namespace dunal
