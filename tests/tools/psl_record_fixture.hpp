// tests/tools/psl_record_fixture.hpp: a PSL record built field by field for the dot-plot tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psl_reader.hpp"

namespace dunal::dotplot::fixture {

// Sets the strand, names, sizes and block lists; the span columns, counts and line number are left
// as PslRecord creates them. On '-' the caller gives q_starts along the reverse complement. The
// lists are not checked for equal length.
inline PslRecord record(char strand, std::string q_name, std::int64_t q_size, std::string t_name,
                        std::int64_t t_size, std::vector<std::int64_t> sizes, std::vector<std::int64_t> q_starts,
                        std::vector<std::int64_t> t_starts) {
    PslRecord r;
    r.strand = strand;
    r.q_name = std::move(q_name);
    r.q_size = q_size;
    r.t_name = std::move(t_name);
    r.t_size = t_size;
    r.block_sizes = std::move(sizes);
    r.q_starts = std::move(q_starts);
    r.t_starts = std::move(t_starts);
    return r;
}

}  // namespace dunal::dotplot::fixture
