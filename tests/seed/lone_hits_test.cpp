#include "seed/lone_hits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace dunal {
namespace {

struct Hit {
    std::int64_t step, diag;
};

// Steps of random hits over a band of diagonals: mostly sparse chance hits, runs along a
// diagonal (a similarity, with small shifts), bursts of many hits in one step (a repeated
// word: more than the filter's first ring holds, so the ring grows while hits wait) and a
// pair of hits right at the neighbour reach and one step beyond it.
std::vector<std::vector<Hit>> make_steps(std::int64_t steps, std::int64_t diagonals, std::int64_t reach,
                                         std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<Hit>> by_step(static_cast<std::size_t>(steps));
    auto add = [&](std::int64_t t, std::int64_t d) {
        if (t >= 0 && t < steps) by_step[static_cast<std::size_t>(t)].push_back({t, d});
    };
    for (std::int64_t t = 0; t < steps; ++t) {
        const auto n = static_cast<std::int64_t>(rng() % 4);
        for (std::int64_t i = 0; i < n; ++i) add(t, static_cast<std::int64_t>(rng() % diagonals));
    }
    for (int run = 0; run < 20; ++run) {
        const auto t0 = static_cast<std::int64_t>(rng() % steps);
        std::int64_t d = static_cast<std::int64_t>(rng() % diagonals);
        for (std::int64_t t = t0; t < t0 + 300; t += 1 + static_cast<std::int64_t>(rng() % 40)) {
            add(t, d);
            if (rng() % 8 == 0) d = std::min(diagonals - 1, d + 1);
        }
    }
    for (std::int64_t i = 0; i < 40000; ++i) add(steps / 2, static_cast<std::int64_t>(rng() % diagonals));
    add(10, 7000);
    add(10 + reach, 7003);
    add(20, 9000);
    add(21 + reach, 9000);
    return by_step;
}

// Marks of the filter against the neighbours counted pair by pair: every hit that has a
// neighbour, a few more (with cells of one diagonal only hits near another in the epochs
// beside their own, with coarser cells more), in scan order; the query ends and motifs
// come back as taken in.
TEST(LoneHitFilter, MarksEveryHitThatHasANeighbour) {
    const std::int64_t steps = 3000;
    const std::int64_t diagonals = 20000;
    const std::int64_t reach = 173;
    for (const std::int64_t delta : {0, 1, 6, 16}) {
        const auto by_step = make_steps(steps, diagonals, reach, static_cast<std::uint32_t>(delta) + 5);
        std::vector<Hit> hits;
        for (const auto& s : by_step) hits.insert(hits.end(), s.begin(), s.end());
        // Pairs by brute force over a sort by step.
        std::vector<bool> neighbour(hits.size(), false);
        std::vector<bool> near(hits.size(), false);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            for (std::size_t j = i + 1; j < hits.size() && hits[j].step - hits[i].step < 2 * reach; ++j) {
                if (std::abs(hits[j].diag - hits[i].diag) > delta) continue;
                near[i] = near[j] = true;
                if (hits[j].step - hits[i].step <= reach) neighbour[i] = neighbour[j] = true;
            }
        }
        for (const int bits : {0, 2, 4, 9}) {
            SCOPED_TRACE(::testing::Message() << "delta " << delta << ", cells of 2^" << bits);
            LoneHitFilter filter;
            // Twice over the same filter: the second call goes on with its hit numbers.
            for (int pass = 0; pass < 2; ++pass) {
                filter.prepare(diagonals, delta, reach, bits);
                std::vector<bool> marked;
                // The queue holds the marked hits of each final step in order: matched
                // against the step's hits one by one (hits alike in a step are
                // neighbours, so both are marked or neither).
                auto take = [&](std::int64_t s) {
                    const auto& hs = by_step[static_cast<std::size_t>(s)];
                    ASSERT_EQ(filter.first(s + 1) - filter.first(s), hs.size());
                    for (std::uint32_t q = filter.first(s), k = 0; q != filter.first(s + 1); ++q, ++k) {
                        ASSERT_EQ(filter.pos(q), static_cast<std::int32_t>(hs[k].diag * 3 + 1));
                        ASSERT_EQ(filter.motif(q), k % 3);
                    }
                    filter.take_marked(s);
                    std::uint64_t n = filter.queue_begin();
                    for (std::uint32_t k = 0; k < hs.size(); ++k) {
                        const bool queued =
                            n != filter.queue_end() &&
                            filter.queued_pos(n) == static_cast<std::int32_t>(hs[k].diag * 3 + 1) &&
                            filter.queued_motif(n) == k % 3;
                        marked.push_back(queued);
                        n += queued;
                    }
                    ASSERT_EQ(n, filter.queue_end());
                    filter.pop(n);
                };
                for (std::int64_t t = 0; t < steps; ++t) {
                    filter.begin_step(t);
                    std::uint32_t k = 0;
                    for (const Hit& h : by_step[static_cast<std::size_t>(t)]) {
                        filter.add(h.diag, static_cast<std::int32_t>(h.diag * 3 + 1),
                                   static_cast<std::uint8_t>(k++ % 3));
                    }
                    if (t >= reach) take(t - reach);
                }
                filter.begin_step(steps);
                for (std::int64_t s = steps - reach; s < steps; ++s) take(s);
                ASSERT_EQ(marked.size(), hits.size());
                std::size_t extra = 0;
                std::size_t with = 0;
                for (std::size_t i = 0; i < hits.size(); ++i) {
                    if (neighbour[i]) {
                        ++with;
                        EXPECT_TRUE(marked[i])
                            << "hit " << i << " at step " << hits[i].step << ", diagonal " << hits[i].diag;
                    } else {
                        extra += marked[i];
                    }
                }
                EXPECT_GT(with, 1000u);
                if (bits == 0) {
                    // Cells of one diagonal: a hit marked without a neighbour has another
                    // hit within delta diagonals in the epochs beside its own (fewer than
                    // twice the reach steps away).
                    for (std::size_t i = 0; i < hits.size(); ++i) {
                        if (marked[i] && !neighbour[i]) {
                            EXPECT_TRUE(near[i]) << "hit " << i << " at step " << hits[i].step;
                        }
                    }
                }
                if (bits == 4) {
                    EXPECT_LT(extra, hits.size() / 4);
                }
            }
        }
    }
}

}  // namespace
}  // namespace dunal
