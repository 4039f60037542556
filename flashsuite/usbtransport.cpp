// Real devices through libusb-1.0 (Linux: usbfs with the udev rule in udev/; Windows: the
// WinUSB driver bound to the boot loader's DFU interface).
#include "dfuprotocol.h"
#include "dfutransport.h"
#include "flashsuitelog.h"

#include <libusb.h>

#include <map>
#include <set>

namespace {

// Timeout for every control transfer made here, the string reads of scan as well as the
// connection's requests.
constexpr unsigned CONTROL_TIMEOUT_MS = 5000;

// Joins libusb's name for an error code with dfu::transferErrorName's text for the same code.
std::string errorText(int r)
{
    return std::string(libusb_error_name(r)) + " (" + dfu::transferErrorName(r) + ")";
}

// Reads string descriptor index (none when 0); false when the device did not answer with one.
bool readString(libusb_device_handle *h, uint8_t index, uint16_t langId, std::string *out)
{
    if (index == 0)
        return true;
    uint8_t buf[255];
    int r = libusb_control_transfer(h, dfu::REQ_STANDARD_IN, dfu::GET_DESCRIPTOR, uint16_t(dfu::DT_STRING << 8 | index),
                                    langId, buf, sizeof buf, CONTROL_TIMEOUT_MS);
    // Fewer than two bytes, or a descriptor of another type, count as no answer, and *out is left
    // unchanged.
    if (r < 2 || buf[1] != dfu::DT_STRING)
        return false;
    *out = decodeStringDescriptor(buf, r);
    return true;
}

// One opened, claimed DFU interface. It owns the handle from UsbTransport::open and on destruction
// releases the interface before closing the handle.
class UsbConnection : public DfuConnection
{
public:
    UsbConnection(libusb_device_handle *h, int iface)
        : mHandle(h)
        , mIface(iface)
    {}
    ~UsbConnection() override
    {
        libusb_release_interface(mHandle, mIface);
        libusb_close(mHandle);
    }
    // Returns what libusb returns: the byte count on success or a negative libusb error code.
    int control(uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length) override
    {
        return libusb_control_transfer(mHandle, rt, req, value, index, data, length, CONTROL_TIMEOUT_MS);
    }
    int setAltSetting(int iface, int alt) override { return libusb_set_interface_alt_setting(mHandle, iface, alt); }

private:
    libusb_device_handle *mHandle;
    int mIface;
};

// Lists and opens devices through one libusb context, created on first need and freed with the
// transport.
class UsbTransport : public DfuTransport
{
public:
    ~UsbTransport() override
    {
        if (mCtx)
            libusb_exit(mCtx);
    }
    std::string name() const override { return "usb"; }

    // A failed libusb_init is retried on each later call, but its warning is logged only once.
    bool init()
    {
        if (mCtx)
            return true;
        int r = libusb_init(&mCtx);
        if (r != 0) {
            mCtx = nullptr;
            if (!mInitLogged)
                fsWarning("USB: libusb-1.0 cannot be initialised: %s", errorText(r).c_str());
            mInitLogged = true;
            return false;
        }
        return true;
    }

    // Each device with the wanted IDs and a DFU-mode interface yields one description, keyed by
    // bus and address. A description cached from an earlier complete read is returned without
    // opening the device again.
    std::vector<DfuDeviceDescription> scan(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<DfuDeviceDescription> result;
        if (!init())
            return result;
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(mCtx, &list);
        if (n < 0) {
            fsWarning("USB: cannot list devices: %s", errorText(int(n)).c_str());
            return result;
        }
        std::map<std::string, DfuDeviceDescription> seen;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device *dev = list[i];
            libusb_device_descriptor dd;
            if (libusb_get_device_descriptor(dev, &dd) != 0 || dd.idVendor != vendorId || dd.idProduct != productId)
                continue;
            DfuDeviceDescription d;
            d.bus = libusb_get_bus_number(dev);
            d.address = libusb_get_device_address(dev);
            d.key = std::to_string(d.bus) + "-" + std::to_string(d.address);
            d.vendorId = dd.idVendor;
            d.productId = dd.idProduct;
            d.bcdDevice = dd.bcdDevice;
            std::vector<std::pair<int, uint8_t>> altStrings;
            // Devices whose first configuration has no DFU-mode alternate setting are left out of
            // the result.
            if (!describeConfig(dev, &d, &altStrings))
                continue;
            auto cached = mCache.find(d.key);
            if (cached != mCache.end()) {
                seen[d.key] = cached->second;
                result.push_back(cached->second);
                continue;
            }
            libusb_device_handle *h = nullptr;
            int r = libusb_open(dev, &h);
            // A device that cannot be opened is still listed, marked inaccessible. It is not
            // cached, so the next scan tries to open it again; its failure is logged once while it
            // stays present.
            if (r != 0) {
                d.accessible = false;
                d.accessError = errorText(r);
                if (!mReported.count(d.key)) {
                    mReported.insert(d.key);
                    reportOpenFailure(d, r);
                }
                result.push_back(d);
                continue;
            }
            uint8_t langs[8];
            uint16_t lang = 0x0409;
            // String descriptor 0 lists the language IDs, and its bytes 2 and 3 hold the first
            // one, little-endian. With fewer than four bytes, 0x0409 is used.
            int lr = libusb_control_transfer(h, dfu::REQ_STANDARD_IN, dfu::GET_DESCRIPTOR, dfu::DT_STRING << 8, 0,
                                             langs, sizeof langs, CONTROL_TIMEOUT_MS);
            if (lr >= 4)
                lang = uint16_t(langs[2] | langs[3] << 8);
            bool complete = readString(h, dd.iProduct, lang, &d.product);
            // Each read comes before && complete, so every string is tried even after one has
            // failed.
            complete = readString(h, dd.iSerialNumber, lang, &d.serial) && complete;
            for (size_t k = 0; k < d.alts.size() && k < altStrings.size(); ++k)
                complete = readString(h, altStrings[k].second, lang, &d.alts[k].name) && complete;
            libusb_close(h);
            // A description with a failed read is not kept: the next scan reads it again.
            if (complete)
                seen[d.key] = d;
            else
                fsDebug("USB: %s: a string descriptor could not be read; read again on the next scan", d.key.c_str());
            result.push_back(d);
        }
        libusb_free_device_list(list, 1);
        // Replacing the cache drops devices not seen in this scan.
        mCache = seen;
        // Forget the reports of devices that went away, so a new appearance is reported again.
        for (auto it = mReported.begin(); it != mReported.end();) {
            bool present = false;
            for (const auto &d : result)
                present = present || d.key == *it;
            it = present ? std::next(it) : mReported.erase(it);
        }
        return result;
    }

    // Looks the device up again by bus and address, since a description holds no libusb pointer.
    // When nothing matches, r keeps LIBUSB_ERROR_NO_DEVICE and that is the error reported.
    std::unique_ptr<DfuConnection> open(const DfuDeviceDescription &device, std::string *error) override
    {
        if (!init()) {
            *error = "libusb-1.0 cannot be initialised";
            return nullptr;
        }
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(mCtx, &list);
        if (n < 0) {
            *error = "cannot list USB devices: " + errorText(int(n));
            return nullptr;
        }
        libusb_device_handle *h = nullptr;
        int r = LIBUSB_ERROR_NO_DEVICE;
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_bus_number(list[i]) == device.bus && libusb_get_device_address(list[i]) == device.address) {
                r = libusb_open(list[i], &h);
                if (r != 0)
                    reportOpenFailure(device, r);
                break;
            }
        }
        libusb_free_device_list(list, 1);
        if (r != 0) {
            *error = "cannot open USB device " + device.key + ": " + errorText(r);
            return nullptr;
        }
        // On a failed claim the handle is closed here; on success it passes to the UsbConnection.
        r = libusb_claim_interface(h, device.interfaceNumber);
        if (r != 0) {
            *error = "cannot claim the DFU interface of USB device " + device.key + ": " + errorText(r)
                     + (r == LIBUSB_ERROR_BUSY ? " - another program is using the device" : "");
            libusb_close(h);
            return nullptr;
        }
        return std::make_unique<UsbConnection>(h, device.interfaceNumber);
    }

private:
    // Reads configuration 0 and fills the DFU fields of d: the interface number and one alts entry
    // per DFU-mode alternate setting, paired in altStrings with its string index. Returns false
    // when the descriptor cannot be read or has no such setting.
    static bool describeConfig(libusb_device *dev, DfuDeviceDescription *d,
                               std::vector<std::pair<int, uint8_t>> *altStrings)
    {
        libusb_config_descriptor *cfg = nullptr;
        if (libusb_get_config_descriptor(dev, 0, &cfg) != 0 || !cfg)
            return false;
        bool found = false;
        // The functional descriptor sits in the extra bytes of the configuration, of an
        // interface or (most often) of one of the DFU alternate settings.
        auto scanExtra = [&](const unsigned char *extra, int len) {
            std::vector<uint8_t> bytes(extra, extra + len);
            // Walks the descriptors by their length bytes. A length below 2 ends the walk, so a
            // zero length cannot loop forever, and a functional descriptor reaching past the bytes
            // is skipped. A later functional descriptor overwrites the fields set by an earlier
            // one.
            for (size_t at = 0; at + 2 <= bytes.size() && bytes[at] >= 2; at += bytes[at]) {
                if (bytes[at + 1] == dfu::DT_DFU_FUNCTIONAL && bytes[at] >= dfu::FUNCTIONAL_DESCRIPTOR_MIN_LENGTH
                    && at + bytes[at] <= bytes.size()) {
                    const dfu::FunctionalDescriptor f = dfu::decodeFunctionalDescriptor(&bytes[at], bytes[at]);
                    d->attributes = f.attributes;
                    d->detachTimeout = f.detachTimeout;
                    d->transferSize = f.transferSize;
                    d->dfuVersion = f.dfuVersion;
                }
            }
        };
        if (cfg->extra_length > 0)
            scanExtra(cfg->extra, cfg->extra_length);
        // found stops the search after the first interface that has DFU-mode settings; all of that
        // interface's matching alternate settings are taken.
        for (int i = 0; i < cfg->bNumInterfaces && !found; ++i) {
            const libusb_interface &itf = cfg->interface[i];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor &alt = itf.altsetting[a];
                if (!dfu::isDfuModeInterface(alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol))
                    continue;
                found = true;
                d->interfaceNumber = alt.bInterfaceNumber;
                d->alts.push_back({alt.bAlternateSetting, std::string()});
                altStrings->emplace_back(alt.bAlternateSetting, alt.iInterface);
                if (alt.extra_length > 0)
                    scanExtra(alt.extra, alt.extra_length);
            }
        }
        libusb_free_config_descriptor(cfg);
        return found;
    }

    // Chooses the hint by error code: access denied points at permissions, not-supported at the
    // lack of a driver libusb can use.
    static void reportOpenFailure(const DfuDeviceDescription &d, int r)
    {
        if (r == LIBUSB_ERROR_ACCESS)
            fsWarning("USB: DFU device %04x:%04x on bus %d address %d is present but cannot be opened: %s. "
                      "The user lacks permission on the device node - on Linux install the udev rule "
                      "50-kvr-dfu.rules and replug the device; on Windows bind the WinUSB driver to it.",
                      d.vendorId, d.productId, d.bus, d.address, errorText(r).c_str());
        else if (r == LIBUSB_ERROR_NOT_SUPPORTED)
            fsWarning("USB: DFU device %04x:%04x on bus %d address %d cannot be opened: %s. "
                      "No driver libusb can use is bound to it (on Windows: install WinUSB for it).",
                      d.vendorId, d.productId, d.bus, d.address, errorText(r).c_str());
        else
            fsWarning("USB: DFU device %04x:%04x on bus %d address %d cannot be opened: %s", d.vendorId, d.productId,
                      d.bus, d.address, errorText(r).c_str());
    }

    libusb_context *mCtx = nullptr;
    bool mInitLogged = false;
    // Complete descriptions from the last scan, by key.
    std::map<std::string, DfuDeviceDescription> mCache;
    // Keys whose open failure has already been logged.
    std::set<std::string> mReported;
};

} // namespace

// Creates a fresh transport; its libusb context is made on the first scan or open.
std::unique_ptr<DfuTransport> makeUsbTransport()
{
    return std::make_unique<UsbTransport>();
}
