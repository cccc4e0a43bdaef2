/*
 * Checks reverse complementing chunk by chunk and the split of a dot budget over chunk sizes.
 * Letter strings are encoded into a SequenceData, complemented into a separate code vector, and
 * decoded back to letters for comparison. The budget cases need only sizes, so they bypass the
 * sequence helpers.
 */
#include "sequence/reverse_complement.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sequence/alphabet.hpp"

namespace dunal {
namespace {

// Chunks given as letter strings, laid out back to back from offset 0.
SequenceData make_chunks(const std::vector<std::string>& chunks) {
    SequenceData d;
    for (const auto& c : chunks) {
        // The offset is read before this chunk's letters are appended; taken afterwards, it would
        // point at the chunk's end.
        d.chunkstart.push_back(static_cast<std::int64_t>(d.data.size()));
        d.chunksize.push_back(static_cast<std::int64_t>(c.size()));
        d.chunkname.push_back("c");
        // The cast keeps a char with a negative value from indexing before the table.
        for (char l : c) d.data.push_back(kCodeOf[static_cast<unsigned char>(l)]);
    }
    d.datasize = static_cast<std::int64_t>(d.data.size());
    d.nbchunks = static_cast<std::int64_t>(chunks.size());
    return d;
}

std::string letters(const std::vector<std::uint8_t>& codes) {
    std::string s;
    for (auto c : codes) s += kLetters[c];
    return s;
}

TEST(ReverseComplement, EachChunkInItsOwnSlot) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    };
    const Case cases[] = {
        {"one chunk", {"ACCTG"}, "CAGGT"},
        {"case kept, ambiguity letters", {"acgN"}, "Ncgt"},
        {"U complements to A", {"UuRK"}, "MYaA"},
        {"never across a chunk boundary", {"ACG", "T", "GGA"}, "CGTATCC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SequenceData d = make_chunks(c.chunks);
        std::vector<std::uint8_t> rev;
        EXPECT_EQ(CreateDataReverseComplement(d, rev), 0);
        EXPECT_EQ(letters(rev), c.expected);
    }
}

TEST(ReverseComplement, DotsShares) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> sizes;
        std::int64_t budget;
        std::vector<std::int64_t> dots;
    };
    // The expected shares are differences of running totals rounded up: for sizes 1, 1, 1 and
    // budget 80, the totals 26.67, 53.33 and 80 become 27, 54 and 80, giving 27, 27, 26.
    const Case cases[] = {
        {"proportional", {10, 10, 20}, 80, {20, 20, 40}},
        {"fractions carried forward", {1, 1, 1}, 80, {27, 27, 26}},
        {"one chunk takes the whole budget", {12345}, 40, {40}},
        {"a tiny chunk among large ones", {1, 1000000, 1}, 80, {1, 79, 0}},
        {"two strands", {3, 1}, 40, {30, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputeDotsTable(static_cast<std::int64_t>(c.sizes.size()), c.sizes, c.budget), c.dots);
    }
}

}  // namespace
}  // namespace dunal
