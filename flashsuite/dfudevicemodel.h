// The device behind a virtual device file: answers control transfers (setup packet plus
// data stage) as a microcontroller's USB DFU boot loader does - standard requests for the
// descriptors and the alternate setting, the DFU 1.1 requests with their state machine and
// the 1.1a flash commands, busy poll times, NOR flash semantics, page and mass erase,
// read-protect refusal - plus the fault injection fields of the device file.
//
// Every exchange locks the file, reads the device state, acts and writes it back, so any
// number of processes may drive the same device one transfer after another.
#ifndef DFUDEVICEMODEL_H
#define DFUDEVICEMODEL_H

#include "dfuprotocol.h"
#include "memorymap.h"
#include "virtualdevicefile.h"

#include <cstdint>
#include <string>
#include <vector>

class DfuDeviceModel
{
public:
    // Revision the chip's ID code register (dfu::ID_CODE_ADDRESS, offered as a readable
    // alternate setting) reports.
    static constexpr uint16_t ID_CODE_REVISION = 0x1000;
    // Poll time a stuck boot loader reports: the largest the 24-bit field holds (4.7 hours).
    static constexpr uint32_t STUCK_POLL_MS = dfu::MAX_POLL_TIMEOUT;

    explicit DfuDeviceModel(const std::string &path);

    const std::string &path() const { return mPath; }

    // Attaches the way a host opens the device. 0, or dfu::ERR_NO_DEVICE when the device is
    // gone, not in DFU mode or vanishes on purpose (fault_gone_before_attach).
    int open();
    void close();
    bool isOpen() const { return mOpen; }

    // One control transfer. data holds wLength bytes (OUT: sent, IN: filled).
    // Returns the bytes transferred, or a dfu::TransferError (ERR_PIPE = stall).
    int controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t *data,
                        uint16_t wLength);
    // SET_INTERFACE, as libusb_set_interface_alt_setting sends it.
    int setAltSetting(int interfaceNumber, int altSetting);

    // Snapshot of the device state and settings (works without open()).
    bool readState(VirtualDeviceState *state, std::string *error = nullptr) const;
    // Control transfers answered so far (kept in the device file).
    uint64_t transferCount() const;
    // Busy-time model: poll timeouts for page erase, 2 KiB programming, mass erase and commands.
    bool setBusyTimes(uint32_t eraseMs, uint32_t programMs, uint32_t massEraseMs, uint32_t commandMs);
    bool resetTransferCount();

    // Descriptors and strings of a device with the given settings.
    static std::vector<uint8_t> deviceDescriptor(const VirtualDeviceState &state);
    static std::vector<uint8_t> configDescriptor(const VirtualDeviceState &state);
    static std::vector<uint8_t> functionalDescriptor(const VirtualDeviceState &state);
    static std::vector<std::string> altSettingNames(const VirtualDeviceState &state);
    // String descriptor index of alternate setting n is ALT_STRING_BASE + n.
    static constexpr uint8_t ALT_STRING_BASE = 4;

private:
    struct Outcome {
        bool unplug = false;
        bool leave = false;
        bool reset = false;
    };
    template <typename F>
    int exchange(F &&action);
    int standardRequest(VirtualDeviceState &st, uint8_t rt, uint8_t req, uint16_t value, uint16_t index, uint8_t *data,
                        uint16_t length);
    int classRequest(VirtualDeviceState &st, Outcome &out, uint8_t rt, uint8_t req, uint16_t value, uint16_t index,
                     uint8_t *data, uint16_t length);
    int command(VirtualDeviceState &st, Outcome &out, const uint8_t *data, uint16_t length);
    int program(VirtualDeviceState &st, Outcome &out, uint64_t address, const uint8_t *data, uint16_t length);
    int upload(VirtualDeviceState &st, uint64_t address, uint8_t *data, uint16_t length);
    int stall(VirtualDeviceState &st);
    MemoryMap currentMap(const VirtualDeviceState &st) const;
    bool eraseRange(const VirtualDeviceState &st, uint32_t address, uint32_t length);

    std::string mPath;
    VirtualDeviceFile mFile;
    bool mOpen = false;
};

#endif
