// The way to the boot loaders: a transport lists the devices in DFU mode and opens one,
// giving a connection that carries control transfers. The protocol engine (DfuEngine)
// is the same for every transport.
#ifndef DFUTRANSPORT_H
#define DFUTRANSPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DfuAltSetting {
    int alt = 0;
    std::string name; // memory map text
};

struct DfuDeviceDescription {
    std::string key; // identity while the device stays plugged in
    int bus = 0;
    int address = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    std::string product;
    std::string serial;
    int interfaceNumber = 0;
    std::vector<DfuAltSetting> alts;
    uint8_t attributes = 0;
    uint16_t detachTimeout = 0;
    uint16_t transferSize = 0;
    uint16_t dfuVersion = 0;
    bool accessible = true;  // false when the device is present but cannot be opened
    std::string accessError; // why
};

class DfuConnection
{
public:
    virtual ~DfuConnection() = default;
    // Returns bytes transferred or a dfu::TransferError.
    virtual int control(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t *data,
                        uint16_t wLength) = 0;
    virtual int setAltSetting(int interfaceNumber, int altSetting) = 0;
};

class DfuTransport
{
public:
    virtual ~DfuTransport() = default;
    virtual std::string name() const = 0;
    virtual std::vector<DfuDeviceDescription> scan(uint16_t vendorId, uint16_t productId) = 0;
    virtual std::unique_ptr<DfuConnection> open(const DfuDeviceDescription &device, std::string *error) = 0;

    // The transport of a kind ("virtual": the device files in virtualDeviceDir; anything
    // else: USB), and its description ("usb", "virtual:<folder>").
    static std::unique_ptr<DfuTransport> make(const std::string &kind, const std::string &virtualDeviceDir,
                                              std::string *description);
};

std::unique_ptr<DfuTransport> makeUsbTransport();
std::unique_ptr<DfuTransport> makeVirtualTransport(const std::string &directory);

// Decodes the DFU interface, alternate settings and functional descriptor of a raw
// configuration descriptor. False when it holds no DFU-mode interface.
struct RawDfuInterface {
    int interfaceNumber = 0;
    std::vector<std::pair<int, uint8_t>> alts; // alternate setting, iInterface
    bool haveFunctional = false;
    uint8_t attributes = 0;
    uint16_t detachTimeout = 0;
    uint16_t transferSize = 0;
    uint16_t dfuVersion = 0;
};
bool parseDfuConfigDescriptor(const std::vector<uint8_t> &config, RawDfuInterface *result);
// Decodes a string descriptor (UTF-16LE) to UTF-8.
std::string decodeStringDescriptor(const uint8_t *data, int length);

#endif
