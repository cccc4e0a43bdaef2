/*
 * Builds small hand-made inputs for the rebuild tests: letter codes, a scoring matrix, MA records
 * and one-chunk files. The MA and its tuples come from the Feature's own pools, and make_ma links
 * them into lists that the Feature holds.
 */
#include "support/alignment_fixtures.hpp"

#include <stdexcept>

#include "run/feature.hpp"
#include "sequence/alphabet.hpp"

namespace dunal::testing {

std::vector<std::uint8_t> letter_codes(std::string_view letters) {
    std::vector<std::uint8_t> v;
    for (char c : letters) {
        const std::uint8_t code = kCodeOf[static_cast<unsigned char>(c)];
        // Rejecting bad characters here stops a typing slip in a test from reaching the score
        // matrix as an index.
        if (code == kNotALetter) throw std::invalid_argument("not a letter");
        v.push_back(code);
    }
    return v;
}

void set_test_scores(Settings& settings, std::int64_t match, std::int64_t transition,
                     std::int64_t transversion, std::int64_t gap_open, std::int64_t gap_extend) {
    // Code 7 lands on 3, and bit 4 is dropped: 23 gives 7, then 3. Folded 1 against 3 has XOR 2, a
    // transition.
    auto fold = [](int c) { return (c & 15) == 7 ? 3 : (c & 15); };
    for (int a = 0; a < 32; ++a)
        for (int b = 0; b < 32; ++b)
            settings.score_matrix[a][b] =
                fold(a) == fold(b) ? match : ((fold(a) ^ fold(b)) == 2 ? transition : transversion);
    settings.params.gap_open = gap_open;
    settings.params.gap_extend = gap_extend;
}

MA* make_ma(Feature& f, std::initializer_list<TupleSpec> tuples, std::int64_t query_start,
            std::int64_t text_start, std::int64_t query_end, std::int64_t text_end, std::int64_t score) {
    MA* ma = f.ma_records.alloc({"ma", "CreateMA()"});
    ma->query_start = query_start;
    ma->text_start = text_start;
    ma->query_end = query_end;
    ma->text_end = text_end;
    ma->score = score;
    ma->reverse = f.reverse;
    ma->query_chunk_index = f.query_chunk_index;
    Tuple* last = nullptr;
    for (const TupleSpec& t : tuples) {
        Tuple* u = f.ma_tuples.alloc({"_tuple_tmp", "CreateTuple()"});
        // pos is the end of the tuple in the text, not its start: text 10, query 4, size 5 gives
        // pos 15, diag 6.
        u->pos = t.text_start + t.size;
        u->diag = t.text_start - t.query_start;
        u->size = t.size;
        (last ? last->next : ma->tuples) = u;
        last = u;
    }
    (f.ma_tail ? f.ma_tail->next : f.ma_head) = ma;
    f.ma_tail = ma;
    return ma;
}

SequenceData one_chunk_file(const std::string& name, std::int64_t length) {
    SequenceData d;
    d.nbchunks = 1;
    d.chunkname = {name};
    d.chunksize = {length};
    d.chunkstart = {0};
    return d;
}

}  // namespace dunal::testing
