/*
 * Turns parsed alignment records into plot geometry: positions in bases along each axis, and the
 * pixel size of the drawing area. build_axis gives each distinct sequence name an offset, and
 * block_segments takes such offsets so that a record's blocks land in the right stretch of the
 * axis. tick_step picks the spacing from which tick_label works out its decimals, so both need the
 * same axis total. Nothing is kept between calls.
 */
#include "dotplot_layout.hpp"

#include <algorithm>
#include <limits>

namespace dunal::dotplot {

std::int64_t Axis::find(const std::string& name) const {
    const auto found = index.find(name);
    return found == index.end() ? -1 : static_cast<std::int64_t>(found->second);
}

Axis build_axis(const std::vector<PslRecord>& records, AxisKind kind) {
    Axis axis;
    for (const PslRecord& r : records) {
        const std::string& name = kind == AxisKind::query ? r.q_name : r.t_name;
        const std::int64_t size = kind == AxisKind::query ? r.q_size : r.t_size;
        // The index stored for a new name is chunks.size() before the push_back, so the two steps
        // must stay paired. A name seen again makes emplace fail, and neither chunks nor total
        // changes. Sizes 100 and 50 give offsets 0 and 100 and a total of 150.
        if (axis.index.emplace(name, axis.chunks.size()).second) {
            axis.chunks.push_back({name, size, axis.total});
            axis.total += size;
        }
    }
    return axis;
}

std::vector<Segment> block_segments(const PslRecord& record, std::int64_t query_offset,
                                    std::int64_t text_offset) {
    std::vector<Segment> out;
    out.reserve(record.block_sizes.size());
    const bool reverse = record.strand == '-';
    for (std::size_t i = 0; i < record.block_sizes.size(); ++i) {
        const std::int64_t s = record.block_sizes[i];
        const std::int64_t t = text_offset + record.t_starts[i];
        if (reverse) {
            // With q_size 100, a start of 10 and a block of 5, x falls from 90 to 85 while y rises
            // by 5.
            const std::int64_t q = query_offset + record.q_size - record.q_starts[i];
            out.push_back({q, t, q - s, t + s, true});
        } else {
            const std::int64_t q = query_offset + record.q_starts[i];
            out.push_back({q, t, q + s, t + s, false});
        }
    }
    return out;
}

std::int64_t tick_step(std::int64_t total, std::int64_t max_ticks) {
    if (total <= 0 || max_ticks <= 0) return 1;
    std::int64_t power = 1;
    while (true) {
        for (const std::int64_t m : {1, 2, 5}) {
            // Dividing the limit first keeps m * power from overflowing. For total 10000 and 8
            // ticks, step 1000 gives 10 intervals and is passed over, and 2000 gives 5 and is
            // returned.
            if (power > std::numeric_limits<std::int64_t>::max() / m) return power;
            const std::int64_t step = m * power;
            if (total / step <= max_ticks) return step;
        }
        if (power > std::numeric_limits<std::int64_t>::max() / 10) return power;
        power *= 10;
    }
}

std::string tick_label(std::int64_t value, std::int64_t step, std::int64_t total) {
    if (value == 0) return "0";
    static constexpr struct {
        std::int64_t size;
        const char* name;
    } kUnits[] = {{1000000000, "Gb"}, {1000000, "Mb"}, {1000, "kb"}, {1, "bp"}};
    std::int64_t unit = 1;
    const char* name = "bp";
    for (const auto& u : kUnits) {
        if (total >= u.size) {
            unit = u.size;
            name = u.name;
            break;
        }
    }
    // Decimals: the fewest for which the step is a whole number of units / 10^d.
    std::int64_t decimals = 0;
    std::int64_t quantum = unit;  // unit / 10^decimals
    while (quantum > 1 && step % quantum != 0) {
        quantum /= 10;
        ++decimals;
    }
    std::string text = std::to_string(value / unit);
    if (decimals > 0) {
        std::string fraction = std::to_string((value % unit) / quantum);
        // Leading zeros are restored here: 1050000 with step 50000 on an Mb axis has quantum
        // 10000, so the remainder gives "5", padded to "05" for "1.05 Mb".
        fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
        text += "." + fraction;
    }
    return text + " " + name;
}

Extent plot_extent(std::int64_t query_total, std::int64_t text_total, double long_side) {
    if (query_total <= 0 && text_total <= 0) return {long_side, long_side};
    if (query_total <= 0) query_total = text_total;
    if (text_total <= 0) text_total = query_total;
    const double q = static_cast<double>(query_total);
    const double t = static_cast<double>(text_total);
    const double shortest = long_side / 4;
    if (q >= t) return {long_side, std::max(shortest, long_side * t / q)};
    return {std::max(shortest, long_side * q / t), long_side};
}

}  // namespace dunal::dotplot
