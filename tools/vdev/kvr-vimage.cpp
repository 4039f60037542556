// kvr-vimage: writes a firmware image file for a device preset.
#include "vdevpresets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Printed to stdout when help is asked for, and to stderr with exit status 2 when fewer than two
// arguments are given.
const char *const USAGE = "usage: kvr-vimage PRESET OUTPUT [options]\n"
                          "\n"
                          "Writes a firmware image for PRESET (KVR7000, ZR143, KVR8000) as it lies in flash from the\n"
                          "model's application start (KVR7000 0x08019000, ZR143 0x08000000, KVR8000 0x0801C000), with\n"
                          "its firmware information record at the model's offset (0x65800, 0x7E800, 0x61800).\n"
                          "\n"
                          "Options:\n"
                          "  --version X.Y      firmware version (default 9.0)\n"
                          "  --line TEXT        product line (KVR7, ZR143, KVR8000 by preset)\n"
                          "  --micro CODE       micro code (H23KB, H21KA, W902RQX by preset)\n"
                          "  --date TEXT        build date text\n"
                          "  --format FMT       bin, hex or srec (default: from OUTPUT's extension, else bin)\n"
                          "  --code-size N      bytes of code before 0xFF padding (default: up to the record)\n"
                          "  --seed N           seed of the code bytes (default 1)\n"
                          "\n"
                          "A .bin holds no address: write it at the application start. .hex (Intel HEX) and .srec\n"
                          "(Motorola S-record, S3) carry the addresses.\n";

// Reports an error on stderr, prefixed with the tool's name, and yields exit status 1 so that each
// caller can return its result straight from main.
int fail(const std::string &text)
{
    std::fprintf(stderr, "kvr-vimage: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument; anywhere else it is read as PRESET or as an
    // unknown option.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (args.size() < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    vdev::ImageOptions o;
    o.preset = args[0];
    const std::string output = args[1];
    // Only the preset's defaults are used here: applyDefaults checks the name, replaces it with
    // the model's own spelling and fills in the product line and micro code, while its other
    // fields are ignored.
    vdev::Options defaults;
    defaults.preset = o.preset;
    std::string error;
    if (!vdev::applyDefaults(&defaults, &error))
        return fail(error);
    o.preset = defaults.preset;
    // The version defaults to 9.0, not to the preset's firmware version.
    o.version = "9.0";
    o.line = defaults.line;
    o.micro = defaults.micro;
    std::string format;
    // Every option takes exactly one value, so i advances by two per option; a final option with
    // no value fails rather than being ignored.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (i + 1 >= args.size())
            return fail("missing value for " + a);
        const std::string v = args[++i];
        if (a == "--version")
            o.version = v;
        else if (a == "--line")
            o.line = v;
        else if (a == "--micro")
            o.micro = v;
        else if (a == "--date")
            o.date = v;
        else if (a == "--format")
            format = v;
        else if (a == "--code-size" || a == "--seed") {
            errno = 0;
            char *end = nullptr;
            // Base 0 accepts decimal, 0x hex and leading-zero octal, so 0x10000 gives 65536.
            // Trailing text, overflow, negatives and values above 0xFFFFFFFF are rejected, so the
            // cast of the seed to uint32_t never truncates.
            long long n = std::strtoll(v.c_str(), &end, 0);
            if (errno || *end || n < 0 || n > 0xFFFFFFFFll)
                return fail("bad value for " + a);
            if (a == "--code-size")
                o.codeSize = n;
            else
                o.seed = uint32_t(n);
        } else {
            return fail("unknown option " + a);
        }
    }
    if (format.empty()) {
        // The extension is whatever follows the last dot, or empty when there is no dot; it is
        // lower-cased so that IMAGE.HEX counts as hex.
        std::string ext =
            output.substr(output.find_last_of('.') == std::string::npos ? output.size() : output.find_last_of('.') + 1);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        // Unrecognised or missing extensions fall back to raw binary, so out.img gives bin and
        // fw.MOT gives srec.
        format = (ext == "hex" || ext == "ihex")                   ? "hex"
                 : (ext == "srec" || ext == "s37" || ext == "mot") ? "srec"
                                                                   : "bin";
    }
    // An explicit --format is checked here as well, so its value must be exactly bin, hex or srec.
    if (format != "bin" && format != "hex" && format != "srec")
        return fail("unknown format \"" + format + "\" (bin, hex or srec)");
    std::vector<uint8_t> image;
    uint32_t address = 0;
    if (!vdev::makeFirmwareImage(o, &image, &address, &error))
        return fail(error);
    // The file is opened only after the image is built, so a bad preset or version leaves an
    // existing OUTPUT untouched.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (format == "bin") {
        out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    } else {
        const std::string text = format == "hex" ? vdev::toIntelHex(image, address) : vdev::toSRecord(image, address);
        out.write(text.data(), std::streamsize(text.size()));
    }
    out.close();
    // A failed open makes the writes do nothing and leaves the stream failed, so this one check
    // covers opening, writing and closing.
    if (!out)
        return fail("cannot write " + output);
    // The reported address is the application start the image belongs at, even for bin, which
    // carries no address itself.
    std::printf("%s: %s image %s at 0x%08X, %zu bytes (%s)\n", output.c_str(), o.preset.c_str(), o.version.c_str(),
                address, image.size(), format.c_str());
    return 0;
}
