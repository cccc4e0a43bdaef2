// output/listing.hpp: the result listing in formats 0 to 5.
//
// Owns:     write_result_listing, format_result_listing, format_listing_record.
// Uses:     output/display (format 1), output/psl (format 5), stats/score_stats (E-value,
//           bit score), output/listing_source (settings, files, reverse complement),
//           output/output_stream, util/threads.
// Threads:  a long listing is formatted by a few threads, each appending a stretch of
//           records to a buffer of its own; the buffers are written out in list order
//           by the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "align/records.hpp"
#include "output/listing_source.hpp"
#include "output/output_stream.hpp"

namespace dunal {

// Appends one record to out. previous_query_chunk is the query chunk of the record before
// it, -1 for the first (BED and PSL start a track at each new query chunk).
void format_listing_record(const ListingSource& source, const MA& ma, std::int64_t previous_query_chunk,
                           std::string& out);
// Appends the whole listing of the list from head (the format's header line, then at most
// max_output records) to out; a long listing is formatted by up to `threads` threads (the
// caller among them), a thread that cannot start leaving its stretch to them.
void format_result_listing(const ListingSource& source, const MA* head, std::int64_t threads,
                           std::string& out);
// Writes the listing to the stream (the -o file or standard output).
void write_result_listing(const ListingSource& source, const MA* head, std::int64_t threads,
                          OutputStream& stream);

}  // namespace dunal
