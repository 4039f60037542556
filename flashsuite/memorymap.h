// Memory map of a DFU alternate setting, parsed from its name string:
// "@Name/0xSTART/NN*SSSmt[,NN*SSSmt...][/0xSTART/...]".
#ifndef MEMORYMAP_H
#define MEMORYMAP_H

#include <cstdint>
#include <string>
#include <vector>

struct MemorySector {
    uint32_t start = 0;
    uint32_t size = 0;
    uint8_t type = 0;   // bit0 readable, bit1 erasable, bit2 writable
    uint32_t index = 0; // number of the sector within the whole map

    bool readable() const { return type & 1; }
    bool erasable() const { return type & 2; }
    bool writable() const { return type & 4; }
    uint64_t end() const { return uint64_t(start) + size; }
};

struct MemoryRun {
    uint32_t start = 0;
    uint32_t sectorSize = 0;
    uint32_t sectorCount = 0;
    uint8_t type = 0;
    uint32_t firstIndex = 0;
    uint64_t end() const { return uint64_t(start) + uint64_t(sectorSize) * sectorCount; }
};

class MemoryMap
{
public:
    // Parses a name string; false (and an empty map) when it is not a memory map.
    bool parse(const std::string &text);

    const std::string &name() const { return mName; }
    const std::vector<MemoryRun> &runs() const { return mRuns; }
    bool isEmpty() const { return mRuns.empty(); }

    // The sector holding address, or false.
    bool sectorAt(uint32_t address, MemorySector *sector) const;
    // True when [address, address + length) lies in sectors that all have the bits of mask.
    bool covers(uint32_t address, uint64_t length, uint8_t mask) const;
    // Total bytes of all sectors.
    uint64_t totalSize() const;

private:
    std::string mName;
    std::vector<MemoryRun> mRuns;
};

#endif
