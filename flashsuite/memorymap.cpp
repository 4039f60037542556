#include "memorymap.h"

#include <cctype>
#include <cstdlib>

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

bool parseNumber(const std::string &s, int base, uint64_t *value)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (end == s.c_str() || *end != '\0')
        return false;
    *value = v;
    return true;
}

// "NN*SSSmt": count, size, multiplier (B/K/M or blank), type letter a..g.
bool parseRunText(const std::string &textIn, MemoryRun *run)
{
    std::string text = textIn;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.erase(text.begin());
    size_t star = text.find('*');
    if (star == std::string::npos || text.size() < star + 3)
        return false;
    uint64_t count = 0;
    if (!parseNumber(trimmed(text.substr(0, star)), 10, &count))
        return false;
    std::string rest = text.substr(star + 1);
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
        ++digits;
    uint64_t size = 0;
    if (digits == 0 || !parseNumber(rest.substr(0, digits), 10, &size))
        return false;
    std::string tail = rest.substr(digits);
    // The tail is a multiplier and a type letter; either may be separated by blanks.
    char mult = ' ';
    char typeLetter = 0;
    for (char c : tail) {
        if (c == ' ')
            continue;
        if ((c == 'B' || c == 'K' || c == 'M') && typeLetter == 0 && mult == ' ') {
            mult = c;
            continue;
        }
        if (c >= 'a' && c <= 'g' && typeLetter == 0) {
            typeLetter = c;
            continue;
        }
        return false;
    }
    if (typeLetter == 0)
        return false;
    if (mult == 'K')
        size *= 1024;
    else if (mult == 'M')
        size *= 1024 * 1024;
    if (count == 0 || size == 0 || count > 0xFFFFFF || size > 0xFFFFFFFFull)
        return false;
    run->sectorCount = static_cast<uint32_t>(count);
    run->sectorSize = static_cast<uint32_t>(size);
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
    m_name.clear();
    m_runs.clear();
    if (text.empty() || text[0] != '@')
        return false;
    std::vector<std::string> parts = split(text.substr(1), '/');
    if (parts.size() < 3 || (parts.size() - 1) % 2 != 0)
        return false;
    std::string name = trimmed(parts[0]);
    std::vector<MemoryRun> runs;
    uint32_t index = 0;
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
        std::string startText = trimmed(parts[i]);
        if (startText.size() < 3 || startText[0] != '0' || (startText[1] != 'x' && startText[1] != 'X'))
            return false;
        uint64_t start = 0;
        if (!parseNumber(startText.substr(2), 16, &start) || start > 0xFFFFFFFFull)
            return false;
        for (const std::string &text : split(parts[i + 1], ',')) {
            if (trimmed(text).empty())
                continue;
            MemoryRun run;
            if (!parseRunText(text, &run))
                return false;
            run.start = static_cast<uint32_t>(start);
            run.firstIndex = index;
            if (run.end() > 0x100000000ull)
                return false;
            index += run.sectorCount;
            start = run.end();
            runs.push_back(run);
        }
    }
    if (runs.empty())
        return false;
    m_name = name;
    m_runs = runs;
    return true;
}

bool MemoryMap::sectorAt(uint32_t address, MemorySector *sector) const
{
    for (const MemoryRun &run : m_runs) {
        if (address >= run.start && address < run.end()) {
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
    if (length == 0)
        return sectorAt(address, nullptr);
    while (at < end) {
        MemorySector s;
        if (at > 0xFFFFFFFFull || !sectorAt(static_cast<uint32_t>(at), &s) || (s.type & mask) != mask)
            return false;
        at = s.end();
    }
    return true;
}

uint64_t MemoryMap::totalSize() const
{
    uint64_t total = 0;
    for (const MemoryRun &run : m_runs)
        total += uint64_t(run.sectorSize) * run.sectorCount;
    return total;
}
