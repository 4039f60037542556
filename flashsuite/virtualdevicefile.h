// A virtual DFU device kept in one file, so that every process (the program, kvr-vdev,
// tests, a libusb stand-in) sees the same device.
//
// Layout: a text header of exactly HEADER_SIZE bytes (key=value lines, padded with
// newlines), followed by the flash contents (flash_kib KiB, from flash_base).
// A file in the device folder is a device plugged in; removing it (or moving it into the
// folder's "unplugged" sub-folder) unplugs it.
#ifndef VIRTUALDEVICEFILE_H
#define VIRTUALDEVICEFILE_H

#include "devicefilehandle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VirtualDeviceState {
    // Identity and model options
    std::string preset;
    std::string manufacturer = "KVR virtual device";
    std::string product = "DFU boot loader";
    std::string serial = "000000000001";
    uint16_t bcdDevice = 0x0220;  // boot loader version as the device descriptor tells it
    uint16_t transferSize = 2048; // wTransferSize of the functional descriptor
    uint32_t flashBase = 0x08000000;
    uint32_t flashKiB = 512;
    uint32_t pageSize = 2048;
    uint16_t deviceId = 0;  // low 12 bits of the ID code register
    bool idRegister = true; // the ID code register is readable through its own alternate setting
    bool dfuMode = true;    // false once the device has left DFU mode (execute)
    bool readProtected = false;
    // Busy-time model (poll timeouts reported by GETSTATUS)
    uint32_t busyEraseMs = 0;   // one page erase
    uint32_t busyProgramMs = 0; // programming 2 KiB (scaled by the block size)
    uint32_t busyMassEraseMs = 0;
    uint32_t busyCommandMs = 0; // set address pointer
    // Fault injection
    int64_t faultWriteErrorAddr = -1;         // programming a block holding this address fails (errPROG)
    int64_t faultVerifyMismatchAddr = -1;     // the byte at this address is stored wrong
    uint32_t faultDisconnectPercent = 0;      // unplug once this share of the erased bytes is written
    bool faultGoneBeforeAttach = false;       // the device vanishes when a host attaches
    bool faultOnce = false;                   // the write error and verify mismatch clear once they struck
    int64_t faultStuckBusyAddr = -1;          // erasing or programming this address never completes: the
                                              // boot loader answers dfuDNBUSY with a poll time of hours
                                              // until the host aborts (one-shot) or unplugs it
    int64_t faultTransfer = -1;               // the control transfer with this number (see transfers) fails,
                                              // once, the way fault_transfer_kind says:
    std::string faultTransferKind = "unplug"; // unplug: the device drops off the bus instead of answering;
                                              // stall: the request is stalled and not carried out;
                                              // error: a download is carried out but reported failed,
                                              // a status request reports an error, any other request
                                              // is refused with an error status
    // Boot loader state
    uint32_t alt = 0;
    uint8_t state = 2; // dfuIDLE
    uint8_t status = 0;
    uint32_t pointer = 0x08000000;
    uint8_t pendingStatus = 0; // outcome of the operation started by the last DNLOAD
    uint32_t pendingBusyMs = 0;
    bool pendingLeave = false;
    bool stuckBusy = false;   // the running operation hit fault_stuck_busy_addr
    uint64_t busyUntilMs = 0; // CLOCK_MONOTONIC
    uint64_t erasedBytes = 0;
    uint64_t writtenBytes = 0;
    uint64_t transfers = 0;

    std::string serialize() const;
    bool parse(const std::string &text, std::string *error);
    uint64_t flashBytes() const { return uint64_t(flashKiB) * 1024; }
    std::string flashMapString() const;
};

class VirtualDeviceFile
{
public:
    static constexpr size_t HEADER_SIZE = 4096;
    static constexpr const char *SUFFIX = ".vdev";
    static constexpr const char *UNPLUGGED_DIR = "unplugged";

    VirtualDeviceFile() = default;
    ~VirtualDeviceFile();
    VirtualDeviceFile(const VirtualDeviceFile &) = delete;
    VirtualDeviceFile &operator=(const VirtualDeviceFile &) = delete;

    // Writes a new device file (fails if it exists unless overwrite).
    static bool create(const std::string &path, const VirtualDeviceState &state, const std::vector<uint8_t> &flash,
                       bool overwrite, std::string *error);

    // Opens the device at `path` and lets `use` work on it under the device's lock. False
    // when the file cannot be opened or locked, or `use` returns false.
    static bool withLocked(const std::string &path, const std::function<bool(VirtualDeviceFile &)> &use,
                           std::string *error);
    // Reads the state of the device at `path`, lets `change` edit it and writes it back,
    // all under the device's lock. Every change of a device's state from outside the
    // device model goes through here.
    static bool editState(const std::string &path, const std::function<void(VirtualDeviceState &)> &change,
                          std::string *error);
    // The same for a change that may decline: when `change` returns false, nothing is
    // written and the result is false.
    static bool editStateIf(const std::string &path, const std::function<bool(VirtualDeviceState &)> &change,
                            std::string *error);

    bool open(const std::string &path, std::string *error);
    void close();
    bool isOpen() const { return mFile.isOpen(); }
    const std::string &path() const { return mPath; }

    // The exclusive lock around one exchange (between processes too), held for as long as
    // the Lock lives.
    class Lock
    {
    public:
        explicit Lock(VirtualDeviceFile &file);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        bool held() const { return mHeld; }

    private:
        VirtualDeviceFile &mDevice;
        bool mHeld;
    };

    bool readState(VirtualDeviceState *state, std::string *error) const;
    bool writeState(const VirtualDeviceState &state, std::string *error);
    bool readFlash(uint64_t offset, uint8_t *data, size_t length) const;
    bool writeFlash(uint64_t offset, const uint8_t *data, size_t length);

    // True while the open file is still the one at its path (not removed, not moved away).
    bool stillPlugged() const;

    // Moves the file into the "unplugged" sub-folder of its folder.
    bool moveToUnplugged(std::string *error);

private:
    DeviceFileHandle mFile;
    std::string mPath;
};

#endif
