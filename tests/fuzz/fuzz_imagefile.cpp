// Image files: Intel HEX and S-record text, and whole files of any type as the loader sees
// them (type from the name or the contents). First byte: which; the rest: the file.
#include "fuzzinput.h"
#include "imagefile.h"

#include <unistd.h>

namespace {

// Checks an image the parser accepted: no segment is empty, each starts after the previous one
// ended, none reaches past 4 GiB, and the data adds up to no more than imagefile::MAX_IMAGE_SIZE.
void checkImage(const ImageFile &image)
{
    uint64_t end = 0;
    size_t total = 0;
    for (const ImageSegment &s : image.segments) {
        FUZZ_CHECK(!s.data.empty(), "empty segment at 0x%08X", s.address);
        // The test is strictly greater, so touching segments must come merged: 0x100..0x1FF
        // followed by 0x200 fails. While end is still zero, the first segment is not checked.
        FUZZ_CHECK(end == 0 || s.address > end, "segments out of order, overlapping or not merged at 0x%08X",
                   s.address);
        FUZZ_CHECK(uint64_t(s.address) + s.data.size() <= 0x100000000ull, "segment beyond 4 GiB");
        end = uint64_t(s.address) + s.data.size();
        total += s.data.size();
    }
    FUZZ_CHECK(total <= imagefile::MAX_IMAGE_SIZE, "%zu bytes of data", total);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const std::string text = in.rest();
    ImageFile image;
    std::string error;
    bool ok = false;
    switch (mode % 4) {
    case 0:
        ok = imagefile::parseIntelHex(text, &image, &error);
        break;
    case 1:
        ok = imagefile::parseSRecord(text, &image, &error);
        break;
    default: {
        static const char *const suffixes[] = {".hex", ".srec", ".bin", ".img"};
        // Modes 2 and 3 take this path. mode / 4 picks the suffix that load goes by; mode 6, for
        // example, gives ".srec".
        char path[] = "/tmp/kvr-fuzz-imageXXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return 0;
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        const std::string named = std::string(path) + suffixes[(mode / 4) % 4];
        // The rename is tried only when the whole text was written. On either failure, the file
        // still has its mkstemp name and is removed below.
        if (written && rename(path, named.c_str()) == 0) {
            ok = imagefile::load(named, &image, &error);
            unlink(named.c_str());
        } else {
            unlink(path);
        }
        break;
    }
    }
    // Every input ends one of two ways: an accepted image passes checkImage, or a refusal comes
    // with a reason.
    if (ok)
        checkImage(image);
    else
        FUZZ_CHECK(!error.empty(), "refused without a reason");
    return 0;
}
