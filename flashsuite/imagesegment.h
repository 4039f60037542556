// The bytes of an image at their addresses, and the one place that puts a list of them in
// order.
//
// Who orders segments: arrangeSegments() below, and nothing else. The image loader
// (imagefile.h) passes it one segment per run of records, so an ImageFile's segments (and
// fileOpen's) are always in arranged form; DfuEngine::write passes it whatever its caller
// gives (a loaded image, segments built by hand in any order), so the engine never relies
// on its caller having arranged them. Arranging a list that is already arranged changes
// nothing.
#ifndef IMAGESEGMENT_H
#define IMAGESEGMENT_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImageSegment {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

namespace imagesegment {

enum class Arranged {
    Ok,
    Overlap,    // two segments share an address
    BeyondSpace // a segment reaches past the 32-bit address space
};

// What stopped arranging: the segment concerned and, for an overlap, the one it overlaps
// (the one at the lower address), both as places in the list given.
struct Fault {
    size_t segment = 0;
    size_t before = 0;
};

// Sorts the segments by address (equal addresses keep their order), drops the empty ones
// and joins each segment to the one before it when it starts where that one ends. Stops at
// the first fault in address order; the segments are then left as they were.
Arranged arrangeSegments(std::vector<ImageSegment> *segments, Fault *fault = nullptr);

} // namespace imagesegment

#endif
