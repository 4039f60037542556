// Virtual devices: one device file per device in a folder (see virtualdevicefile.h).
// They serve tests and the demo, on Linux and on Windows alike.
#include "dfutransport.h"

#include "dfudevicemodel.h"
#include "dfuprotocol.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Connection to one virtual device: each control request and each alternate-setting change goes to
// a DfuDeviceModel built on the device file's path, and the model does the protocol work.
class VirtualConnection : public DfuConnection
{
public:
    explicit VirtualConnection(const std::string &path)
        : mModel(path)
    {}
    // Hands back the model's result code; the transport treats any non-zero value as failure and
    // names it with dfu::transferErrorName.
    int open() { return mModel.open(); }
    int control(uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint8_t *data, uint16_t length) override
    {
        return mModel.controlTransfer(rt, req, value, index, data, length);
    }
    int setAltSetting(int iface, int alt) override { return mModel.setAltSetting(iface, alt); }

private:
    DfuDeviceModel mModel;
};

class VirtualTransport : public DfuTransport
{
public:
    explicit VirtualTransport(const std::string &dir)
        : mDir(dir)
    {}
    std::string name() const override { return "virtual:" + mDir; }

    // Lists the .vdev files in the folder as devices, but only for the DFU vendor and product IDs;
    // any other pair gives an empty list without reading the folder.
    std::vector<DfuDeviceDescription> scan(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<DfuDeviceDescription> list;
        if (vendorId != dfu::VENDOR_ID || productId != dfu::PRODUCT_ID)
            return list;
        std::vector<std::string> names;
        if (DIR *d = opendir(mDir.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                const std::string suffix = VirtualDeviceFile::SUFFIX;
                // The name must be longer than the suffix, so a file named just ".vdev" is not
                // taken as a device.
                if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                    names.push_back(n);
            }
            closedir(d);
        }
        // Sorting makes the addresses stable: the counter rises for every matching file, skipped
        // ones included, so a.vdev, b.vdev and c.vdev get 1, 2 and 3 even when b is left out.
        std::sort(names.begin(), names.end());
        int address = 0;
        for (const std::string &n : names) {
            ++address;
            DfuDeviceModel model(mDir + "/" + n);
            VirtualDeviceState st;
            // A file whose state cannot be read, or whose device has left DFU mode, is not listed.
            if (!model.readState(&st) || !st.dfuMode)
                continue;
            // The host side of enumeration: what the descriptors say.
            RawDfuInterface iface;
            // The descriptors are built from the state and then parsed as the host parses them, so
            // the listing reports what the descriptors say and not the state fields directly.
            if (!parseDfuConfigDescriptor(DfuDeviceModel::configDescriptor(st), &iface))
                continue;
            DfuDeviceDescription dev;
            dev.key = n;
            dev.bus = 0;
            dev.address = address;
            dev.vendorId = dfu::VENDOR_ID;
            dev.productId = dfu::PRODUCT_ID;
            dev.bcdDevice = st.bcdDevice;
            dev.product = st.product;
            dev.serial = st.serial;
            dev.interfaceNumber = iface.interfaceNumber;
            const std::vector<std::string> altNames = DfuDeviceModel::altSettingNames(st);
            for (auto &a : iface.alts) {
                // String indices below ALT_STRING_BASE map to 999, past any name list, so such
                // alternate settings get an empty name.
                size_t idx =
                    a.second >= DfuDeviceModel::ALT_STRING_BASE ? a.second - DfuDeviceModel::ALT_STRING_BASE : 999;
                dev.alts.push_back({a.first, idx < altNames.size() ? altNames[idx] : std::string()});
            }
            dev.attributes = iface.attributes;
            dev.detachTimeout = iface.detachTimeout;
            dev.transferSize = iface.transferSize;
            dev.dfuVersion = iface.dfuVersion;
            list.push_back(dev);
        }
        return list;
    }

    std::unique_ptr<DfuConnection> open(const DfuDeviceDescription &device, std::string *error) override
    {
        // The key is the bare file name, so it is joined to the folder again here.
        auto c = std::make_unique<VirtualConnection>(mDir + "/" + device.key);
        int r = c->open();
        if (r != 0) {
            if (error)
                *error = "virtual device " + device.key + ": " + dfu::transferErrorName(r);
            return nullptr;
        }
        return c;
    }

private:
    std::string mDir;
};

} // namespace

std::unique_ptr<DfuTransport> makeVirtualTransport(const std::string &directory)
{
    return std::make_unique<VirtualTransport>(directory);
}
