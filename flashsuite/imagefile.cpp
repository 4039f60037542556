#include "imagefile.h"

#include "FlashSuite_API.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes pairs of hex digits; false on any other character or an odd count.
bool hexBytes(const std::string &s, size_t from, std::vector<uint8_t> *out)
{
    if ((s.size() - from) % 2 != 0)
        return false;
    out->clear();
    out->reserve((s.size() - from) / 2);
    for (size_t i = from; i < s.size(); i += 2) {
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t from = 0;
    while (from <= text.size()) {
        size_t nl = text.find('\n', from);
        std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        result.push_back(line);
        if (nl == std::string::npos)
            break;
        from = nl + 1;
    }
    return result;
}

// Collects data records by address and builds the segments; overlapping data is a defect.
class SegmentBuilder
{
public:
    bool add(uint64_t address, const std::vector<uint8_t> &data, std::string *error)
    {
        if (data.empty())
            return true;
        if (address + data.size() > 0x100000000ull) {
            *error = "data beyond the 32-bit address space";
            return false;
        }
        m_total += data.size();
        if (m_total > imagefile::MAX_FILE_SIZE) {
            *error = "image too large";
            return false;
        }
        // Most files come in address order: extend the last piece.
        if (!m_pieces.empty()) {
            auto last = std::prev(m_pieces.end());
            if (last->first + last->second.size() == address) {
                last->second.insert(last->second.end(), data.begin(), data.end());
                return true;
            }
        }
        auto next = m_pieces.lower_bound(address);
        if (next != m_pieces.end() && next->first < address + data.size()) {
            *error = "overlapping data at address " + std::to_string(next->first);
            return false;
        }
        if (next != m_pieces.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second.size() > address) {
                *error = "overlapping data at address " + std::to_string(address);
                return false;
            }
        }
        m_pieces.emplace(address, data);
        return true;
    }

    bool finish(int type, ImageFile *image, std::string *error)
    {
        if (m_pieces.empty()) {
            *error = "no data records";
            return false;
        }
        ImageFile out;
        out.type = type;
        for (auto &p : m_pieces) {
            if (!out.segments.empty()) {
                ImageSegment &last = out.segments.back();
                if (uint64_t(last.address) + last.data.size() == p.first) {
                    last.data.insert(last.data.end(), p.second.begin(), p.second.end());
                    continue;
                }
            }
            ImageSegment s;
            s.address = uint32_t(p.first);
            s.data = std::move(p.second);
            out.segments.push_back(std::move(s));
        }
        *image = std::move(out);
        return true;
    }

private:
    std::map<uint64_t, std::vector<uint8_t>> m_pieces;
    uint64_t m_total = 0;
};

std::string lineError(size_t n, const std::string &what)
{
    return "line " + std::to_string(n + 1) + ": " + what;
}

std::string lowerSuffix(const std::string &path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string s = path.substr(dot + 1);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

} // namespace

namespace imagefile {

bool parseIntelHex(const std::string &text, ImageFile *image, std::string *error)
{
    SegmentBuilder builder;
    uint64_t base = 0;
    bool ended = false;
    const std::vector<std::string> all = lines(text);
    std::vector<uint8_t> rec;
    for (size_t n = 0; n < all.size(); ++n) {
        const std::string &line = all[n];
        if (line.empty())
            continue;
        if (ended) {
            *error = lineError(n, "data after the end-of-file record");
            return false;
        }
        if (line[0] != ':' || !hexBytes(line, 1, &rec) || rec.size() < 5) {
            *error = lineError(n, "not an Intel HEX record");
            return false;
        }
        const size_t count = rec[0];
        if (rec.size() != count + 5) {
            *error = lineError(n, "record length does not match its byte count");
            return false;
        }
        uint8_t sum = 0;
        for (uint8_t b : rec)
            sum = uint8_t(sum + b);
        if (sum != 0) {
            *error = lineError(n, "checksum error");
            return false;
        }
        const uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
        const uint8_t type = rec[3];
        const std::vector<uint8_t> data(rec.begin() + 4, rec.end() - 1);
        switch (type) {
        case 0x00:
            if (!builder.add(base + offset, data, error)) {
                *error = lineError(n, *error);
                return false;
            }
            break;
        case 0x01:
            if (count != 0) {
                *error = lineError(n, "malformed end-of-file record");
                return false;
            }
            ended = true;
            break;
        case 0x02:
            if (count != 2) {
                *error = lineError(n, "malformed extended segment address record");
                return false;
            }
            base = (uint64_t(data[0]) << 8 | data[1]) << 4;
            break;
        case 0x04:
            if (count != 2) {
                *error = lineError(n, "malformed extended linear address record");
                return false;
            }
            base = (uint64_t(data[0]) << 8 | data[1]) << 16;
            break;
        case 0x03:
        case 0x05:
            if (count != 4) {
                *error = lineError(n, "malformed start address record");
                return false;
            }
            break;
        default:
            *error = lineError(n, "unknown record type");
            return false;
        }
    }
    if (!ended) {
        *error = "truncated: no end-of-file record";
        return false;
    }
    return builder.finish(FILE_TYPE_HEX, image, error);
}

bool parseSRecord(const std::string &text, ImageFile *image, std::string *error)
{
    SegmentBuilder builder;
    bool ended = false;
    bool counted = false;
    uint64_t dataRecords = 0;
    const std::vector<std::string> all = lines(text);
    std::vector<uint8_t> rec;
    for (size_t n = 0; n < all.size(); ++n) {
        const std::string &line = all[n];
        if (line.empty())
            continue;
        if (ended) {
            *error = lineError(n, "data after the termination record");
            return false;
        }
        if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9' || !hexBytes(line, 2, &rec)
            || rec.empty()) {
            *error = lineError(n, "not an S-record");
            return false;
        }
        const int type = line[1] - '0';
        const size_t count = rec[0];
        if (rec.size() != count + 1) {
            *error = lineError(n, "record length does not match its byte count");
            return false;
        }
        uint8_t sum = 0;
        for (size_t i = 0; i + 1 < rec.size(); ++i)
            sum = uint8_t(sum + rec[i]);
        if (uint8_t(~sum) != rec.back()) {
            *error = lineError(n, "checksum error");
            return false;
        }
        static const int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        const int ab = addressBytes[type];
        if (type == 4 || count < size_t(ab) + 1) {
            *error = lineError(n, "malformed record");
            return false;
        }
        uint64_t address = 0;
        for (int i = 0; i < ab; ++i)
            address = address << 8 | rec[1 + i];
        const std::vector<uint8_t> data(rec.begin() + 1 + ab, rec.end() - 1);
        switch (type) {
        case 0:
            break; // header
        case 1:
        case 2:
        case 3:
            ++dataRecords;
            if (!builder.add(address, data, error)) {
                *error = lineError(n, *error);
                return false;
            }
            break;
        case 5:
        case 6:
            if (!data.empty() || address != (dataRecords & (type == 5 ? 0xFFFF : 0xFFFFFF))) {
                *error = lineError(n, "record count does not match the data records");
                return false;
            }
            counted = true;
            break;
        default: // 7, 8, 9: termination with the start address
            if (!data.empty()) {
                *error = lineError(n, "malformed termination record");
                return false;
            }
            ended = true;
            break;
        }
    }
    // Tools leave out the termination record when the image has no start address; a
    // record count then proves the file complete. With neither, it may have been cut short.
    if (!ended && !counted) {
        *error = "truncated: neither a termination nor a record count record";
        return false;
    }
    return builder.finish(FILE_TYPE_SREC, image, error);
}

bool load(const std::string &utf8Path, ImageFile *image, std::string *error)
{
    const QString path = QString::fromStdString(utf8Path);
    QFile f(path);
    if (path.isEmpty() || !QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *error = "cannot open " + utf8Path;
        return false;
    }
    if (f.size() > qint64(MAX_FILE_SIZE) * 3) {
        *error = utf8Path + ": file too large";
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        *error = "cannot read " + utf8Path;
        return false;
    }
    if (bytes.isEmpty()) {
        *error = utf8Path + ": empty file";
        return false;
    }
    const std::string suffix = lowerSuffix(utf8Path);
    int type;
    if (suffix == "hex" || suffix == "ihex" || suffix == "ihx")
        type = FILE_TYPE_HEX;
    else if (suffix == "srec" || suffix == "s19" || suffix == "s28" || suffix == "s37" || suffix == "mot")
        type = FILE_TYPE_SREC;
    else if (suffix == "bin")
        type = FILE_TYPE_BIN;
    else if (bytes[0] == ':')
        type = FILE_TYPE_HEX;
    else if (bytes.size() > 1 && bytes[0] == 'S' && bytes[1] >= '0' && bytes[1] <= '9')
        type = FILE_TYPE_SREC;
    else
        type = FILE_TYPE_BIN;

    bool ok = true;
    if (type == FILE_TYPE_BIN) {
        if (size_t(bytes.size()) > MAX_FILE_SIZE) {
            *error = utf8Path + ": file too large";
            return false;
        }
        ImageFile out;
        out.type = FILE_TYPE_BIN;
        ImageSegment s;
        s.address = 0;
        s.data.assign(reinterpret_cast<const uint8_t *>(bytes.constData()),
                      reinterpret_cast<const uint8_t *>(bytes.constData()) + bytes.size());
        out.segments.push_back(std::move(s));
        *image = std::move(out);
    } else {
        const std::string text(bytes.constData(), size_t(bytes.size()));
        ok = type == FILE_TYPE_HEX ? parseIntelHex(text, image, error) : parseSRecord(text, image, error);
        if (!ok)
            *error = utf8Path + ": " + *error;
    }
    return ok;
}

} // namespace imagefile
