// sequence/alphabet.cpp: the change option -l makes to a set of no-seed flags.
#include "sequence/alphabet.hpp"

namespace dunal {

void set_lowercase_no_seed(NoSeedFlags& no_seed_flag) {
    for (int c = 16; c < 32; ++c) no_seed_flag[c] = 1;
}

}  // namespace dunal
