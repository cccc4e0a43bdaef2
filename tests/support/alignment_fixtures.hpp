// tests/support/alignment_fixtures.hpp: hand-built MAs, letter codes, a hand-filled scoring
// matrix and one-chunk files, for the tests of the rebuild and its outputs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "run/feature.hpp"
#include "sequence/sequence_data.hpp"

namespace dunal::testing {

// Letter codes of "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb".
std::vector<std::uint8_t> letter_codes(std::string_view letters);

// Fills all 32 x 32 cells of the settings' matrix: folded codes equal (case dropped, U as
// T) -> match; folded codes XOR 2 -> transition; anything else -> transversion. Also sets
// the settings' gap costs.
void set_test_scores(Settings& settings, std::int64_t match, std::int64_t transition,
                     std::int64_t transversion, std::int64_t gap_open, std::int64_t gap_extend);

struct TupleSpec {
    std::int64_t query_start, text_start, size;
};

// An MA from the Feature's pools with the given Tuples (in MA form: diag = text - query),
// appended to the Feature's MA list.
MA* make_ma(Feature& f, std::initializer_list<TupleSpec> tuples, std::int64_t query_start,
            std::int64_t text_start, std::int64_t query_end, std::int64_t text_end, std::int64_t score = 100);

// A file of one chunk of the given name and length, starting at 0 (letters not filled).
SequenceData one_chunk_file(const std::string& name, std::int64_t length);

}  // namespace dunal::testing
