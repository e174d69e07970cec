#pragma once

// Order statistics of the benches' samples.
#include <algorithm>
#include <vector>

namespace bench {

// The sample at rank q (0 to 1) of the sorted samples; 0 with none.
inline double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

inline double median(const std::vector<double> &v)
{
    return percentile(v, 0.5);
}

} // namespace bench
