#include "seed/motifs.hpp"

#include <algorithm>
#include <utility>

namespace dunal {

SeedMotifs gp_motif;

void install_default_motifs() {
    gp_motif = SeedMotifs{};
    gp_motif.pattern[0] = "###-#@-##@##";
    gp_motif.span[0] = 12;
    gp_motif.bitweight[0] = 18;
    gp_motif.pattern[1] = "###--#-#--#-###";
    gp_motif.span[1] = 15;
    gp_motif.bitweight[1] = 18;
    gp_motif.seed_count = 2;
    gp_motif.min_span = 12;
}

void InitMotifs() {
    SeedMotifs& m = gp_motif;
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

}  // namespace dunal
