// Firmware image files: raw binary, Intel HEX and Motorola S-record.
#ifndef IMAGEFILE_H
#define IMAGEFILE_H

#include "imagesegment.h"

#include <cstdint>
#include <string>
#include <vector>

struct ImageFile {
    int type = 0;                       // FILE_TYPE_* of FlashSuite_API.h
    std::vector<ImageSegment> segments; // arranged (imagesegment.h): ascending, apart, adjacent joined
};

namespace imagefile {

// The most data an image may carry: several times the flash of the largest device served
// (the collars and the tracker have 512 KiB). Larger images are refused.
constexpr size_t MAX_IMAGE_SIZE = 8u * 1024 * 1024;
// Text formats take about three characters per data byte with the usual record lengths; a
// text file larger than this is refused before it is read.
constexpr size_t MAX_TEXT_FILE_SIZE = 4 * MAX_IMAGE_SIZE;

// Loads a file; the type follows the extension (.hex/.ihex/.ihx, .srec/.s19/.s28/.s37/.mot,
// .bin) or, for any other name, the contents. False with a reason on any defect.
bool load(const std::string &utf8Path, ImageFile *image, std::string *error);

bool parseIntelHex(const std::string &text, ImageFile *image, std::string *error);
bool parseSRecord(const std::string &text, ImageFile *image, std::string *error);

} // namespace imagefile

#endif
