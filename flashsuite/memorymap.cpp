/*
 * Parses the memory-map string of a DFU alternate setting into runs of equal sectors and answers
 * address lookups on them. Small parsers for decimal numbers, hex start addresses and single run
 * texts feed MemoryMap::parse. It builds every run into a local list and stores name and runs only
 * when the whole string is valid, so a failed parse leaves the map empty. sectorAt and covers then
 * search the stored runs in the order the string gave them.
 */
#include "memorymap.h"

#include <algorithm>
#include <cctype>

namespace {

std::string trimmed(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits only (no sign, no blanks), at most maxDigits of them.
bool parseDecimal(const std::string &s, size_t maxDigits, uint64_t *value)
{
    if (s.empty() || s.size() > maxDigits)
        return false;
    // Ten decimal digits stay far below 2^64, so this sum cannot overflow.
    uint64_t v = 0;
    for (char c : s) {
        if (!isDigit(c))
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *value = v;
    return true;
}

// "0x" and one to eight hex digits.
bool parseStart(const std::string &s, uint32_t *value)
{
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        return false;
    // Eight hex digits fill 32 bits exactly, so the shifts lose nothing.
    uint32_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        const int d = hexValue(s[i]);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    *value = v;
    return true;
}

// "NN*SSSmt": a sector count, a sector size, a multiplier (B, K, M or a blank) and a type
// letter a..g; blanks may stand around the parts. Counts and sizes are bounded before they
// are multiplied.
bool parseRunText(const std::string &textIn, MemoryRun *run)
{
    // Example: "04*016Kg" gives count 4, sector size 16 × 1024 = 16384 and type 'g' - 'a' + 1 = 7,
    // which sets all three bits of MemorySector.
    const std::string text = trimmed(textIn);
    const size_t star = text.find('*');
    if (star == std::string::npos)
        return false;
    uint64_t count = 0;
    if (!parseDecimal(trimmed(text.substr(0, star)), 8, &count))
        return false;
    // Between the star and the type letter only space characters are skipped; other blanks end the
    // parse with false.
    size_t at = star + 1;
    while (at < text.size() && text[at] == ' ')
        ++at;
    size_t digits = 0;
    while (at + digits < text.size() && isDigit(text[at + digits]))
        ++digits;
    uint64_t size = 0;
    if (!parseDecimal(text.substr(at, digits), 10, &size))
        return false;
    at += digits;
    while (at < text.size() && text[at] == ' ')
        ++at;
    uint64_t multiplier = 1;
    if (at < text.size() && (text[at] == 'B' || text[at] == 'K' || text[at] == 'M')) {
        multiplier = text[at] == 'K' ? 1024 : text[at] == 'M' ? 1024 * 1024 : 1;
        ++at;
        while (at < text.size() && text[at] == ' ')
            ++at;
    }
    // The type letter must be the last character of the trimmed text.
    if (at + 1 != text.size() || text[at] < 'a' || text[at] > 'g')
        return false;
    const char typeLetter = text[at];
    // The size is bounded against the multiplier so that size × multiplier fits 32 bits; with K,
    // sizes up to 4194303 pass.
    if (count == 0 || count > 0xFFFFFF || size == 0 || size > 0xFFFFFFFFull / multiplier)
        return false;
    run->sectorCount = static_cast<uint32_t>(count);
    run->sectorSize = static_cast<uint32_t>(size * multiplier);
    run->type = static_cast<uint8_t>((typeLetter - 'a' + 1) & 7);
    return true;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    return parts;
}

} // namespace

bool MemoryMap::parse(const std::string &text)
{
    mName.clear();
    mRuns.clear();
    if (text.empty() || text[0] != '@')
        return false;
    // "@Flash/0x08000000/04*016Kg,01*064Kg" splits into the name and one start/runs pair. Each
    // further region adds two parts, so an even count after the name is required.
    std::vector<std::string> parts = split(text.substr(1), '/');
    if (parts.size() < 3 || (parts.size() - 1) % 2 != 0)
        return false;
    std::string name = trimmed(parts[0]);
    std::vector<MemoryRun> runs;
    uint32_t index = 0;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
        uint32_t start32 = 0;
        if (!parseStart(trimmed(parts[i]), &start32))
            return false;
        uint64_t start = start32;
        // Runs of one region follow each other, each starting where the previous one ended. Sector
        // numbers continue across regions in string order.
        for (const std::string &text : split(parts[i + 1], ',')) {
            MemoryRun run;
            if (!parseRunText(text, &run))
                return false;
            run.start = static_cast<uint32_t>(start);
            run.firstIndex = index;
            if (run.end() > 0x100000000ull || uint64_t(index) + run.sectorCount > 0xFFFFFFFFull)
                return false;
            index += run.sectorCount;
            start = run.end();
            runs.push_back(run);
        }
    }
    if (runs.empty())
        return false;
    // Regions may come in any order but must not share an address.
    std::vector<MemoryRun> sorted = runs;
    // The overlap check runs on a sorted copy, while mRuns keeps the string's order.
    std::sort(sorted.begin(), sorted.end(), [](const MemoryRun &a, const MemoryRun &b) { return a.start < b.start; });
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i - 1].end() > sorted[i].start)
            return false;
    }
    mName = name;
    mRuns = runs;
    return true;
}

bool MemoryMap::sectorAt(uint32_t address, MemorySector *sector) const
{
    for (const MemoryRun &run : mRuns) {
        if (address >= run.start && address < run.end()) {
            // Example: a run at 0x08000000 with 0x4000-byte sectors and address 0x08005000 give n
            // = 1, sector start 0x08004000 and index firstIndex + 1.
            uint32_t n = (address - run.start) / run.sectorSize;
            if (sector) {
                sector->start = run.start + n * run.sectorSize;
                sector->size = run.sectorSize;
                sector->type = run.type;
                sector->index = run.firstIndex + n;
            }
            return true;
        }
    }
    return false;
}

bool MemoryMap::covers(uint32_t address, uint64_t length, uint8_t mask) const
{
    uint64_t at = address;
    const uint64_t end = uint64_t(address) + length;
    // An empty range only needs its address to lie in some sector; the mask is not checked.
    if (length == 0)
        return sectorAt(address, nullptr);
    while (at < end) {
        MemorySector s;
        // Each step jumps to the end of the sector just checked. A range running past 0xFFFFFFFF
        // fails here because no sector can hold such an address.
        if (at > 0xFFFFFFFFull || !sectorAt(static_cast<uint32_t>(at), &s) || (s.type & mask) != mask)
            return false;
        at = s.end();
    }
    return true;
}

uint64_t MemoryMap::totalSize() const
{
    uint64_t total = 0;
    for (const MemoryRun &run : mRuns)
        total += uint64_t(run.sectorSize) * run.sectorCount;
    return total;
}
