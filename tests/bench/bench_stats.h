#pragma once

#include <QList>

#include <algorithm>

namespace varazoz::test {

// The median of `values` (the mean of the two middle ones for an even count); 0 for none.
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}

} // namespace varazoz::test
