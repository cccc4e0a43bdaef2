// align/records.hpp: the Tuple, TupleList and MA records.
//
// Owns:     the three record types; their operations live in align/tuple_list.hpp.
// Coordinates: 0-based, ends exclusive. The query is the strand's query chunk as the
//           strand sees it (reverse-complement letters on the reverse strand); the text
//           is the current text chunk.
#pragma once

#include <array>
#include <cstdint>

namespace dunal {

struct TupleList;

// A run of seed hits on one diagonal.
//   text   covers [pos - size, pos)
//   query  covers [pos - diag - size, pos - diag) once in an MA; while in an open
//          TupleList, diag still carries the Feature's query length offset
//          (diag = text end - query end + offset).
struct Tuple {
    Tuple* next = nullptr;
    std::int64_t pos = 0;
    std::int64_t diag = 0;
    std::int64_t size = 0;
    TupleList* owner = nullptr;  // open list holding this Tuple (hit detection only)
};

// A chain of Tuples found by hit detection.
struct TupleList {
    TupleList* next = nullptr;
    Tuple* head = nullptr;        // none for the sentinel
    std::int64_t max_end = 0;     // largest Tuple pos ever set on this list by the scan
    bool taken = false;           // handed to a chain worker: its Tuples are no longer the scan's
};

// One gapped local alignment.
struct MA {
    MA* next = nullptr;
    Tuple* tuples = nullptr;          // anchor chain, owned by the MA
    std::int64_t query_start = 0;
    std::int64_t text_start = 0;
    std::int64_t query_end = 0;
    std::int64_t text_end = 0;
    std::int64_t score = 0;
    // Statistics of the column-by-column rebuild.
    float entropy = 0;
    float mutual_information = 0;
    std::array<std::int64_t, 3> mutations_by_query_phase{};
    std::int64_t transitions = 0;
    std::int64_t transversions = 0;
    std::int64_t gap_columns = 0;
    std::int64_t query_gap_letters = 0;
    std::int64_t text_gap_letters = 0;
    std::int64_t query_gap_openings = 0;
    std::int64_t text_gap_openings = 0;
    std::int64_t query_chunk_index = 0;
    std::int64_t text_chunk_index = 0;
    std::uint8_t reverse = 0;
};

}  // namespace dunal
