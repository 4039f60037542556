// A libusb-1.0 stand-in: the virtual DFU devices of the device folder presented through the
// libusb-1.0 ABI, so that an unmodified libusb program (our USB transport, or any host tool)
// drives the same device model the virtual transport uses.
//
// Built as libusb-1.0.so.0 in a folder of its own and loaded through LD_LIBRARY_PATH. It
// exports only the synchronous device-access subset of the API; a program that needs
// anything else fails at load or call time instead of quietly reaching the real library.
//
// The devices are the "*.vdev" files of KVR_VIRTUAL_DEVICE_DIR (default "virtual-devices"
// in the working directory), read at every libusb_get_device_list(). Each shows up on bus 1
// with an address of its own that it keeps while its file exists (see addressFor). Every
// control transfer and SET_INTERFACE reaches the device model, which counts them in the
// device file.
#include "devicefilehandle.h"
#include "dfudevicemodel.h"
#include "dfuprotocol.h"
#include "virtualdevicefile.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Gives a definition to the type libusb.h leaves opaque. It holds only the log level that trace
// reads.
struct libusb_context {
    int logLevel = 0;
};

// One listed device. refs starts at 1 for the list that creates it, and libusb_open adds one per
// handle. The object is deleted when the count reaches 0, so it can outlive its list.
struct libusb_device {
    std::atomic<int> refs{1};
    libusb_context *ctx = nullptr;
    // The device file that every handle of this device opens.
    std::string path;
    uint8_t bus = 1;
    uint8_t address = 0;
    // Set equal to the address, so each device's one-element port path is as distinct as its
    // address.
    uint8_t port = 0;
    // Both descriptors are built from the device state once, at listing time. Later state changes
    // show only in a new listing.
    std::vector<uint8_t> deviceDescriptor;
    std::vector<uint8_t> configDescriptor;
};

// An open device. The model answers control transfers on the file, and each entry of claims holds
// its own file handle until release or close.
struct libusb_device_handle {
    libusb_device *dev = nullptr;
    std::unique_ptr<DfuDeviceModel> model;
    // Claimed interface number -> the device file handle holding the claim.
    std::map<int, std::unique_ptr<DeviceFileHandle>> claims;
};

namespace {

// Text returned in the describe field of libusb_get_version.
const char *const STANDIN_DESCRIBE = "KVR libusb-1.0 stand-in over virtual DFU devices";

// Context used whenever a caller passes NULL. g_defaultUsers counts libusb_init/libusb_exit calls
// on it, and g_mutex guards that count and g_configs.
libusb_context g_defaultContext;
int g_defaultUsers = 0;
std::mutex g_mutex;

// Maps NULL to the default context, as libusb does.
libusb_context *contextOf(libusb_context *ctx)
{
    return ctx ? ctx : &g_defaultContext;
}

void trace(libusb_context *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Writes debug output to stderr, only when the context's level is LIBUSB_LOG_LEVEL_DEBUG or
// higher. The level comes from LIBUSB_DEBUG at init, from libusb_set_option, or from
// libusb_set_debug.
void trace(libusb_context *ctx, const char *format, ...)
{
    if (contextOf(ctx)->logLevel < LIBUSB_LOG_LEVEL_DEBUG)
        return;
    va_list args;
    va_start(args, format);
    std::fputs("libusb-standin: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

std::string deviceFolder()
{
    // An unset or empty variable falls back to a relative folder name, so the result then depends
    // on the working directory.
    const char *dir = std::getenv("KVR_VIRTUAL_DEVICE_DIR");
    return (dir && *dir) ? dir : "virtual-devices";
}

// Address of a device file: stable while the file stays (across listings, processes and
// plugging in and out), new when a device file is created anew, as a fresh enumeration would
// give. Derived from the name and the file's birth time (its inode where the file system
// keeps no birth time), 1..127, moved along on a clash with a device listed before.
uint8_t addressFor(const std::string &path, const std::string &name, const std::set<uint8_t> &taken)
{
    // Each byte is xored into h and then h is multiplied by a fixed constant. The name's bytes go
    // in first, then the stamp's 8 bytes, lowest first. When no stamp can be read, only the name
    // counts.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8)
            h = (h ^ (v & 0xFF)) * 1099511628211ull;
    };
    for (unsigned char c : name)
        mix(c);
    uint64_t stamp = 0;
    if (DeviceFileHandle::creationStamp(path, &stamp))
        mix(stamp);
    // h % 127 is 0..126, so the address is 1..127 and never 0. On a clash the address steps up by
    // one, wrapping 127 to 1. Example: with 5 and 6 taken, a hash giving 5 ends at 7.
    uint8_t a = uint8_t(1 + h % 127);
    for (int i = 0; i < 127 && taken.count(a); ++i)
        a = uint8_t(a % 127 + 1);
    return a;
}

// Reads a little-endian 16-bit field, the byte order of every multi-byte USB descriptor field.
uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A parsed configuration descriptor and the storage behind its pointers.
struct ConfigHolder {
    // config is what callers receive. Its pointers lead into the vectors below and its extra
    // pointers into raw, so the holder must stay alive and unchanged until the descriptor is
    // freed.
    libusb_config_descriptor config{};
    std::vector<uint8_t> raw;
    std::vector<libusb_interface> interfaces;
    std::vector<std::vector<libusb_interface_descriptor>> alts;
    std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpoints;
};

// Descriptors handed out and not yet freed, keyed by the pointer the caller got.
// libusb_free_config_descriptor erases the entry, which destroys the holder.
std::map<const libusb_config_descriptor *, std::unique_ptr<ConfigHolder>> g_configs;

// Splits a raw configuration descriptor the way libusb does: class-specific descriptors go
// to the extra bytes of whatever came before them (configuration, alternate setting or
// endpoint).
std::unique_ptr<ConfigHolder> parseConfig(const std::vector<uint8_t> &raw)
{
    // Requires at least the 9 bytes of a configuration descriptor, with the configuration type and
    // a bLength of 9 or more. Otherwise no holder is returned.
    if (raw.size() < 9 || raw[1] != LIBUSB_DT_CONFIG || raw[0] < 9)
        return nullptr;
    auto h = std::make_unique<ConfigHolder>();
    h->raw = raw;
    const uint8_t *b = h->raw.data();
    // wTotalLength is used only up to the bytes actually present.
    const size_t total = std::min<size_t>(le16(b + 2), h->raw.size());

    // First pass: where each descriptor starts, and which interface/alt/endpoint it belongs to.
    struct Piece {
        size_t at;
        uint8_t len;
        uint8_t type;
    };
    std::vector<Piece> pieces;
    // Walks descriptor by descriptor, starting just past the configuration descriptor's own
    // bLength. A length under 2, or one that runs past the end, stops the walk, and the rest is
    // dropped.
    for (size_t at = b[0]; at + 2 <= total;) {
        const uint8_t len = b[at];
        if (len < 2 || at + len > total)
            break;
        pieces.push_back({at, len, b[at + 1]});
        at += len;
    }

    // An interface number seen before means a further alternate setting of that interface.
    // Interfaces are therefore indexed by order of first appearance, not by their number.
    std::vector<int> interfaceNumbers; // order of first appearance
    h->alts.clear();
    // Extra ranges: owner kind (0 config, 1 alt, 2 endpoint) and indices.
    struct Range {
        size_t begin = 0, end = 0;
    };
    // altExtra and epExtra are indexed like alts and endpoints: [interface][alt] and
    // [interface][alt][endpoint].
    Range configExtra;
    std::vector<std::vector<Range>> altExtra;
    std::vector<std::vector<std::vector<Range>>> epExtra;
    // -1 means no owner yet. Every interface descriptor resets curEp, so a class descriptor right
    // after an interface belongs to that alternate setting, not to the previous endpoint.
    int curIf = -1, curAlt = -1, curEp = -1;
    // The first piece sets the start and later pieces move the end. An owner's extra therefore
    // covers the run of descriptors that follow it.
    auto extend = [](Range &r, size_t at, size_t len) {
        if (r.begin == r.end)
            r.begin = at;
        r.end = at + len;
    };
    for (const Piece &p : pieces) {
        // Interface descriptors shorter than 9 bytes, and endpoints shorter than 7, are not parsed
        // as such. They fall through and become extra bytes of the current owner.
        if (p.type == LIBUSB_DT_INTERFACE && p.len >= 9) {
            const uint8_t *d = b + p.at;
            auto it = std::find(interfaceNumbers.begin(), interfaceNumbers.end(), int(d[2]));
            if (it == interfaceNumbers.end()) {
                interfaceNumbers.push_back(d[2]);
                h->alts.emplace_back();
                altExtra.emplace_back();
                h->endpoints.emplace_back();
                epExtra.emplace_back();
                curIf = int(interfaceNumbers.size()) - 1;
            } else {
                curIf = int(it - interfaceNumbers.begin());
            }
            libusb_interface_descriptor alt{};
            alt.bLength = d[0];
            alt.bDescriptorType = d[1];
            alt.bInterfaceNumber = d[2];
            alt.bAlternateSetting = d[3];
            alt.bNumEndpoints = d[4];
            alt.bInterfaceClass = d[5];
            alt.bInterfaceSubClass = d[6];
            alt.bInterfaceProtocol = d[7];
            alt.iInterface = d[8];
            h->alts[curIf].push_back(alt);
            altExtra[curIf].emplace_back();
            h->endpoints[curIf].emplace_back();
            epExtra[curIf].emplace_back();
            curAlt = int(h->alts[curIf].size()) - 1;
            curEp = -1;
        } else if (p.type == LIBUSB_DT_ENDPOINT && p.len >= 7 && curIf >= 0) {
            const uint8_t *d = b + p.at;
            libusb_endpoint_descriptor ep{};
            ep.bLength = d[0];
            ep.bDescriptorType = d[1];
            ep.bEndpointAddress = d[2];
            ep.bmAttributes = d[3];
            ep.wMaxPacketSize = le16(d + 4);
            ep.bInterval = d[6];
            // bRefresh and bSynchAddress exist only in the 9-byte audio form of the endpoint
            // descriptor; shorter endpoints leave them 0.
            if (p.len >= 9) {
                ep.bRefresh = d[7];
                ep.bSynchAddress = d[8];
            }
            h->endpoints[curIf][curAlt].push_back(ep);
            epExtra[curIf][curAlt].emplace_back();
            curEp = int(h->endpoints[curIf][curAlt].size()) - 1;
        } else if (curIf < 0) {
            extend(configExtra, p.at, p.len);
        } else if (curEp >= 0) {
            extend(epExtra[curIf][curAlt][curEp], p.at, p.len);
        } else {
            extend(altExtra[curIf][curAlt], p.at, p.len);
        }
    }

    // Second pass: pointers, now that no vector grows any more.
    for (size_t i = 0; i < h->alts.size(); ++i) {
        for (size_t a = 0; a < h->alts[i].size(); ++a) {
            libusb_interface_descriptor &alt = h->alts[i][a];
            auto &eps = h->endpoints[i][a];
            for (size_t e = 0; e < eps.size(); ++e) {
                const Range &r = epExtra[i][a][e];
                eps[e].extra = r.end > r.begin ? b + r.begin : nullptr;
                eps[e].extra_length = int(r.end - r.begin);
            }
            alt.endpoint = eps.empty() ? nullptr : eps.data();
            // bNumEndpoints is overwritten with the count actually parsed, so it always matches
            // the endpoint array, even when the descriptor claimed a different number.
            alt.bNumEndpoints = uint8_t(eps.size());
            const Range &r = altExtra[i][a];
            alt.extra = r.end > r.begin ? b + r.begin : nullptr;
            alt.extra_length = int(r.end - r.begin);
        }
        libusb_interface itf{};
        itf.altsetting = h->alts[i].data();
        itf.num_altsetting = int(h->alts[i].size());
        // interfaces still grows in this loop, which is why c.interface is taken only after it.
        h->interfaces.push_back(itf);
    }
    libusb_config_descriptor &c = h->config;
    c.bLength = b[0];
    c.bDescriptorType = b[1];
    c.wTotalLength = le16(b + 2);
    // Counts the distinct interface numbers found, not byte 4 of the raw descriptor.
    c.bNumInterfaces = uint8_t(h->interfaces.size());
    c.bConfigurationValue = b[5];
    c.iConfiguration = b[6];
    c.bmAttributes = b[7];
    c.MaxPower = b[8];
    c.interface = h->interfaces.empty() ? nullptr : h->interfaces.data();
    c.extra = configExtra.end > configExtra.begin ? b + configExtra.begin : nullptr;
    c.extra_length = int(configExtra.end - configExtra.begin);
    return h;
}

// Parses the device's stored configuration descriptor afresh on every call, so each caller gets
// its own copy, and registers it for libusb_free_config_descriptor. A descriptor that does not
// parse gives LIBUSB_ERROR_IO.
int handOutConfig(libusb_device *dev, libusb_config_descriptor **config)
{
    if (!dev || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::unique_ptr<ConfigHolder> h = parseConfig(dev->configDescriptor);
    if (!h)
        return LIBUSB_ERROR_IO;
    *config = &h->config;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_configs[&h->config] = std::move(h);
    return LIBUSB_SUCCESS;
}

// Looks through the raw descriptors for an interface descriptor with this bInterfaceNumber, in any
// alternate setting. The scan stops when fewer than 9 bytes remain or a length byte is under 2.
bool interfaceExists(libusb_device *dev, int number)
{
    const std::vector<uint8_t> &raw = dev->configDescriptor;
    for (size_t at = raw.empty() ? 0 : raw[0]; at + 9 <= raw.size() && raw[at] >= 2; at += raw[at]) {
        if (raw[at + 1] == LIBUSB_DT_INTERFACE && raw[at + 2] == number)
            return true;
    }
    return false;
}

} // namespace

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    // With a pointer, a new context is allocated; with NULL, the default context's user count goes
    // up. Either way, a non-empty LIBUSB_DEBUG sets the log level through atoi.
    if (ctx) {
        *ctx = new libusb_context;
    } else {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_defaultUsers;
    }
    const char *debug = std::getenv("LIBUSB_DEBUG");
    if (debug && *debug)
        contextOf(ctx ? *ctx : nullptr)->logLevel = std::atoi(debug);
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    // Contexts made by libusb_init are deleted. The default one is static, so exit only lowers its
    // user count, never below 0.
    if (ctx && ctx != &g_defaultContext) {
        delete ctx;
        return;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_defaultUsers > 0)
        --g_defaultUsers;
}

int LIBUSB_CALL libusb_set_option(libusb_context *ctx, enum libusb_option option, ...)
{
    va_list args;
    va_start(args, option);
    int result = LIBUSB_SUCCESS;
    // Only the log level is stored, after a range check. LIBUSB_OPTION_NO_DEVICE_DISCOVERY is
    // accepted and has no effect. Any other option gives LIBUSB_ERROR_NOT_SUPPORTED without
    // reading further arguments.
    switch (option) {
    case LIBUSB_OPTION_LOG_LEVEL: {
        const int level = va_arg(args, int);
        if (level < LIBUSB_LOG_LEVEL_NONE || level > LIBUSB_LOG_LEVEL_DEBUG)
            result = LIBUSB_ERROR_INVALID_PARAM;
        else
            contextOf(ctx)->logLevel = level;
        break;
    }
    case LIBUSB_OPTION_NO_DEVICE_DISCOVERY:
        break;
    default:
        result = LIBUSB_ERROR_NOT_SUPPORTED;
        break;
    }
    va_end(args);
    return result;
}

void LIBUSB_CALL libusb_set_debug(libusb_context *ctx, int level)
{
    // Stores the level without the range check libusb_set_option applies.
    contextOf(ctx)->logLevel = level;
}

const struct libusb_version *LIBUSB_CALL libusb_get_version(void)
{
    // A static object, so the returned pointer stays valid for the life of the program.
    static const libusb_version version = {1, 0, 26, 0, "", STANDIN_DESCRIBE};
    return &version;
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    // Only the capability query itself is reported; any other capability answers 0.
    return capability == LIBUSB_CAP_HAS_CAPABILITY;
}

const char *LIBUSB_CALL libusb_error_name(int errcode)
{
    // Codes not listed give "**UNKNOWN**".
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

const char *LIBUSB_CALL libusb_strerror(int errcode)
{
    // LIBUSB_ERROR_OTHER and unknown codes share the default text.
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform";
    default:
        return "Other error";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
    // Rebuilds the list from the folder on every call. It takes each file whose name ends in
    // VirtualDeviceFile::SUFFIX and is longer than the suffix, if its state reads and it is in DFU
    // mode. A missing folder gives an empty list, not an error.
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    const std::string dir = deviceFolder();
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        const std::string suffix = VirtualDeviceFile::SUFFIX;
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    // Sorting fixes the order in which addressFor resolves clashes, so the same folder contents
    // give the same addresses whatever order readdir returns.
    std::sort(names.begin(), names.end());
    std::vector<libusb_device *> found;
    std::set<uint8_t> taken;
    for (const std::string &n : names) {
        VirtualDeviceState st;
        if (!DfuDeviceModel(dir + "/" + n).readState(&st) || !st.dfuMode)
            continue; // unreadable, or running its application: not a DFU device
        // Each call creates new device objects, even for a file listed before, so two listings
        // never share a device object.
        auto *dev = new libusb_device;
        dev->ctx = ctx;
        dev->path = dir + "/" + n;
        dev->address = addressFor(dev->path, n, taken);
        dev->port = dev->address;
        taken.insert(dev->address);
        dev->deviceDescriptor = DfuDeviceModel::deviceDescriptor(st);
        dev->configDescriptor = DfuDeviceModel::configDescriptor(st);
        found.push_back(dev);
        trace(ctx, "device %s on bus %u address %u", dev->path.c_str(), dev->bus, dev->address);
    }
    // One slot more than found, zeroed by calloc, so the list ends in NULL as
    // libusb_free_device_list expects.
    auto **out = static_cast<libusb_device **>(std::calloc(found.size() + 1, sizeof(libusb_device *)));
    // On allocation failure the devices already made are deleted, since no list carries them to
    // the caller.
    if (!out) {
        for (libusb_device *d : found)
            delete d;
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(found.begin(), found.end(), out);
    *list = out;
    // The count excludes the terminating NULL.
    return ssize_t(found.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    // With unref_devices, the list's reference on each device is dropped; without it, the caller
    // keeps those references. std::free matches the calloc in libusb_get_device_list.
    if (unref_devices) {
        for (libusb_device **d = list; *d; ++d)
            libusb_unref_device(*d);
    }
    std::free(list);
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    if (dev)
        ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    // The device is deleted at its last unref. A handle's reference keeps it alive after its list
    // is freed.
    if (dev && --dev->refs == 0)
        delete dev;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
    // Copies the 18-byte standard device descriptor field by field, reading multi-byte fields as
    // little-endian.
    if (!dev || !desc || dev->deviceDescriptor.size() < 18)
        return LIBUSB_ERROR_INVALID_PARAM;
    const uint8_t *d = dev->deviceDescriptor.data();
    desc->bLength = d[0];
    desc->bDescriptorType = d[1];
    desc->bcdUSB = le16(d + 2);
    desc->bDeviceClass = d[4];
    desc->bDeviceSubClass = d[5];
    desc->bDeviceProtocol = d[6];
    desc->bMaxPacketSize0 = d[7];
    desc->idVendor = le16(d + 8);
    desc->idProduct = le16(d + 10);
    desc->bcdDevice = le16(d + 12);
    desc->iManufacturer = d[14];
    desc->iProduct = d[15];
    desc->iSerialNumber = d[16];
    desc->bNumConfigurations = d[17];
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *dev, uint8_t config_index,
                                             struct libusb_config_descriptor **config)
{
    // Only configuration index 0 exists.
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return handOutConfig(dev, config);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *dev, struct libusb_config_descriptor **config)
{
    // Same result as index 0, because every device has a single configuration.
    return handOutConfig(dev, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device *dev, uint8_t bConfigurationValue,
                                                      struct libusb_config_descriptor **config)
{
    // Compares the requested value with byte 5 of the raw descriptor, its bConfigurationValue.
    if (!dev || dev->configDescriptor.size() < 9 || dev->configDescriptor[5] != bConfigurationValue)
        return LIBUSB_ERROR_NOT_FOUND;
    return handOutConfig(dev, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    // Freeing a pointer that was never handed out, or freeing one twice, finds no entry and does
    // nothing.
    if (!config)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_configs.erase(config);
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    return dev ? dev->bus : 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    return dev ? dev->address : 0;
}

uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device *dev)
{
    return dev ? dev->port : 0;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers, int port_numbers_len)
{
    // Fills one element and returns a path length of 1.
    if (!dev || !port_numbers || port_numbers_len <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    port_numbers[0] = dev->port; // every virtual device sits on a root port
    return 1;
}

libusb_device *LIBUSB_CALL libusb_get_parent(libusb_device *)
{
    // Virtual devices hang off no hub, so there is no parent.
    return nullptr;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device *)
{
    // Every virtual device reports full speed.
    return LIBUSB_SPEED_FULL;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    if (!dev || !dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Each handle opens its own model on the device file. A nonzero result from the model's open
    // is returned to the caller as the error code.
    auto model = std::make_unique<DfuDeviceModel>(dev->path);
    const int r = model->open();
    trace(dev->ctx, "open %s: %d", dev->path.c_str(), r);
    if (r != 0)
        return r;
    auto *h = new libusb_device_handle;
    // The handle holds its own reference, so the device stays valid after libusb_free_device_list
    // drops the list's references.
    h->dev = libusb_ref_device(dev);
    h->model = std::move(model);
    *dev_handle = h;
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    if (!dev_handle)
        return;
    // Claims are dropped before the model closes, and the device reference goes last, since
    // dropping it may delete the device.
    dev_handle->claims.clear();
    dev_handle->model->close();
    libusb_unref_device(dev_handle->dev);
    delete dev_handle;
}

libusb_device *LIBUSB_CALL libusb_get_device(libusb_device_handle *dev_handle)
{
    return dev_handle ? dev_handle->dev : nullptr;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *dev_handle, int *config)
{
    if (!dev_handle || !config)
        return LIBUSB_ERROR_INVALID_PARAM;
    uint8_t value = 0;
    // Sends GET_CONFIGURATION to the model as a one-byte IN request. A negative result is passed
    // back; otherwise the byte read is the configuration.
    const int r =
        dev_handle->model->controlTransfer(LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_CONFIGURATION, 0, 0, &value, 1);
    if (r < 0)
        return r;
    *config = value;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *dev_handle, int configuration)
{
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Refused while this handle holds any claim. A negative value is sent as 0, and a stall from
    // the model becomes LIBUSB_ERROR_NOT_FOUND.
    if (!dev_handle->claims.empty())
        return LIBUSB_ERROR_BUSY;
    const int r = dev_handle->model->controlTransfer(LIBUSB_ENDPOINT_OUT, LIBUSB_REQUEST_SET_CONFIGURATION,
                                                     uint16_t(configuration < 0 ? 0 : configuration), 0, nullptr, 0);
    return r == LIBUSB_ERROR_PIPE ? LIBUSB_ERROR_NOT_FOUND : (r < 0 ? r : LIBUSB_SUCCESS);
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    if (!dev_handle || interface_number < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Checks in this order: model open (else NO_DEVICE), interface present in the configuration
    // (else NOT_FOUND), and already claimed by this handle, which succeeds again without a second
    // claim.
    if (!dev_handle->model->isOpen())
        return LIBUSB_ERROR_NO_DEVICE;
    if (!interfaceExists(dev_handle->dev, interface_number))
        return LIBUSB_ERROR_NOT_FOUND;
    if (dev_handle->claims.count(interface_number))
        return LIBUSB_SUCCESS;
    // One program at a time, as the operating system grants interfaces: a claim of the
    // interface's slot of the device file (independent of the model's own lock).
    auto claim = std::make_unique<DeviceFileHandle>();
    // Failing to open the file for the claim gives LIBUSB_ERROR_NO_DEVICE; failing to claim the
    // slot gives LIBUSB_ERROR_BUSY.
    if (!claim->open(dev_handle->dev->path, DeviceFileHandle::Mode::ReadWrite, nullptr))
        return LIBUSB_ERROR_NO_DEVICE;
    if (!claim->tryClaim(interface_number))
        return LIBUSB_ERROR_BUSY;
    // The map owns the claim handle, so the claim lasts until release or close.
    dev_handle->claims[interface_number] = std::move(claim);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    auto it = dev_handle->claims.find(interface_number);
    if (it == dev_handle->claims.end())
        return LIBUSB_ERROR_NOT_FOUND;
    // Erasing destroys the claim's file handle. The result of resetting the alternate setting is
    // not checked, so release succeeds whatever the model answers.
    dev_handle->claims.erase(it);
    // Releasing an interface puts it back to its first alternate setting.
    if (dev_handle->model->isOpen())
        dev_handle->model->setAltSetting(interface_number, 0);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle *dev_handle, int interface_number,
                                                 int alternate_setting)
{
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Only an interface claimed through this handle takes an alternate setting.
    if (!dev_handle->claims.count(interface_number))
        return LIBUSB_ERROR_NOT_FOUND;
    const int r = dev_handle->model->setAltSetting(interface_number, alternate_setting);
    if (r == LIBUSB_ERROR_PIPE)
        return LIBUSB_ERROR_NOT_FOUND; // no such alternate setting
    return r < 0 ? r : LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle *dev_handle, unsigned char)
{
    // Returns NOT_FOUND for every endpoint of a valid handle.
    return dev_handle ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_INVALID_PARAM; // no endpoints but ep0
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle *dev_handle)
{
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    DfuDeviceModel &model = *dev_handle->model;
    if (!model.isOpen())
        return LIBUSB_ERROR_NOT_FOUND; // left DFU mode or unplugged: it re-enumerates as something else
    // A bus reset brings the boot loader back to dfuIDLE on its first alternate setting.
    const bool ok = VirtualDeviceFile::editStateIf(
        dev_handle->dev->path,
        [](VirtualDeviceState &st) {
            // editStateIf writes only when this returns true. A device that has left DFU mode is
            // left unchanged, and the reset reports NOT_FOUND. The pending leave, status and busy
            // time are cleared too, so nothing queued before the reset acts after it. Claims are
            // kept.
            if (!st.dfuMode)
                return false;
            st.state = dfu::dfuIDLE;
            st.status = dfu::OK;
            st.alt = 0;
            st.pendingLeave = false;
            st.pendingStatus = dfu::OK;
            st.pendingBusyMs = 0;
            return true;
        },
        nullptr);
    return ok ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *dev_handle, int)
{
    // No kernel driver is bound to a virtual device. Active reports 0, detach reports NOT_FOUND,
    // and auto-detach is accepted and does nothing.
    return dev_handle ? 0 : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *dev_handle, int)
{
    return dev_handle ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int)
{
    return dev_handle ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type, uint8_t bRequest,
                                        uint16_t wValue, uint16_t wIndex, unsigned char *data, uint16_t wLength,
                                        unsigned int timeout)
{
    (void)timeout; // the model answers at once, or after the busy time the device announced
    if (!dev_handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Fault for tests: while KVR_STANDIN_FAIL_STRINGS=1, string descriptors (other than the
    // language list) stall, as on a device that is still starting up.
    if (request_type == LIBUSB_ENDPOINT_IN && bRequest == LIBUSB_REQUEST_GET_DESCRIPTOR
        && (wValue >> 8) == LIBUSB_DT_STRING && (wValue & 0xFF) != 0) {
        // wValue holds the descriptor type in its high byte and the index in its low byte. Index
        // 0, the language list, still answers, so callers can read the language ID. The variable
        // is read on every such request, so a test can switch it while the program runs.
        const char *fail = std::getenv("KVR_STANDIN_FAIL_STRINGS");
        if (fail && std::strcmp(fail, "1") == 0)
            return LIBUSB_ERROR_PIPE;
    }
    // The model's result is returned unchanged: the number of bytes transferred, or a negative
    // libusb error.
    const int r = dev_handle->model->controlTransfer(request_type, bRequest, wValue, wIndex, data, wLength);
    trace(dev_handle->dev->ctx, "control %02x %02x %04x %04x len %u -> %d", request_type, bRequest, wValue, wIndex,
          wLength, r);
    return r;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *dev_handle, uint8_t desc_index,
                                                   unsigned char *data, int length)
{
    // Index 0 is the language list, not a string, so it is refused.
    if (!dev_handle || !data || length <= 0 || desc_index == 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    unsigned char buf[255];
    // The first request reads string descriptor 0, whose bytes 2 and 3 hold the first language ID.
    // A reply under 4 bytes carries no language, so it fails with LIBUSB_ERROR_IO.
    int r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    uint16_t(LIBUSB_DT_STRING << 8), 0, buf, sizeof buf, 1000);
    if (r < 0)
        return r;
    if (r < 4)
        return LIBUSB_ERROR_IO;
    const uint16_t lang = le16(buf + 2);
    r = libusb_control_transfer(dev_handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                uint16_t(LIBUSB_DT_STRING << 8 | desc_index), lang, buf, sizeof buf, 1000);
    if (r < 0)
        return r;
    // The reply must be a string descriptor whose bLength fits within the bytes received.
    if (r < 2 || buf[1] != LIBUSB_DT_STRING || buf[0] > r)
        return LIBUSB_ERROR_IO;
    int n = 0;
    // Each UTF-16LE character becomes one byte: ASCII is kept and anything else becomes '?'. One
    // byte is left for the terminating NUL. Example: the reply 08 03 41 00 42 00 E9 00 gives "AB?"
    // and returns 3; with length 3 it gives "AB" and returns 2.
    for (int i = 2; i + 1 < buf[0] && n < length - 1; i += 2)
        data[n++] = (buf[i + 1] || buf[i] & 0x80) ? '?' : buf[i];
    data[n] = 0;
    // The returned count excludes the NUL.
    return n;
}

} // extern "C"
