/*
 * Loads a firmware image as raw binary, Intel HEX or Motorola S-record into ImageFile segments.
 * load picks the format by suffix, otherwise by the first two bytes, enforces a size limit per
 * format, reads the whole file, and runs a parser for the text formats. Each parser walks the text
 * with LineReader, checks every record's length and checksum, and hands data records to a
 * SegmentBuilder. finish then builds the segments and lets imagesegment::arrangeSegments order
 * them and reject overlaps. Errors come back as text, with the path and, for record faults, the
 * 1-based line.
 */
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
    // Callers pass from at most s.size(). An empty remainder yields an empty vector and true.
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

std::string lineError(size_t n, const std::string &what)
{
    return "line " + std::to_string(n + 1) + ": " + what;
}

// Walks the lines of a text one at a time (LF or CR LF; trailing blanks dropped), without
// copying the text: a file made of line feeds costs no more than the file itself.
class LineReader
{
public:
    // Only a reference is kept, so the text must outlive the reader.
    explicit LineReader(const std::string &text)
        : mText(text)
    {}

    // The next line and its 0-based number; false at the end of the text.
    bool next(std::string *line, size_t *number)
    {
        // mFrom past the end marks that the last line was given. A text ending in "\n" yields one
        // final empty line, and an empty text yields one empty line. For "a\n" the lines are "a"
        // and "", then false.
        if (mFrom > mText.size())
            return false;
        const size_t nl = mText.find('\n', mFrom);
        const size_t end = nl == std::string::npos ? mText.size() : nl;
        size_t last = end;
        // Only trailing CR, spaces and tabs are stripped; leading blanks stay, so " :00..." is not
        // a record.
        while (last > mFrom && (mText[last - 1] == '\r' || mText[last - 1] == ' ' || mText[last - 1] == '\t'))
            --last;
        line->assign(mText, mFrom, last - mFrom);
        *number = mLine++;
        mFrom = nl == std::string::npos ? mText.size() + 1 : nl + 1;
        return true;
    }

private:
    const std::string &mText;
    size_t mFrom = 0;
    size_t mLine = 0;
};

// Collects data records and builds the segments (arranged by imagesegment.h); overlapping
// data is a defect. Records are kept as (address, place in one data buffer), so scattered or
// descending records cost a few bytes each beyond their data; records continuing the
// previous one simply extend it.
class SegmentBuilder
{
public:
    // Empty data is accepted and ignored. The size limit counts all data added so far.
    bool add(uint64_t address, const std::vector<uint8_t> &data, size_t line, std::string *error)
    {
        if (data.empty())
            return true;
        // For example, 32 bytes at 0xFFFFFFF0 end at 0x100000010 and are refused.
        if (address + data.size() > 0x100000000ull) {
            *error = "data beyond the 32-bit address space";
            return false;
        }
        if (mData.size() + data.size() > imagefile::MAX_IMAGE_SIZE) {
            *error = "more than " + std::to_string(imagefile::MAX_IMAGE_SIZE / (1024 * 1024))
                     + " MiB of data, more than any device's flash";
            return false;
        }
        if (!mRecords.empty()) {
            Record &last = mRecords.back();
            // Only the last record can be extended. A record that continues an earlier, non-last
            // one stays separate, and a merged record keeps the line of its first part.
            if (last.address + last.length == address) {
                last.length += data.size();
                mData.insert(mData.end(), data.begin(), data.end());
                return true;
            }
        }
        mRecords.push_back(Record{address, mData.size(), data.size(), line});
        mData.insert(mData.end(), data.begin(), data.end());
        return true;
    }

    // image is written only on success.
    bool finish(int type, ImageFile *image, std::string *error)
    {
        if (mRecords.empty()) {
            *error = "no data records";
            return false;
        }
        ImageFile out;
        out.type = type;
        out.segments.reserve(mRecords.size());
        for (const Record &r : mRecords) {
            ImageSegment seg;
            seg.address = uint32_t(r.address);
            seg.data.assign(mData.begin() + long(r.offset), mData.begin() + long(r.offset + r.length));
            out.segments.push_back(std::move(seg));
        }
        // One segment per record, in the order of the lines: the fault names the lines.
        imagesegment::Fault fault;
        // fault indices name records because the segments are built in record order. The reported
        // line is the later of the two overlapping records' lines, and the address is given in
        // decimal.
        if (imagesegment::arrangeSegments(&out.segments, &fault) != imagesegment::Arranged::Ok) {
            const Record &r = mRecords[fault.segment];
            const size_t line = std::max(r.line, mRecords[fault.before].line);
            *error = lineError(line, "overlapping data at address " + std::to_string(r.address));
            return false;
        }
        *image = std::move(out);
        return true;
    }

private:
    struct Record {
        uint64_t address;
        size_t offset;
        size_t length;
        size_t line;
    };
    std::vector<Record> mRecords;
    std::vector<uint8_t> mData;
};

// A dot before the last slash or backslash belongs to a folder, so "dir.v/file" gives "". "a.HEX"
// gives "hex", and a trailing dot gives "".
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

// A record is a byte count, a 16-bit offset, a type, the data and a checksum, and all its bytes
// must sum to 0 modulo 256. Blank lines are skipped anywhere, even after the end-of-file record.
bool parseIntelHex(const std::string &text, ImageFile *image, std::string *error)
{
    SegmentBuilder builder;
    uint64_t base = 0;
    bool ended = false;
    LineReader lines(text);
    std::string line;
    size_t n = 0;
    std::vector<uint8_t> rec;
    while (lines.next(&line, &n)) {
        if (line.empty())
            continue;
        if (ended) {
            *error = lineError(n, "data after the end-of-file record");
            return false;
        }
        // Five bytes is the minimum: count, two offset bytes, type and checksum.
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
        // The data lies between the four header bytes and the checksum.
        const std::vector<uint8_t> data(rec.begin() + 4, rec.end() - 1);
        switch (type) {
        case 0x00:
            // The offset is added to the current base without wrapping at 64 KiB; add refuses
            // anything past 32 bits.
            if (!builder.add(base + offset, data, n, error)) {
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
            // Segment base: the value times 16, so data 12 34 gives 0x12340.
            base = (uint64_t(data[0]) << 8 | data[1]) << 4;
            break;
        case 0x04:
            if (count != 2) {
                *error = lineError(n, "malformed extended linear address record");
                return false;
            }
            // Linear base: the value times 65536. Data 08 00 gives 0x08000000, and a later data
            // record at offset 0x0100 lands at 0x08000100.
            base = (uint64_t(data[0]) << 8 | data[1]) << 16;
            break;
        case 0x03:
        case 0x05:
            if (count != 4) {
                *error = lineError(n, "malformed start address record");
                return false;
            }
            // Start address records are only checked for length; their address is not kept.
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

// The byte count covers the address, data and checksum. The checksum is the ones' complement of
// the sum of the count, address and data bytes.
bool parseSRecord(const std::string &text, ImageFile *image, std::string *error)
{
    SegmentBuilder builder;
    bool ended = false;
    bool counted = false;
    uint64_t dataRecords = 0;
    LineReader lines(text);
    std::string line;
    size_t n = 0;
    std::vector<uint8_t> rec;
    while (lines.next(&line, &n)) {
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
        // Address bytes by type: 2 for S0, S1, S5 and S9; 3 for S2, S6 and S8; 4 for S3 and S7. S4
        // is refused. type is a single digit, so the index stays within 0 to 9.
        static const int addressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
        const int ab = addressBytes[type];
        // The count must at least cover the address and the checksum byte.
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
            if (!builder.add(address, data, n, error)) {
                *error = lineError(n, *error);
                return false;
            }
            break;
        case 5:
        case 6:
            // The count record holds, in its address field, the number of data records seen so
            // far, modulo 16 bits for S5 and 24 bits for S6. With 70000 data records, an S5 must
            // hold 4464.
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
            // Any non-blank line after this is refused on the next pass.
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
    // A missing path, a folder or an unreadable file all give "cannot open".
    if (path.isEmpty() || !QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *error = "cannot open " + utf8Path;
        return false;
    }
    const qint64 size = f.size();
    if (size == 0) {
        *error = utf8Path + ": empty file";
        return false;
    }
    const std::string suffix = lowerSuffix(utf8Path);
    int type;
    if (suffix == "hex" || suffix == "ihex" || suffix == "ihx") {
        type = FILE_TYPE_HEX;
    } else if (suffix == "srec" || suffix == "s19" || suffix == "s28" || suffix == "s37" || suffix == "mot") {
        type = FILE_TYPE_SREC;
    } else if (suffix == "bin") {
        type = FILE_TYPE_BIN;
    } else {
        // peek does not move the read position, so the full read below starts at byte 0. A leading
        // ':' means HEX, and 'S' followed by a digit means S-record.
        const QByteArray head = f.peek(2);
        if (head.startsWith(':'))
            type = FILE_TYPE_HEX;
        else if (head.size() > 1 && head[0] == 'S' && head[1] >= '0' && head[1] <= '9')
            type = FILE_TYPE_SREC;
        else
            type = FILE_TYPE_BIN;
    }
    // Refused before anything is read: no device's flash needs more.
    const size_t limit = type == FILE_TYPE_BIN ? MAX_IMAGE_SIZE : MAX_TEXT_FILE_SIZE;
    if (uint64_t(size) > limit) {
        *error = utf8Path + ": file too large (" + std::to_string(size) + " bytes, at most " + std::to_string(limit)
                 + " for this type)";
        return false;
    }

    // The whole file is held in memory, which the size limit above keeps bounded.
    std::string bytes(size_t(size), '\0');
    if (f.read(&bytes[0], size) != size || f.error() != QFileDevice::NoError) {
        *error = "cannot read " + utf8Path;
        return false;
    }

    bool ok = true;
    if (type == FILE_TYPE_BIN) {
        ImageFile out;
        out.type = FILE_TYPE_BIN;
        ImageSegment s;
        // A binary image is one segment at address 0; downloadFile moves it to the requested
        // address.
        s.address = 0;
        s.data.assign(bytes.begin(), bytes.end());
        out.segments.push_back(std::move(s));
        *image = std::move(out);
    } else {
        ok = type == FILE_TYPE_HEX ? parseIntelHex(bytes, image, error) : parseSRecord(bytes, image, error);
        if (!ok)
            *error = utf8Path + ": " + *error;
    }
    return ok;
}

} // namespace imagefile
