#pragma once

// The median and the range of repeated runs, as the benchmark drivers report them.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Stats {
    double median;
    double low;
    double high;
};

inline Stats statsOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

} // namespace bench
