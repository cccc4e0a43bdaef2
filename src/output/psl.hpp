// output/psl.hpp: PSL records of format 5.
//
// Owns:     write_psl_record (columns 1 to 21), PSL_MA and the PSL family of the
//           region alignments.
// Uses:     postprocess/region_align, output/output_stream (append_printf),
//           output/listing_source (names and sizes of the files), run/settings (the region
//           costs).
// Threads:  any thread; each call appends only to the string it is given.
#pragma once

#include <cstdint>
#include <string>

#include "align/records.hpp"
#include "output/listing_source.hpp"
#include "run/settings.hpp"

namespace dunal {

// Appends one PSL line to out (no track line; the listing writes those). query: the MA's
// strand letters from the start of its query chunk; text: the letters of its text chunk.
void write_psl_record(const ListingSource& source, const std::uint8_t* query, const std::uint8_t* text,
                      const MA& ma, std::string& out);

// Which of the four block lists one walk writes.
enum class PslList : std::uint8_t { blockCount, blockSizes, qStarts, tStarts };

// The gap-free block being built during one walk.
struct PslBlockState {
    std::int64_t block_query_start = 0;
    std::int64_t block_text_start = 0;
    std::int64_t block_size = 0;
    std::int64_t block_count = 1;
};

// One walk: appends column 18 ("%ld") or one of the lists 19 to 21 ("%ld," per block) to
// out. A block of no column is never written and not counted. The regions are aligned
// with the costs of settings.
void PSL_MA(const Settings& settings, const std::uint8_t* query, const std::uint8_t* text, const MA& ma,
            PslList list, std::string& out);
void alignment_SG_PSL_Border_noflush(const Settings& settings, const std::uint8_t* query,
                                     std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                     std::int64_t text_from, std::int64_t Lt, PslBlockState& state,
                                     PslList list, std::string& out);
void right_alignment_SG_PSL_Border_noflush(const Settings& settings, const std::uint8_t* query,
                                           std::int64_t query_from, std::int64_t Lq, const std::uint8_t* text,
                                           std::int64_t text_from, std::int64_t Lt, PslBlockState& state,
                                           PslList list, std::string& out);
// query_end / text_end: exclusive ends of the region (the first Tuple's starts).
void left_alignment_SG_PSL_Border(const Settings& settings, const std::uint8_t* query, std::int64_t query_end,
                                  std::int64_t Lq, const std::uint8_t* text, std::int64_t text_end,
                                  std::int64_t Lt, PslBlockState& state, PslList list, std::string& out);

}  // namespace dunal
