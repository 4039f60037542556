/*
 * Simulates a DFU boot loader whose whole state lives in a locked device file. controlTransfer
 * hands each request to exchange, which locks the file, reads the state, waits out any stored busy
 * time, counts the transfer, runs the request and writes the state back. Requests split into
 * standardRequest (descriptors, alternate setting, configuration) and classRequest (the DFU state
 * machine), which passes DNLOAD payloads to command or program and UPLOAD blocks to upload. A
 * DNLOAD only queues its result in pendingStatus and pendingBusyMs; the next GETSTATUS starts the
 * busy time and the one after reports the outcome. Outcome flags set by the handlers make exchange
 * leave DFU mode, reset or unplug the device and close the handle.
 */
#include "dfudevicemodel.h"

#include "dfuprotocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace dfu;

namespace {

// Only differences and comparisons with busyUntilMs are meaningful; the epoch itself is arbitrary.
uint64_t monotonicMs()
{
    // The system-wide monotonic clock (CLOCK_MONOTONIC on Linux): the busy times are stored in
    // the device file and compared by other processes.
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Appends x least significant byte first, as USB descriptor fields are encoded: 0x0200 becomes 00
// 02.
void put16(std::vector<uint8_t> &v, uint16_t x)
{
    v.push_back(uint8_t(x & 0xFF));
    v.push_back(uint8_t(x >> 8));
}

// Copies at most length bytes and returns that count, so a host asking for fewer bytes than a
// descriptor holds gets a truncated reply; a length of 0 returns 0.
int copyOut(const std::vector<uint8_t> &src, uint8_t *data, uint16_t length)
{
    size_t n = std::min<size_t>(src.size(), length);
    if (n && data)
        std::memcpy(data, src.data(), n);
    return int(n);
}

// Builds a UTF-16LE string descriptor; text is cut to 126 characters so bLength 2 + 2 * 126 = 254
// still fits a byte, and every byte of 0x80 or above becomes '?', so a multi-byte UTF-8 character
// turns into several question marks.
std::vector<uint8_t> stringDescriptor(const std::string &text)
{
    std::string t = text.substr(0, 126);
    std::vector<uint8_t> d;
    d.push_back(uint8_t(2 + 2 * t.size()));
    d.push_back(DT_STRING);
    for (unsigned char c : t)
        put16(d, c < 0x80 ? c : '?');
    return d;
}

} // namespace

DfuDeviceModel::DfuDeviceModel(const std::string &path)
    : mPath(path)
{}

// The order fixes the alternate setting numbers and their string indexes: the flash map is alt 0,
// and the ID code entry exists as alt 1 only while idRegister is set.
std::vector<std::string> DfuDeviceModel::altSettingNames(const VirtualDeviceState &state)
{
    std::vector<std::string> names{state.flashMapString()};
    if (state.idRegister) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "@Device ID /0x%08X/01*004 a", ID_CODE_ADDRESS);
        names.push_back(buf);
    }
    return names;
}

// String indexes 1 to 3 match the manufacturer, product and serial cases in standardRequest.
std::vector<uint8_t> DfuDeviceModel::deviceDescriptor(const VirtualDeviceState &state)
{
    std::vector<uint8_t> d{18, DT_DEVICE};
    put16(d, 0x0200); // bcdUSB
    d.push_back(0);   // class per interface
    d.push_back(0);
    d.push_back(0);
    d.push_back(64); // bMaxPacketSize0
    put16(d, VENDOR_ID);
    put16(d, PRODUCT_ID);
    put16(d, state.bcdDevice);
    d.push_back(1); // iManufacturer
    d.push_back(2); // iProduct
    d.push_back(3); // iSerialNumber
    d.push_back(1); // bNumConfigurations
    return d;
}

// Built from transferSize, so the host reads the same block limit that classRequest enforces for
// DNLOAD and UPLOAD.
std::vector<uint8_t> DfuDeviceModel::functionalDescriptor(const VirtualDeviceState &state)
{
    FunctionalDescriptor f;
    f.attributes = 0x0B; // canDnload, canUpload, willDetach; not manifestation tolerant
    f.detachTimeout = 255;
    f.transferSize = state.transferSize;
    f.dfuVersion = DFU_VERSION_EXT;
    return encodeFunctionalDescriptor(f);
}

// Header, one interface descriptor per alternate setting (all on interface 0), then the functional
// descriptor; wTotalLength is patched last, e.g. two settings give 9 + 18 + the functional
// descriptor's length.
std::vector<uint8_t> DfuDeviceModel::configDescriptor(const VirtualDeviceState &state)
{
    const std::vector<std::string> names = altSettingNames(state);
    // Bytes 2 and 3 are the wTotalLength placeholder; then one interface, configuration value 1,
    // no string, attributes 0x80 and 50 units of 2 mA.
    std::vector<uint8_t> d{9, DT_CONFIG, 0, 0, 1, 1, 0, 0x80, 50};
    for (size_t alt = 0; alt < names.size(); ++alt) {
        const uint8_t iface[9] = {9,
                                  DT_INTERFACE,
                                  0,
                                  uint8_t(alt),
                                  0,
                                  INTERFACE_CLASS,
                                  INTERFACE_SUBCLASS,
                                  INTERFACE_PROTOCOL_DFU_MODE,
                                  uint8_t(ALT_STRING_BASE + alt)};
        d.insert(d.end(), iface, iface + 9);
    }
    const std::vector<uint8_t> func = functionalDescriptor(state);
    d.insert(d.end(), func.begin(), func.end());
    d[2] = uint8_t(d.size() & 0xFF);
    d[3] = uint8_t(d.size() >> 8);
    return d;
}

int DfuDeviceModel::open()
{
    // Drops any previous handle first, so reopening never keeps a stale file open.
    close();
    std::string error;
    if (!mFile.open(mPath, &error))
        return ERR_NO_DEVICE;
    bool ok = false;
    {
        const VirtualDeviceFile::Lock lock(mFile);
        // Without the lock ok stays false and the open fails as if no device were there.
        if (lock.held()) {
            VirtualDeviceState st;
            ok = mFile.readState(&st, &error) && st.dfuMode;
            // The fault is cleared and written before the move, so it fires on one attach only.
            if (ok && st.faultGoneBeforeAttach) {
                // The device drops off the bus just as the host reaches for it.
                st.faultGoneBeforeAttach = false;
                mFile.writeState(st, &error);
                mFile.moveToUnplugged(&error);
                ok = false;
            }
            // Each attach restarts the byte counters that program() compares for the disconnect
            // percentage fault.
            if (ok) {
                st.erasedBytes = 0;
                st.writtenBytes = 0;
                mFile.writeState(st, &error);
            }
        }
    }
    if (!ok) {
        mFile.close();
        return ERR_NO_DEVICE;
    }
    mOpen = true;
    return 0;
}

void DfuDeviceModel::close()
{
    mOpen = false;
    mFile.close();
}

bool DfuDeviceModel::readState(VirtualDeviceState *state, std::string *error) const
{
    // Locks the path with its own file object rather than mFile, so it works while the model is
    // closed.
    return VirtualDeviceFile::withLocked(
        mPath, [&](VirtualDeviceFile &f) { return f.readState(state, error); }, error);
}

uint64_t DfuDeviceModel::transferCount() const
{
    VirtualDeviceState st;
    // A state that cannot be read counts as 0 transfers.
    return readState(&st) ? st.transfers : 0;
}

bool DfuDeviceModel::setBusyTimes(uint32_t eraseMs, uint32_t programMs, uint32_t massEraseMs, uint32_t commandMs)
{
    // The error text is discarded; only the returned bool reports failure.
    return VirtualDeviceFile::editState(
        mPath,
        [&](VirtualDeviceState &st) {
            st.busyEraseMs = eraseMs;
            st.busyProgramMs = programMs;
            st.busyMassEraseMs = massEraseMs;
            st.busyCommandMs = commandMs;
        },
        nullptr);
}

bool DfuDeviceModel::resetTransferCount()
{
    return VirtualDeviceFile::editState(
        mPath, [](VirtualDeviceState &st) { st.transfers = 0; }, nullptr);
}

template <typename F>
int DfuDeviceModel::exchange(F &&action)
{
    // Every request runs as one read-modify-write of the device file under the lock; the state is
    // written back even when the action stalls, because a stall moves the state machine into
    // dfuERROR.
    if (!mOpen)
        return ERR_NO_DEVICE;
    // A device moved away by another process closes this handle, as a host sees a vanished device.
    if (!mFile.stillPlugged()) {
        close();
        return ERR_NO_DEVICE;
    }
    Outcome out;
    int result = ERR_NO_DEVICE;
    bool answered = false;
    {
        const VirtualDeviceFile::Lock lock(mFile);
        VirtualDeviceState st;
        // answered is false when the lock fails, the state is unreadable or the device has left
        // DFU mode; result then stays ERR_NO_DEVICE and the handle is closed below.
        answered = lock.held() && mFile.readState(&st, nullptr) && st.dfuMode;
        if (answered) {
            // A boot loader busy programming does not answer: the request waits for it.
            uint64_t now = monotonicMs();
            // The wait is capped at 60000 ms: a deadline 90 s ahead waits 60 s, and the busy time
            // then counts as over.
            if (st.busyUntilMs > now) {
                uint64_t wait = std::min<uint64_t>(st.busyUntilMs - now, 60000);
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            }
            st.busyUntilMs = 0;
            // Counted before the action, so the first transfer after a reset is number 1 when
            // compared with faultTransfer.
            ++st.transfers;
            result = action(st, out);
            if (out.leave) {
                st.dfuMode = false;
                st.state = dfuIDLE;
                st.status = OK;
                st.alt = 0;
            }
            // Unplug and reset also drop a pending leave and a stuck operation, so the next attach
            // starts in dfuIDLE.
            if (out.unplug || out.reset) {
                st.state = dfuIDLE;
                st.status = OK;
                st.pendingLeave = false;
                st.stuckBusy = false;
                st.alt = 0;
            }
            // Written before moveToUnplugged, so the moved file holds the final state.
            mFile.writeState(st, nullptr);
            if (out.unplug)
                mFile.moveToUnplugged(nullptr);
        }
    }
    // After leaving, resetting or unplugging the host must call open() again.
    if (!answered || out.unplug || out.leave || out.reset)
        close();
    return result;
}

int DfuDeviceModel::controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                    uint8_t *data, uint16_t wLength)
{
    // Refused before the device is touched, so the handlers may write through data whenever length
    // is above 0.
    if (wLength && !data)
        return ERR_INVALID_PARAM;
    return exchange([&](VirtualDeviceState &st, Outcome &out) {
        auto answer = [&] {
            switch (bmRequestType & REQ_TYPE_MASK) {
            case REQ_TYPE_STANDARD:
                return standardRequest(st, bmRequestType, bRequest, wValue, wIndex, data, wLength);
            case REQ_TYPE_CLASS:
                return classRequest(st, out, bmRequestType, bRequest, wValue, wIndex, data, wLength);
            default:
                return int(ERR_PIPE);
            }
        };
        // With faultTransfer 5 only the fifth transfer since the count was reset takes this path;
        // setting it to -1 makes it fire once.
        if (st.faultTransfer < 0 || st.transfers != uint64_t(st.faultTransfer))
            return answer();
        // The one transfer chosen to fail.
        st.faultTransfer = -1;
        if (st.faultTransferKind == "unplug") {
            out.unplug = true;
            return int(ERR_NO_DEVICE);
        }
        if (st.faultTransferKind == "stall")
            return stall(st);
        // Any other fault kind is handled by request type below.
        const bool classRequest = (bmRequestType & REQ_TYPE_MASK) == REQ_TYPE_CLASS;
        // The DNLOAD itself succeeds, but its queued outcome becomes errUNKNOWN, so the failure
        // shows at the following GETSTATUS.
        if (classRequest && bRequest == DNLOAD && !(bmRequestType & REQ_DIRECTION_IN)) {
            const int result = answer();
            if (result >= 0 && st.state == dfuDNLOAD_SYNC)
                st.pendingStatus = errUNKNOWN;
            return result;
        }
        // The encoded reply is patched in place, byte 0 the status and byte 4 the state, and any
        // leave this GETSTATUS would have started is cancelled.
        if (classRequest && bRequest == GETSTATUS && (bmRequestType & REQ_DIRECTION_IN)
            && wLength >= STATUS_REPLY_LENGTH) {
            const int result = answer();
            if (result == STATUS_REPLY_LENGTH) {
                st.state = dfuERROR;
                st.status = errUNKNOWN;
                st.pendingLeave = false;
                out.leave = false;
                data[0] = st.status;
                data[4] = st.state;
            }
            return result;
        }
        // Every other request stalls into dfuERROR with errUNKNOWN.
        st.state = dfuERROR;
        st.status = errUNKNOWN;
        return int(ERR_PIPE);
    });
}

int DfuDeviceModel::setAltSetting(int interfaceNumber, int altSetting)
{
    // Both values become 16-bit wValue and wIndex fields, so anything outside 0 to 0xFFFF is
    // refused rather than wrapped.
    if (interfaceNumber < 0 || interfaceNumber > 0xFFFF || altSetting < 0 || altSetting > 0xFFFF)
        return ERR_INVALID_PARAM;
    return controlTransfer(REQ_STANDARD_INTERFACE_OUT, SET_INTERFACE, uint16_t(altSetting), uint16_t(interfaceNumber),
                           nullptr, 0);
}

int DfuDeviceModel::standardRequest(VirtualDeviceState &st, uint8_t rt, uint8_t req, uint16_t value, uint16_t index,
                                    uint8_t *data, uint16_t length)
{
    const bool in = rt & REQ_DIRECTION_IN;
    switch (req) {
    case GET_DESCRIPTOR: {
        if (!in)
            return ERR_PIPE;
        // wValue carries the descriptor type in its high byte and the index in its low byte.
        const uint8_t type = value >> 8;
        const uint8_t n = value & 0xFF;
        if (type == DT_DEVICE)
            return copyOut(deviceDescriptor(st), data, length);
        if (type == DT_CONFIG)
            return n == 0 ? copyOut(configDescriptor(st), data, length) : int(ERR_PIPE);
        if (type == DT_DFU_FUNCTIONAL)
            return copyOut(functionalDescriptor(st), data, length);
        if (type == DT_STRING) {
            // Index 0 is the language list with the single entry 0x0409.
            if (n == 0)
                return copyOut({4, DT_STRING, 0x09, 0x04}, data, length);
            const std::vector<std::string> names = altSettingNames(st);
            std::string text;
            if (n == 1)
                text = st.manufacturer;
            else if (n == 2)
                text = st.product;
            else if (n == 3)
                text = st.serial;
            else if (n >= ALT_STRING_BASE && size_t(n - ALT_STRING_BASE) < names.size())
                text = names[n - ALT_STRING_BASE];
            else
                return ERR_PIPE;
            return copyOut(stringDescriptor(text), data, length);
        }
        return ERR_PIPE;
    }
    case SET_INTERFACE:
        // Only interface 0 exists, and value must name an existing setting: 1 stalls while
        // idRegister is off.
        if (in || index != 0 || value >= altSettingNames(st).size())
            return ERR_PIPE;
        st.alt = value;
        return 0;
    case GET_INTERFACE:
        return in ? copyOut({uint8_t(st.alt)}, data, length) : int(ERR_PIPE);
    case SET_CONFIGURATION:
        // Configurations 0 and 1 are accepted without effect; GET_CONFIGURATION always answers 1.
        return (!in && value <= 1) ? 0 : int(ERR_PIPE);
    case GET_CONFIGURATION:
        return in ? copyOut({1}, data, length) : int(ERR_PIPE);
    case GET_STATUS_STANDARD:
        return in ? copyOut({0, 0}, data, length) : int(ERR_PIPE);
    default:
        return ERR_PIPE;
    }
}

// Every refused DFU request ends here; a state already in dfuERROR keeps its first status instead
// of being overwritten with errSTALLEDPKT.
int DfuDeviceModel::stall(VirtualDeviceState &st)
{
    // A request while stuck busy (ABORT, CLRSTATUS) ends the stuck operation and the fault.
    if (st.stuckBusy) {
        st.stuckBusy = false;
        st.faultStuckBusyAddr = -1;
    }
    if (st.state != dfuERROR) {
        st.state = dfuERROR;
        st.status = errSTALLEDPKT;
    }
    return ERR_PIPE;
}

MemoryMap DfuDeviceModel::currentMap(const VirtualDeviceState &st) const
{
    const std::vector<std::string> names = altSettingNames(st);
    MemoryMap map;
    // An alt beyond the current names falls back to alternate setting 0.
    map.parse(names[st.alt < names.size() ? st.alt : 0]);
    return map;
}

bool DfuDeviceModel::eraseRange(const VirtualDeviceState &st, uint32_t address, uint32_t length)
{
    // Bounds are checked in 64 bits so address + length cannot wrap; 0xFF is written at the offset
    // from flashBase.
    if (address < st.flashBase || uint64_t(address) + length > uint64_t(st.flashBase) + st.flashBytes())
        return false;
    std::vector<uint8_t> blank(length, 0xFF);
    return mFile.writeFlash(address - st.flashBase, blank.data(), blank.size());
}

int DfuDeviceModel::classRequest(VirtualDeviceState &st, Outcome &out, uint8_t rt, uint8_t req, uint16_t value,
                                 uint16_t index, uint8_t *data, uint16_t length)
{
    if (index != 0)
        return ERR_PIPE;
    const bool in = rt & REQ_DIRECTION_IN;
    switch (req) {
    case DNLOAD:
        if (in)
            return stall(st);
        // Downloads are taken only from dfuIDLE or dfuDNLOAD_IDLE; anything else stalls.
        if (st.state != dfuIDLE && st.state != dfuDNLOAD_IDLE)
            return stall(st);
        if (length == 0) {
            // Leave request: manifestation starts with the next GETSTATUS.
            st.state = dfuMANIFEST_SYNC;
            st.pendingLeave = true;
            return 0;
        }
        if (length > st.transferSize)
            return stall(st);
        // Block 0 carries commands, block 1 stalls, and block n from 2 writes at pointer + (n - 2)
        // * transferSize: pointer 0x08000000 and transferSize 2048 put block 3 at 0x08000800.
        if (value == 0)
            return command(st, out, data, length);
        if (value == 1)
            return stall(st);
        // Computed in 64 bits so a far block cannot wrap; program rejects anything above 32 bits.
        return program(st, out, uint64_t(st.pointer) + uint64_t(value - 2) * st.transferSize, data, length);
    case UPLOAD:
        if (!in)
            return stall(st);
        if (st.state != dfuIDLE && st.state != dfuUPLOAD_IDLE)
            return stall(st);
        // Block 0 answers the list of supported commands and returns to dfuIDLE.
        if (value == 0) {
            st.state = dfuIDLE;
            return copyOut({CMD_GET, CMD_SET_ADDRESS, CMD_ERASE, CMD_READ_UNPROTECT}, data, length);
        }
        if (value == 1 || length > st.transferSize)
            return stall(st);
        return upload(st, uint64_t(st.pointer) + uint64_t(value - 2) * st.transferSize, data, length);
    case GETSTATUS: {
        if (!in || length < STATUS_REPLY_LENGTH)
            return stall(st);
        uint32_t poll = 0;
        if (st.state == dfuDNLOAD_SYNC) {
            // The operation queued by the last DNLOAD runs now.
            poll = st.pendingBusyMs;
            st.state = dfuDNBUSY;
            // A nonzero deadline makes the next exchange sleep until it passes; a poll time of 0
            // sets none.
            st.busyUntilMs = poll ? monotonicMs() + poll : 0;
            // A stuck operation reports the longest poll time but sets no deadline, so the host is
            // never blocked.
            if (st.stuckBusy) {
                poll = STUCK_POLL_MS;
                st.busyUntilMs = 0;
            }
        } else if (st.state == dfuDNBUSY && st.stuckBusy) {
            // Never done: the same answer every time, without blocking the host.
            poll = STUCK_POLL_MS;
        } else if (st.state == dfuDNBUSY) {
            // The second GETSTATUS after a DNLOAD reports the queued result and clears it.
            if (st.pendingStatus != OK) {
                st.state = dfuERROR;
                st.status = st.pendingStatus;
            } else {
                st.state = dfuDNLOAD_IDLE;
            }
            st.pendingStatus = OK;
            st.pendingBusyMs = 0;
        } else if (st.state == dfuMANIFEST_SYNC) {
            st.state = dfuMANIFEST;
            if (st.pendingLeave)
                out.leave = true;
        }
        StatusReply reply;
        reply.status = st.status;
        reply.pollTimeout = poll;
        reply.state = st.state;
        encodeStatusReply(reply, data);
        // The pending leave is used up here; exchange then leaves DFU mode after writing the
        // state.
        if (out.leave) {
            st.pendingLeave = false;
        }
        return STATUS_REPLY_LENGTH;
    }
    case CLRSTATUS:
        if (in)
            return stall(st);
        // CLRSTATUS is refused while an operation or manifestation is in flight.
        if (st.state == dfuDNBUSY || st.state == dfuDNLOAD_SYNC || st.state == dfuMANIFEST_SYNC)
            return stall(st);
        st.state = dfuIDLE;
        st.status = OK;
        return 0;
    case GETSTATE:
        if (!in || length < 1)
            return stall(st);
        data[0] = st.state;
        return 1;
    case ABORT:
        if (in)
            return stall(st);
        // From dfuDNBUSY or dfuERROR an ABORT stalls instead; stall keeps an existing dfuERROR
        // status.
        if (st.state == dfuIDLE || st.state == dfuDNLOAD_IDLE || st.state == dfuUPLOAD_IDLE
            || st.state == dfuDNLOAD_SYNC || st.state == dfuMANIFEST_SYNC) {
            st.state = dfuIDLE;
            st.pendingLeave = false;
            return 0;
        }
        return stall(st);
    case DETACH:
        // An OUT DETACH is accepted and changes nothing.
        return in ? stall(st) : 0;
    default:
        return stall(st);
    }
}

int DfuDeviceModel::command(VirtualDeviceState &st, Outcome &out, const uint8_t *data, uint16_t length)
{
    // The result and busy time are only queued at the end, so the host learns them from the
    // following GETSTATUS calls.
    uint8_t result = OK;
    uint32_t busy = st.busyCommandMs;
    // Decoded only when the payload is long enough; the shorter commands never use it.
    const uint32_t address = length >= ADDRESS_COMMAND_LENGTH ? unpackCommandAddress(data) : 0;
    if (data[0] == CMD_SET_ADDRESS && length == ADDRESS_COMMAND_LENGTH) {
        // The address must lie in a sector of the currently selected alternate setting's map.
        if (st.readProtected)
            result = errVENDOR;
        else if (!currentMap(st).sectorAt(address, nullptr))
            result = errTARGET;
        else
            st.pointer = address;
    } else if (data[0] == CMD_ERASE && length == ADDRESS_COMMAND_LENGTH) {
        MemorySector sector;
        busy = st.busyEraseMs;
        if (st.readProtected)
            result = errVENDOR;
        else if (!currentMap(st).sectorAt(address, &sector) || !sector.erasable())
            result = errTARGET;
        else if (!eraseRange(st, sector.start, sector.size))
            result = errERASE;
        else
            st.erasedBytes += sector.size;
        // Sets the stuck fault only when the erased page contains faultStuckBusyAddr and the erase
        // succeeded.
        if (result == OK && st.faultStuckBusyAddr >= 0 && uint64_t(st.faultStuckBusyAddr) >= sector.start
            && uint64_t(st.faultStuckBusyAddr) < sector.end())
            st.stuckBusy = true;
    } else if (data[0] == CMD_ERASE && length == 1) {
        busy = st.busyMassEraseMs;
        if (st.readProtected)
            result = errVENDOR;
        else if (!eraseRange(st, st.flashBase, uint32_t(st.flashBytes())))
            result = errERASE;
        else
            st.erasedBytes += st.flashBytes();
    } else if (data[0] == CMD_READ_UNPROTECT && length == 1) {
        // Removing read protection wipes the flash; the chip then resets.
        busy = st.busyMassEraseMs;
        // The erase result is ignored: protection is always removed and the device resets.
        eraseRange(st, st.flashBase, uint32_t(st.flashBytes()));
        st.readProtected = false;
        out.reset = true;
    } else {
        // An unknown command byte or wrong length stalls at once instead of queuing a result.
        return stall(st);
    }
    st.pendingStatus = result;
    st.pendingBusyMs = busy;
    st.state = dfuDNLOAD_SYNC;
    return length;
}

int DfuDeviceModel::program(VirtualDeviceState &st, Outcome &out, uint64_t address, const uint8_t *data,
                            uint16_t length)
{
    uint8_t result = OK;
    const uint64_t end = address + length;
    // Checks in order: read protection, the range against the map with mask 4 and the flash file's
    // bounds, the injected write error, then the NOR write.
    if (st.readProtected) {
        result = errVENDOR;
    } else if (address > 0xFFFFFFFFull || !currentMap(st).covers(uint32_t(address), length, 4) || address < st.flashBase
               || end > uint64_t(st.flashBase) + st.flashBytes()) {
        result = errTARGET;
    } else if (st.faultWriteErrorAddr >= 0 && uint64_t(st.faultWriteErrorAddr) >= address
               && uint64_t(st.faultWriteErrorAddr) < end) {
        result = errPROG;
        // With faultOnce the fault is consumed; otherwise every block covering the address fails.
        if (st.faultOnce)
            st.faultWriteErrorAddr = -1;
    } else {
        std::vector<uint8_t> cells(length);
        const uint64_t offset = address - st.flashBase;
        if (!mFile.readFlash(offset, cells.data(), length)) {
            result = errPROG;
        } else {
            // NOR flash: programming can only clear bits.
            for (uint16_t i = 0; i < length; ++i)
                cells[i] &= data[i];
            // Flips bit 0 of the stored byte so the read-back differs: 0x5A is stored as 0x5B.
            if (st.faultVerifyMismatchAddr >= 0 && uint64_t(st.faultVerifyMismatchAddr) >= address
                && uint64_t(st.faultVerifyMismatchAddr) < end) {
                cells[uint64_t(st.faultVerifyMismatchAddr) - address] ^= 0x01;
                if (st.faultOnce)
                    st.faultVerifyMismatchAddr = -1;
            }
            if (!mFile.writeFlash(offset, cells.data(), length))
                result = errPROG;
            // Counted even when writeFlash fails.
            st.writtenBytes += length;
        }
    }
    if (result == OK && st.faultStuckBusyAddr >= 0 && uint64_t(st.faultStuckBusyAddr) >= address
        && uint64_t(st.faultStuckBusyAddr) < end)
        st.stuckBusy = true;
    st.pendingStatus = result;
    // Busy time per 2048 bytes, rounded up: 30 ms with a 1024-byte block gives 15 ms, and a 1-byte
    // block still gets 1 ms.
    st.pendingBusyMs = uint32_t((uint64_t(st.busyProgramMs) * length + 2047) / 2048);
    st.state = dfuDNLOAD_SYNC;
    // With 50 percent and 8192 erased bytes the device unplugs once 4096 bytes are written; the
    // block is already stored and the fault is disabled after firing.
    if (st.faultDisconnectPercent > 0 && st.erasedBytes > 0
        && st.writtenBytes * 100 >= uint64_t(st.faultDisconnectPercent) * st.erasedBytes) {
        st.faultDisconnectPercent = 0;
        out.unplug = true;
        return ERR_NO_DEVICE;
    }
    return length;
}

int DfuDeviceModel::upload(VirtualDeviceState &st, uint64_t address, uint8_t *data, uint16_t length)
{
    // Read protection stalls into dfuERROR with errVENDOR.
    if (st.readProtected) {
        st.state = dfuERROR;
        st.status = errVENDOR;
        return ERR_PIPE;
    }
    const MemoryMap map = currentMap(st);
    MemorySector sector;
    if (address > 0xFFFFFFFFull || !map.sectorAt(uint32_t(address), &sector) || !sector.readable()) {
        st.state = dfuERROR;
        st.status = errTARGET;
        return ERR_PIPE;
    }
    // Hand out bytes up to the end of the readable memory; a short block ends the upload.
    uint64_t available = 0;
    uint64_t at = address;
    // Adds up contiguous readable sectors from address until length is reached, stopping at a gap
    // or an unreadable sector.
    while (available < length && at <= 0xFFFFFFFFull && map.sectorAt(uint32_t(at), &sector) && sector.readable()) {
        available += sector.end() - at;
        at = sector.end();
    }
    const uint16_t n = uint16_t(std::min<uint64_t>(available, length));
    // Byte i of the reply is byte (address - ID_CODE_ADDRESS + i) of the 32-bit code, least
    // significant first.
    if (address >= ID_CODE_ADDRESS && address < uint64_t(ID_CODE_ADDRESS) + 4) {
        const uint32_t id = makeIdCode(ID_CODE_REVISION, st.deviceId);
        for (uint16_t i = 0; i < n; ++i)
            data[i] = uint8_t(id >> (8 * ((address - ID_CODE_ADDRESS) + i)));
    } else if (address >= st.flashBase && address + n <= uint64_t(st.flashBase) + st.flashBytes()) {
        if (!mFile.readFlash(address - st.flashBase, data, n)) {
            st.state = dfuERROR;
            st.status = errUNKNOWN;
            return ERR_PIPE;
        }
    } else {
        // Readable mapped memory outside the flash file and the ID register reads as zeros.
        std::memset(data, 0, n);
    }
    // A short block ends the upload and returns to dfuIDLE; a full block keeps dfuUPLOAD_IDLE for
    // the next one.
    st.state = n < length ? dfuIDLE : dfuUPLOAD_IDLE;
    return n;
}
