// Memory-map descriptions (the alternate settings' names): parse, then ask the map what the
// engine asks it, and check the answers agree with the runs.
#include "fuzzinput.h"
#include "memorymap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const std::string text = in.rest();
    MemoryMap map;
    // A refused description must not leave runs behind from a partial parse.
    if (!map.parse(text)) {
        FUZZ_CHECK(map.isEmpty(), "refused map left runs behind");
        return 0;
    }
    uint64_t total = 0;
    uint32_t index = 0;
    for (const MemoryRun &run : map.runs()) {
        FUZZ_CHECK(run.sectorSize > 0 && run.sectorCount > 0, "empty run");
        FUZZ_CHECK(run.end() <= 0x100000000ull, "run beyond 4 GiB");
        // Sector numbers run on across runs. A 4-sector run followed by an 8-sector run must have
        // first indexes 0 and 4.
        FUZZ_CHECK(run.firstIndex == index, "sector numbers not consecutive");
        index += run.sectorCount;
        total += uint64_t(run.sectorSize) * run.sectorCount;
        // Runs are compared pairwise by address of the element, skipping the run itself. The
        // ranges are half-open, so runs may touch but not share a byte.
        for (const MemoryRun &other : map.runs()) {
            if (&other != &run)
                FUZZ_CHECK(run.end() <= other.start || other.end() <= run.start, "overlapping runs accepted");
        }
        MemorySector first, last;
        FUZZ_CHECK(map.sectorAt(run.start, &first) && first.start == run.start && first.index == run.firstIndex,
                   "first sector of a run");
        // run.end() - 1 fits in 32 bits because end() was checked to be no more than 4 GiB.
        const uint32_t lastByte = uint32_t(run.end() - 1);
        FUZZ_CHECK(map.sectorAt(lastByte, &last) && last.end() == run.end()
                       && last.index == run.firstIndex + run.sectorCount - 1,
                   "last sector of a run");
        FUZZ_CHECK(map.covers(run.start, run.end() - run.start, run.type), "a run does not cover itself");
    }
    // The map's total must equal the sum of sectorSize times sectorCount over all runs.
    FUZZ_CHECK(map.totalSize() == total, "total size");
    return 0;
}
