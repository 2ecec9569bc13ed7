#pragma once

#include <algorithm>
#include <functional>
#include <vector>

namespace qz
{
// Turns a product's short value array into a full engine's value array: the full array starts from
// `defaults` (every hidden setting fixed) and each link writes one short value into its place.
struct Lite
{
    struct Link
    {
        int index = 0; // the short value the link reads
        std::function<void (float, float*)> apply;
    };

    std::vector<float> defaults;
    std::vector<Link> links;

    Lite& link (int shortIndex, std::function<void (float, float*)> apply)
    {
        links.push_back ({ shortIndex, std::move (apply) });
        return *this;
    }

    Lite& link (int shortIndex, int fullIndex)
    {
        return link (shortIndex, [fullIndex] (float v, float* full) { full[fullIndex] = v; });
    }

    // `full` holds defaults.size() floats; a later link to the same place overrides an earlier one.
    void translate (const float* shortValues, float* full) const
    {
        std::copy (defaults.begin(), defaults.end(), full);
        for (const auto& l : links)
            l.apply (shortValues[l.index], full);
    }
};
} // namespace qz
