// output/listing.cpp: the header line and records of every listing format, in rounds of
// records shared among the listing threads, written out in order.
#include "output/listing.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/display.hpp"
#include "output/output_stream.hpp"
#include "output/psl.hpp"
#include "run/fatal.hpp"
#include "stats/score_stats.hpp"
#include "util/threads.hpp"

// The result listing: one record per alignment of the global result list, in list order,
// for at most max_output alignments.
//
// Internal positions are 0-based with exclusive ends. On the reverse strand the query
// positions count along the reverse complement of the query chunk (length L) and are
// turned back into forward positions here:
//
//   format   forward            reverse
//   0, 1     qs+1 .. qe         L-qs .. L-qe+1   (descending)
//   2, 3     qs+1 .. qe         L-qe+1 .. L-qs
//   4        qs .. qe           L-qe .. L-qs
//
// Text positions are always forward: ts+1 .. te (0, 1, 3, forward 2), te .. ts+1
// (reverse 2), ts .. te (4).

namespace dunal {

namespace {

struct Coordinates {
    std::int64_t query_from, query_to, text_from, text_to;
};

Coordinates printed_coordinates(const MA& ma, std::int64_t format, std::int64_t L) {
    const std::int64_t qs = ma.query_start, qe = ma.query_end, ts = ma.text_start, te = ma.text_end;
    const bool rev = ma.reverse != 0;
    switch (format) {
        case 0:
        case 1:
            return rev ? Coordinates{L - qs, L - qe + 1, ts + 1, te} : Coordinates{qs + 1, qe, ts + 1, te};
        case 2:
            return rev ? Coordinates{L - qe + 1, L - qs, te, ts + 1} : Coordinates{qs + 1, qe, ts + 1, te};
        case 3:
            return rev ? Coordinates{L - qe + 1, L - qs, ts + 1, te} : Coordinates{qs + 1, qe, ts + 1, te};
        default:  // 4 (BED)
            return rev ? Coordinates{L - qe, L - qs, ts, te} : Coordinates{qs, qe, ts, te};
    }
}

// k! / (b! c! d! 3^k), k = b + c + d: the chance of this split of the mismatches over the
// three codon phases when each phase is equally likely. The running product of i/3
// overflows from k = 216 on; the log-gamma form then keeps the value finite.
double phase_probability(std::int64_t b, std::int64_t c, std::int64_t d) {
    const std::int64_t k = b + c + d;
    double p = 1.0;
    for (std::int64_t i = 1; i <= k; ++i) p *= static_cast<double>(i) / 3.0;
    for (std::int64_t i = 2; i <= b; ++i) p /= static_cast<double>(i);
    for (std::int64_t i = 2; i <= c; ++i) p /= static_cast<double>(i);
    for (std::int64_t i = 2; i <= d; ++i) p /= static_cast<double>(i);
    if (std::isfinite(p)) return p;
    const auto lg = [](std::int64_t x) { return std::lgamma(static_cast<double>(x) + 1.0); };
    return std::exp(lg(k) - lg(b) - lg(c) - lg(d) - static_cast<double>(k) * std::log(3.0));
}

void write_track_line(const std::string& query_name, std::string& out) {
    append_printf(out, "track name=\"%s\" description=\"%s\"\n", query_name.c_str(), "empty");
}

}  // namespace

void format_listing_record(const ListingSource& source, const MA& record, std::int64_t previous_query_chunk,
                           std::string& out) {
    const MA* const ma = &record;
    const Parameters& params = source.settings.params;
    const std::int64_t format = params.display_format;
    const SequenceData& query = source.query;
    const SequenceData& text = source.text;
    const double K = params.K;
    const double lambda = params.lambda;
    const std::int64_t n = text.datasize;
    const auto q = static_cast<std::size_t>(ma->query_chunk_index);
    const auto t = static_cast<std::size_t>(ma->text_chunk_index);
    const std::int64_t L = query.chunksize[q];
    const std::int64_t query_length = ma->query_end - ma->query_start;
    const std::int64_t text_length = ma->text_end - ma->text_start;
    const std::int64_t mismatches = ma->transitions + ma->transversions;
    const std::int64_t columns = query_length + text_length + ma->gap_columns;
    const double identity = 100.0 - 100.0 * 2.0 * static_cast<double>(mismatches + ma->gap_columns) /
                                        static_cast<double>(columns);
    const std::int64_t m = params.selected_chunk != 0 ? L : query.datasize;
    const double evalue = computeEvalue(m, n, ma->score, K, lambda);
    const double bits = computeBitScore(ma->score, K, lambda);
    const Coordinates c = printed_coordinates(*ma, format, L);
    // The strand's query letters from the start of the chunk, and the text chunk's.
    const auto query_letters = [&] {
        return (ma->reverse ? source.query_reverse.data() : query.data.data()) + query.chunkstart[q];
    };
    const auto text_letters = [&] { return text.data.data() + text.chunkstart[t]; };

    switch (format) {
        case 0:
        case 1:
            append_printf(out, "*(%" PRId64 "-%" PRId64 ")(%" PRId64 "-%" PRId64 ")", c.query_from,
                          c.query_to, c.text_from, c.text_to);
            append_printf(out, " Ev: %g s: %" PRId64 "/%" PRId64 " %c\n", evalue, query_length, text_length,
                          ma->reverse ? 'r' : 'f');
            if (format == 1) {
                append_printf(out, "* \"%s\" (%" PRId64 " bp) / \"%s\" (%" PRId64 " bp)\n",
                              query.chunkname[q].c_str(), L, text.chunkname[t].c_str(), text.chunksize[t]);
                append_printf(out, "* score = %" PRId64 " : bitscore = %.2f\n", ma->score,
                              static_cast<double>(static_cast<float>(bits)));
                const auto& phases = ma->mutations_by_query_phase;
                const float probability =
                    static_cast<float>(phase_probability(phases[0], phases[1], phases[2]));
                append_printf(out,
                              "* mutations per triplet %" PRId64 ", %" PRId64 ", %" PRId64
                              " (%.2e) | ts : %" PRId64 " tv : %" PRId64 " | entropy : %g\n\n",
                              phases[0], phases[1], phases[2], static_cast<double>(probability),
                              ma->transitions, ma->transversions, static_cast<double>(ma->entropy));
                display_MA(source, query_letters(), text_letters(), *ma, out);
            }
            break;
        case 2:
            append_printf(out, "%s\t%s\t", query.chunkname[q].c_str(), text.chunkname[t].c_str());
            append_printf(out, "%3.2f\t", identity);
            append_printf(out, "%" PRId64 "\t", columns / 2);
            append_printf(out, "%" PRId64 "\t%" PRId64 "\t", mismatches,
                          ma->query_gap_openings + ma->text_gap_openings);
            append_printf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t", c.query_from,
                          c.query_to, c.text_from, c.text_to);
            append_printf(out, "%.2g\t%.3g\n", evalue, bits);
            break;
        case 3:
            append_printf(out, "%" PRId64 "\t%" PRId64 "\t%" PRId64 "\t%" PRId64, c.query_from, c.query_to,
                          c.text_from, c.text_to);
            append_printf(out, "\t%" PRId64 "\t%" PRId64 "\t%c\t%2g\t%3g\n", query_length, text_length,
                          ma->reverse ? 'r' : 'f', bits, evalue);
            break;
        case 4:
            if (ma->query_chunk_index != previous_query_chunk) write_track_line(query.chunkname[q], out);
            append_printf(out, "%s\t", query.chunkname[q].c_str());
            append_printf(out, "%" PRId64 "\t%" PRId64 "\t%c\t%" PRId64 "\t%" PRId64 "\t", c.query_from,
                          c.query_to, ma->reverse ? '-' : '+', c.text_from, c.text_to);
            append_printf(out, "%.3g\t%.2g\t", bits, evalue);
            append_printf(out, "%3.2f\n", identity);
            break;
        case 5:
            if (ma->query_chunk_index != previous_query_chunk) write_track_line(query.chunkname[q], out);
            write_psl_record(source, query_letters(), text_letters(), *ma, out);
            break;
        default:
            break;
    }
}

namespace {

const char* header_line(std::int64_t format) {
    switch (format) {
        case 2:
            return "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
                   "q. start, q. end, s. start, s. end, e-value, bit score\n";
        case 3:
            return "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit "
                   "score\te-value\n";
        case 4:
            return "# s. id,\ts. start,\ts. end,\tstrand,\t"
                   "q. start,\tq. end,\tbit score\te-value\t%identity\n";
        default:
            return "";
    }
}

// Appends the records of one stretch; previous is the query chunk of the record before it.
void format_stretch(const ListingSource& source, std::span<const MA* const> records, std::int64_t previous,
                    std::string& out) {
    try {
        for (const MA* r : records) {
            format_listing_record(source, *r, previous, out);
            previous = r->query_chunk_index;
        }
    } catch (const std::bad_alloc&) {
        allocation_error({"output", "write_result_listing()"});
    }
}

// The listing of head in pieces, handed to emit in order. Records go in rounds: a long
// round is split into one stretch per thread, each formatted into a buffer of its own;
// a short one (or a run on one processor) is formatted in pieces of about kPieceBytes.
template <class Emit>
void produce_listing(const ListingSource& source, const MA* head, std::int64_t threads, Emit&& emit) {
    const std::int64_t max_output = source.settings.params.max_output;
    emit(std::string_view(header_line(source.settings.params.display_format)));

    constexpr std::size_t kRoundRecords = 16384;
    constexpr std::size_t kMinSharedRecords = 2048;
    constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
    const auto parts = static_cast<std::size_t>(std::max<std::int64_t>(threads, 1));
    std::vector<const MA*> round;
    std::vector<std::string> buffers;
    try {
        round.reserve(kRoundRecords);
        buffers.resize(parts);
        buffers[0].reserve(kPieceBytes + kPieceBytes / 4);
    } catch (const std::bad_alloc&) {
        allocation_error({"output", "write_result_listing()"});
    }
    std::int64_t previous_query_chunk = -1;  // none yet: the first BED/PSL record gets a track line
    std::int64_t written = 0;
    const MA* ma = head;
    while (ma != nullptr && written < max_output) {
        round.clear();
        for (; ma != nullptr && written < max_output && round.size() < kRoundRecords; ma = ma->next) {
            round.push_back(ma);
            ++written;
        }
        if (parts < 2 || round.size() < kMinSharedRecords) {
            std::string& piece = buffers[0];
            for (const MA* r : round) {
                format_stretch(source, {&r, 1}, previous_query_chunk, piece);
                previous_query_chunk = r->query_chunk_index;
                if (piece.size() >= kPieceBytes) {
                    emit(std::string_view(piece));
                    piece.clear();
                }
            }
            emit(std::string_view(piece));
            piece.clear();
            continue;
        }
        const std::span<const MA* const> all(round);
        auto format_part = [&](std::size_t k) {
            const std::size_t from = all.size() * k / parts;
            const std::size_t to = all.size() * (k + 1) / parts;
            buffers[k].clear();
            format_stretch(source, all.subspan(from, to - from),
                           from == 0 ? previous_query_chunk : all[from - 1]->query_chunk_index, buffers[k]);
        };
        // A thread that cannot start leaves its stretch to the others.
        parallel_for(static_cast<std::int64_t>(parts), static_cast<std::int64_t>(parts),
                     [&](std::int64_t k) { format_part(static_cast<std::size_t>(k)); });
        for (const std::string& b : buffers) emit(std::string_view(b));
        previous_query_chunk = round.back()->query_chunk_index;
    }
}

}  // namespace

void format_result_listing(const ListingSource& source, const MA* head, std::int64_t threads,
                           std::string& out) {
    produce_listing(source, head, threads, [&](std::string_view piece) {
        try {
            out.append(piece);
        } catch (const std::bad_alloc&) {
            allocation_error({"output", "write_result_listing()"});
        }
    });
}

void write_result_listing(const ListingSource& source, const MA* head, std::int64_t threads,
                          OutputStream& stream) {
    produce_listing(source, head, threads, [&](std::string_view piece) { stream.write(piece); });
}

}  // namespace dunal
