// tools/dotplot/psl_reader.hpp: reads the PSL listing of `dunal -d 5` into records.
//
// Owns:     PslRecord, parse_psl_record, read_psl.
// Uses:     the standard library only; no global state, no exceptions.
//
// A PSL record is one line of 21 tab-separated columns: eight counters, the strand,
// qName qSize qStart qEnd, tName tSize tStart tEnd, blockCount and three comma-terminated
// lists (blockSizes, qStarts, tStarts). Positions are 0-based with exclusive ends. On the
// '-' strand qStart/qEnd are forward positions of the query while qStarts count along its
// reverse complement: block i covers the forward query letters
// [qSize - qStarts[i] - blockSizes[i], qSize - qStarts[i]).
//
// Besides records the reader accepts blank lines, "track" and "browser" lines and lines
// starting with '#'; it checks every number and every block against the sizes, and that
// a sequence name keeps one size on its axis across the whole input.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace dunal::dotplot {

struct PslRecord {
    std::int64_t matches = 0;
    std::int64_t mismatches = 0;
    std::int64_t rep_matches = 0;
    std::int64_t n_count = 0;
    std::int64_t q_num_insert = 0;
    std::int64_t q_base_insert = 0;
    std::int64_t t_num_insert = 0;
    std::int64_t t_base_insert = 0;
    char strand = '+';
    std::string q_name;
    std::int64_t q_size = 0;
    std::int64_t q_start = 0;
    std::int64_t q_end = 0;
    std::string t_name;
    std::int64_t t_size = 0;
    std::int64_t t_start = 0;
    std::int64_t t_end = 0;
    std::vector<std::int64_t> block_sizes;
    std::vector<std::int64_t> q_starts;  // strand coordinates (reverse complement on '-')
    std::vector<std::int64_t> t_starts;
    std::int64_t line_number = 0;  // 1-based line of the input it came from
};

// Parses one record line (no line end). Returns an empty text on success, otherwise what
// is wrong with the line, without its line number.
std::string parse_psl_record(std::string_view line, PslRecord& out);

// Reads a whole listing. On success returns true with the records in input order. On the
// first fault returns false and sets error to "line N: <what is wrong>" (or to a read
// error); records then holds the records before it.
bool read_psl(std::istream& in, std::vector<PslRecord>& records, std::string& error);

}  // namespace dunal::dotplot
