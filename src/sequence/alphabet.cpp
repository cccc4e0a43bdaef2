// sequence/alphabet.cpp: the one mutable letter table, the no-seed flags that -l changes.
#include "sequence/alphabet.hpp"

namespace dunal {

std::array<std::int64_t, 32> no_seed_flag = kInitialNoSeed;

void set_lowercase_no_seed() {
    for (int c = 16; c < 32; ++c) no_seed_flag[c] = 1;
}

}  // namespace dunal
