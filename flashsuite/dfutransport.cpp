/*
 * Chooses the transport for a kind and decodes the raw USB descriptors that transports read from a
 * device. make picks the virtual transport only for "virtual" and USB for any other kind, and
 * writes the description when asked. parseDfuConfigDescriptor walks a configuration descriptor
 * record by record, collecting the alternate settings of the first DFU-mode interface and its
 * functional descriptor. decodeStringDescriptor turns a UTF-16LE string descriptor into UTF-8
 * text.
 */
#include "dfutransport.h"

#include "dfuprotocol.h"

#include <algorithm>

std::unique_ptr<DfuTransport> DfuTransport::make(const std::string &kind, const std::string &virtualDeviceDir,
                                                 std::string *description)
{
    if (kind == "virtual") {
        if (description)
            *description = "virtual:" + virtualDeviceDir;
        return makeVirtualTransport(virtualDeviceDir);
    }
    if (description)
        *description = "usb";
    return makeUsbTransport();
}

bool parseDfuConfigDescriptor(const std::vector<uint8_t> &config, RawDfuInterface *result)
{
    RawDfuInterface r;
    bool found = false;
    bool inDfu = false;
    size_t at = 0;
    // Each record starts with bLength and bDescriptorType, and the walk steps by bLength. A length
    // under 2 or one running past the buffer ends the walk, keeping what was decoded so far.
    while (at + 2 <= config.size()) {
        const uint8_t len = config[at];
        const uint8_t type = config[at + 1];
        if (len < 2 || at + len > config.size())
            break;
        const uint8_t *d = &config[at];
        // Interface descriptor bytes 2, 3, 5 to 7 and 8 are bInterfaceNumber, bAlternateSetting,
        // the class triple and iInterface.
        if (type == dfu::DT_INTERFACE && len >= 9) {
            inDfu = dfu::isDfuModeInterface(d[5], d[6], d[7]);
            if (inDfu) {
                // The first DFU-mode interface number found wins; alternate settings of a later
                // one with another number are skipped.
                if (!found || d[2] == r.interfaceNumber) {
                    r.interfaceNumber = d[2];
                    r.alts.emplace_back(d[3], d[8]);
                }
                found = true;
            }
        } else if (type == dfu::DT_DFU_FUNCTIONAL && len >= dfu::FUNCTIONAL_DESCRIPTOR_MIN_LENGTH
                   && (inDfu || !found)) {
            // A functional descriptor is taken inside a DFU-mode interface or before any was
            // found; a later one overwrites the fields of an earlier one.
            const dfu::FunctionalDescriptor f = dfu::decodeFunctionalDescriptor(d, len);
            r.haveFunctional = true;
            r.attributes = f.attributes;
            r.detachTimeout = f.detachTimeout;
            r.transferSize = f.transferSize;
            r.dfuVersion = f.dfuVersion;
        }
        at += len;
    }
    if (!found)
        return false;
    *result = r;
    return true;
}

std::string decodeStringDescriptor(const uint8_t *data, int length)
{
    std::string out;
    if (length < 2 || data[1] != dfu::DT_STRING)
        return out;
    // bLength caps the decoded bytes, and an odd trailing byte is dropped. For example the unit
    // 0x00E9 becomes 0xC3 0xA9.
    int n = std::min<int>(length, data[0]);
    for (int i = 2; i + 1 < n; i += 2) {
        unsigned c = unsigned(data[i]) | unsigned(data[i + 1]) << 8;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
