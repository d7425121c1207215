#pragma once

#include <cstdint>
#include <vector>

// Durations collected one at a time and summarised by percentiles. Plain C++
// so that a framework-free program can use it too.
class ReactionTimes {
public:
    void add(std::int64_t ns);
    void clear();

    std::size_t count() const { return m_ns.size(); }
    std::int64_t totalNs() const { return m_totalNs; }
    // The nearest-rank percentile: the smallest value with at least
    // `fraction` of all values at or below it; 0 when there is none.
    std::int64_t percentileNs(double fraction) const;

private:
    std::vector<std::int64_t> m_ns;
    std::int64_t m_totalNs = 0;
};
