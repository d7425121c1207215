/*
 * Stores each duration next to a running sum and leaves the ordering until a percentile is
 * requested.
 */
#include "bootloader/reactiontimes.h"

#include <algorithm>
#include <cmath>

void ReactionTimes::add(std::int64_t ns) {
    m_ns.push_back(ns);
    m_totalNs += ns;
}

void ReactionTimes::clear() {
    m_ns.clear();
    m_totalNs = 0;
}

std::int64_t ReactionTimes::percentileNs(double fraction) const {
    if (m_ns.empty())
        return 0;
    const auto n = double(m_ns.size());
    // Ten values at 0.95 give rank ceil(9.5) = 10, the largest; the clamp keeps fraction 0 at rank
    // 1.
    const auto rank = std::clamp(std::ceil(fraction * n), 1.0, n);
    std::vector<std::int64_t> sorted = m_ns;
    const auto nth = sorted.begin() + std::ptrdiff_t(rank) - 1;
    std::nth_element(sorted.begin(), nth, sorted.end());
    return *nth;
}
