/*
 * Brings a segment list into arranged form in three passes. It collects the places of the
 * non-empty segments and stable-sorts those places by address. It checks each one against the end
 * of the 32-bit space and against its neighbour below. Only then does it move the segments into a
 * new list, appending each to the last one when it starts where that one ends.
 */
#include "imagesegment.h"

#include <algorithm>

namespace imagesegment {

Arranged arrangeSegments(std::vector<ImageSegment> *segments, Fault *fault)
{
    std::vector<ImageSegment> &in = *segments;
    std::vector<size_t> order;
    for (size_t i = 0; i < in.size(); ++i)
        if (!in[i].data.empty())
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return in[a].address < in[b].address; });

    // Checked in full before anything moves, so a refused list stays as it was.
    for (size_t k = 0; k < order.size(); ++k) {
        const ImageSegment &s = in[order[k]];
        if (uint64_t(s.address) + s.data.size() > 0x100000000ull) {
            if (fault)
                *fault = Fault{order[k], order[k]};
            return Arranged::BeyondSpace;
        }
        if (k > 0) {
            const ImageSegment &p = in[order[k - 1]];
            // Once the earlier segments are known not to overlap, their ends rise with their
            // starts, so comparing with the one just below is enough.
            if (s.address < uint64_t(p.address) + p.data.size()) {
                if (fault)
                    *fault = Fault{order[k], order[k - 1]};
                return Arranged::Overlap;
            }
        }
    }

    std::vector<ImageSegment> out;
    for (size_t i : order) {
        ImageSegment &s = in[i];
        // Example: 16 bytes at 0x1000 and a segment at 0x1010 become one segment at 0x1000.
        if (!out.empty() && uint64_t(out.back().address) + out.back().data.size() == s.address) {
            out.back().data.insert(out.back().data.end(), s.data.begin(), s.data.end());
            continue;
        }
        out.push_back(std::move(s));
    }
    *segments = std::move(out);
    return Arranged::Ok;
}

} // namespace imagesegment
