#pragma once

// Order statistics of the benches' samples.
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

// The sample at rank q (0 to 1) of the sorted samples by the nearest rank (the smallest sample with
// at least that share at or below it: p99 of 50 samples is the largest); 0 with none.
inline double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double rank = std::ceil(q * double(v.size()));
    return v[size_t(std::clamp(rank, 1.0, double(v.size()))) - 1];
}

inline double median(const std::vector<double> &v)
{
    return percentile(v, 0.5);
}

} // namespace bench
