// seed/motifs.cpp: the default motif table, the analysis of the
// patterns given (span, weight, order by span) and the key plans of SeedWords.
#include "seed/motifs.hpp"

#include <new>

#include "run/fatal.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace dunal {

SeedMotifs default_motifs() {
    SeedMotifs m;
    m.pattern[0] = "###-#@-##@##";
    m.span[0] = 12;
    m.bitweight[0] = 18;
    m.pattern[1] = "###--#-#--#-###";
    m.span[1] = 15;
    m.bitweight[1] = 18;
    m.seed_count = 2;
    m.min_span = 12;
    return m;
}

void InitMotifs(SeedMotifs& m) {
    const std::int64_t n = m.seed_count;
    m.min_span = 0x3F000000;  // above any span
    for (std::int64_t i = 0; i < n; ++i) {
        std::int64_t span = 0;
        std::int64_t bitweight = 0;
        for (char& c : m.pattern[i]) {
            if (c == '#') {
                bitweight += 2;
            } else if (c == '@') {
                bitweight += 1;
            } else {
                c = '-';  // '_' and every other character are jokers
            }
            ++span;
        }
        m.span[i] = span;
        m.bitweight[i] = bitweight;
        m.min_span = std::min(m.min_span, span);
    }
    // Exchange sort by span, ascending. Its tie order matters: motif 0 sets the seed
    // statistics and motifs are looked up in table order. Equal spans are never
    // exchanged with each other directly.
    for (std::int64_t j = 1; j < n; ++j) {
        for (std::int64_t k = 0; k < j; ++k) {
            if (m.span[k] > m.span[j]) {
                std::swap(m.pattern[k], m.pattern[j]);
                std::swap(m.span[k], m.span[j]);
                std::swap(m.bitweight[k], m.bitweight[j]);
            }
        }
    }
}

SeedWords::SeedWords(const Settings& settings, const std::uint8_t* text, std::int64_t n)
    : settings_(&settings), no_seed_(settings.no_seed_flag.data()), text_(text), n_(n) {
    try {
        plans_ = std::make_unique<std::array<Plan, kMaxSeeds>>();
    } catch (const std::bad_alloc&) {
        allocation_error({"plans", "SeedWords()"});
    }
    const SeedMotifs& motif = settings.motifs;
    const std::int64_t motifs = motif.seed_count;
    for (std::int64_t m = 0; m < motifs; ++m) reach_ = std::max(reach_, motif.span[static_cast<std::size_t>(m)]);
    windowed_ = reach_ <= kMaxReach;
    for (std::int64_t m = 0; m < motifs; ++m) {
        Plan& plan = (*plans_)[static_cast<std::size_t>(m)];
        const std::string& p = motif.pattern[static_cast<std::size_t>(m)];
        plan.span = motif.span[static_cast<std::size_t>(m)];
        if (!windowed_) continue;
        // Letter j of a word sits reach - 1 - j places before the newest letter.
        for (std::int64_t j = 0; j < plan.span; ++j) plan.flag_mask |= std::uint64_t{1} << (reach_ - 1 - j);
        std::uint64_t out = 0;  // key bits of the letters after j
        for (std::int64_t j = plan.span - 1; j >= 0; --j) {
            const char c = p[static_cast<std::size_t>(j)];
            if (c != '#' && c != '@') continue;
            const std::uint64_t width = c == '#' ? 2 : 1;
            const auto shift = static_cast<std::uint64_t>(2 * (reach_ - 1 - j));
            // Joined to the piece of the letter after j when window and key bits both
            // continue it.
            if (plan.piece_count > 0) {
                Piece& last = plan.pieces[static_cast<std::size_t>(plan.piece_count - 1)];
                const std::uint64_t last_width = static_cast<std::uint64_t>(std::bit_width(last.mask));
                if (width == 2 && last.shift + last_width == shift && last.out + last_width == out) {
                    last.mask = (last.mask << 2) | 3;
                    out += width;
                    continue;
                }
            }
            plan.pieces[static_cast<std::size_t>(plan.piece_count++)] = {shift, (std::uint64_t{1} << width) - 1, out};
            out += width;
        }
    }
    if (windowed_) {
        for (std::int64_t i = 0; i < reach_; ++i) push(i);
    }
}

}  // namespace dunal
