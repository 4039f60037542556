// Firmware image files: raw binary, Intel HEX and Motorola S-record.
#ifndef IMAGEFILE_H
#define IMAGEFILE_H

#include "dfuengine.h"

#include <cstdint>
#include <string>
#include <vector>

struct ImageFile {
    int type = 0; // FILE_TYPE_* of FlashSuite_API.h
    std::vector<ImageSegment> segments; // ascending, non-overlapping, adjacent pieces merged
};

namespace imagefile {

// Files larger than this are refused.
constexpr size_t MAX_FILE_SIZE = 64u * 1024 * 1024;

// Loads a file; the type follows the extension (.hex/.ihex/.ihx, .srec/.s19/.s28/.s37/.mot,
// .bin) or, for any other name, the contents. False with a reason on any defect.
bool load(const std::string &utf8Path, ImageFile *image, std::string *error);

bool parseIntelHex(const std::string &text, ImageFile *image, std::string *error);
bool parseSRecord(const std::string &text, ImageFile *image, std::string *error);

} // namespace imagefile

#endif
