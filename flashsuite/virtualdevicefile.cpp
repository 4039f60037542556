/*
 * Keeps a simulated DFU device in one file: a fixed-size text header of key=value lines holding
 * the device's settings and state, followed by the raw flash bytes. VirtualDeviceState turns the
 * header into text and back, and VirtualDeviceFile reads and writes header and flash through a
 * DeviceFileHandle. The static helpers open a file, lock it and run a read-change-write of the
 * state under that lock. create builds a file under a temporary name and moves it into place, and
 * moveToUnplugged moves it into a subdirectory beside it.
 */
#include "virtualdevicefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>
#include <type_traits>

namespace {

// Upper-case hex with 0x and at least width digits: hex(0x200, 4) gives "0x0200".
std::string hex(uint64_t v, int width = 8)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llX", width, static_cast<unsigned long long>(v));
    return buf;
}

// A negative value means no address; parse reads "none" back as -1.
std::string addrOrNone(int64_t v)
{
    return v < 0 ? std::string("none") : hex(static_cast<uint64_t>(v));
}

// strtoull with base 0 takes decimal, 0x hex and leading-zero octal. The whole text must be
// consumed, and a leading minus is refused because strtoull would wrap it to a large value.
bool toU64(const std::string &s, uint64_t *v)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long r = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || s[0] == '-')
        return false;
    *v = r;
    return true;
}

} // namespace

std::string VirtualDeviceState::flashMapString() const
{
    char buf[96];
    // Example: 524288 bytes of flash with 2048-byte pages at base 0x08000000 give 256 pages and
    // "@Internal Flash  /0x08000000/256*002Kg". The type letter g sets all three sector bits that
    // MemoryMap reads.
    uint32_t pages = pageSize ? static_cast<uint32_t>(flashBytes() / pageSize) : 0;
    if (pageSize % 1024 == 0)
        std::snprintf(buf, sizeof buf, "@Internal Flash  /0x%08X/%03u*%03uKg", flashBase, pages, pageSize / 1024);
    else
        std::snprintf(buf, sizeof buf, "@Internal Flash  /0x%08X/%03u*%03u g", flashBase, pages, pageSize);
    return buf;
}

// Every field goes out as one key=value line, and parse finds the fields by key, so the order of
// the lines does not matter to it.
std::string VirtualDeviceState::serialize() const
{
    std::ostringstream o;
    o << "KVRVDEV 1\n"
      << "# Virtual DFU device: this header (" << VirtualDeviceFile::HEADER_SIZE
      << " bytes) then the flash contents. Change it with kvr-vdev set.\n"
      << "preset=" << preset << "\n"
      << "manufacturer=" << manufacturer << "\n"
      << "product=" << product << "\n"
      << "serial=" << serial << "\n"
      << "bcd_device=" << hex(bcdDevice, 4) << "\n"
      << "transfer_size=" << transferSize << "\n"
      << "flash_base=" << hex(flashBase) << "\n"
      << "flash_kib=" << flashKiB << "\n"
      << "page_size=" << pageSize << "\n"
      << "device_id=" << hex(deviceId, 3) << "\n"
      << "id_register=" << (idRegister ? 1 : 0) << "\n"
      << "dfu_mode=" << (dfuMode ? 1 : 0) << "\n"
      << "read_protected=" << (readProtected ? 1 : 0) << "\n"
      << "busy_erase_ms=" << busyEraseMs << "\n"
      << "busy_program_ms=" << busyProgramMs << "\n"
      << "busy_mass_erase_ms=" << busyMassEraseMs << "\n"
      << "busy_command_ms=" << busyCommandMs << "\n"
      << "fault_write_error_addr=" << addrOrNone(faultWriteErrorAddr) << "\n"
      << "fault_verify_mismatch_addr=" << addrOrNone(faultVerifyMismatchAddr) << "\n"
      << "fault_disconnect_percent=" << faultDisconnectPercent << "\n"
      << "fault_gone_before_attach=" << (faultGoneBeforeAttach ? 1 : 0) << "\n"
      << "fault_once=" << (faultOnce ? 1 : 0) << "\n"
      << "fault_stuck_busy_addr=" << addrOrNone(faultStuckBusyAddr) << "\n"
      << "fault_transfer=" << (faultTransfer < 0 ? std::string("none") : std::to_string(faultTransfer)) << "\n"
      << "fault_transfer_kind=" << faultTransferKind << "\n"
      << "alt=" << alt << "\n"
      << "state=" << unsigned(state) << "\n"
      << "status=" << unsigned(status) << "\n"
      << "pointer=" << hex(pointer) << "\n"
      << "pending_status=" << unsigned(pendingStatus) << "\n"
      << "pending_busy_ms=" << pendingBusyMs << "\n"
      << "pending_leave=" << (pendingLeave ? 1 : 0) << "\n"
      << "stuck_busy=" << (stuckBusy ? 1 : 0) << "\n"
      << "busy_until_ms=" << busyUntilMs << "\n"
      << "erased_bytes=" << erasedBytes << "\n"
      << "written_bytes=" << writtenBytes << "\n"
      << "transfers=" << transfers << "\n";
    return o.str();
}

bool VirtualDeviceState::parse(const std::string &text, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    // The first line must begin with the format's tag. Later lines starting with '#' or lacking
    // '=' are ignored, and a key given twice keeps its last value.
    if (!std::getline(in, line) || line.rfind("KVRVDEV 1", 0) != 0) {
        if (error)
            *error = "not a virtual device file";
        return false;
    }
    std::map<std::string, std::string> kv;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Fields go into a fresh state, so a key absent from the text keeps that state's default, and
    // *this is replaced only when every check passes.
    VirtualDeviceState s;
    std::string bad;
    // Each helper leaves its field alone when the key is missing. A bad value records the key in
    // bad, so only the last bad key is named in the error.
    auto num = [&](const char *key, auto *target) {
        auto it = kv.find(key);
        if (it == kv.end())
            return;
        // The parsed value is cast to the field's own type, so bits beyond that type's width are
        // dropped.
        uint64_t v = 0;
        if (!toU64(it->second, &v))
            bad = key;
        else
            *target = static_cast<std::remove_pointer_t<decltype(target)>>(v);
    };
    auto flag = [&](const char *key, bool *target) {
        auto it = kv.find(key);
        if (it == kv.end())
            return;
        if (it->second == "1" || it->second == "true" || it->second == "yes")
            *target = true;
        else if (it->second == "0" || it->second == "false" || it->second == "no")
            *target = false;
        else
            bad = key;
    };
    auto addr = [&](const char *key, int64_t *target) {
        auto it = kv.find(key);
        if (it == kv.end())
            return;
        // "none" or an empty value means no address (-1); any other value must fit 32 bits.
        if (it->second == "none" || it->second.empty()) {
            *target = -1;
            return;
        }
        uint64_t v = 0;
        if (!toU64(it->second, &v) || v > 0xFFFFFFFFull)
            bad = key;
        else
            *target = static_cast<int64_t>(v);
    };
    auto text1 = [&](const char *key, std::string *target) {
        auto it = kv.find(key);
        if (it != kv.end())
            *target = it->second;
    };
    text1("preset", &s.preset);
    text1("manufacturer", &s.manufacturer);
    text1("product", &s.product);
    text1("serial", &s.serial);
    num("bcd_device", &s.bcdDevice);
    num("transfer_size", &s.transferSize);
    num("flash_base", &s.flashBase);
    num("flash_kib", &s.flashKiB);
    num("page_size", &s.pageSize);
    num("device_id", &s.deviceId);
    flag("id_register", &s.idRegister);
    flag("dfu_mode", &s.dfuMode);
    flag("read_protected", &s.readProtected);
    num("busy_erase_ms", &s.busyEraseMs);
    num("busy_program_ms", &s.busyProgramMs);
    num("busy_mass_erase_ms", &s.busyMassEraseMs);
    num("busy_command_ms", &s.busyCommandMs);
    addr("fault_write_error_addr", &s.faultWriteErrorAddr);
    addr("fault_verify_mismatch_addr", &s.faultVerifyMismatchAddr);
    num("fault_disconnect_percent", &s.faultDisconnectPercent);
    flag("fault_gone_before_attach", &s.faultGoneBeforeAttach);
    flag("fault_once", &s.faultOnce);
    addr("fault_stuck_busy_addr", &s.faultStuckBusyAddr);
    addr("fault_transfer", &s.faultTransfer);
    text1("fault_transfer_kind", &s.faultTransferKind);
    // fault_transfer_kind must hold one of the three kinds, whether it was read from the text or
    // kept as the default.
    if (s.faultTransferKind != "unplug" && s.faultTransferKind != "stall" && s.faultTransferKind != "error")
        bad = "fault_transfer_kind";
    num("alt", &s.alt);
    num("state", &s.state);
    num("status", &s.status);
    num("pointer", &s.pointer);
    num("pending_status", &s.pendingStatus);
    num("pending_busy_ms", &s.pendingBusyMs);
    flag("pending_leave", &s.pendingLeave);
    flag("stuck_busy", &s.stuckBusy);
    num("busy_until_ms", &s.busyUntilMs);
    num("erased_bytes", &s.erasedBytes);
    num("written_bytes", &s.writtenBytes);
    num("transfers", &s.transfers);
    if (!bad.empty()) {
        if (error)
            *error = "bad value for " + bad;
        return false;
    }
    // The geometry must be usable: 1 to 16384 KiB of flash split into whole pages, a nonzero
    // transfer size, and flash ending at or below 4 GiB.
    if (s.pageSize == 0 || s.flashKiB == 0 || s.flashKiB > 16384 || (s.flashBytes() % s.pageSize) != 0
        || s.transferSize == 0 || uint64_t(s.flashBase) + s.flashBytes() > 0x100000000ull) {
        if (error)
            *error = "inconsistent flash geometry";
        return false;
    }
    *this = s;
    return true;
}

VirtualDeviceFile::~VirtualDeviceFile()
{
    close();
}

bool VirtualDeviceFile::create(const std::string &path, const VirtualDeviceState &state,
                               const std::vector<uint8_t> &flash, bool overwrite, std::string *error)
{
    std::string header = state.serialize();
    if (header.size() > HEADER_SIZE) {
        if (error)
            *error = "header too large";
        return false;
    }
    if (flash.size() != state.flashBytes()) {
        if (error)
            *error = "flash contents do not match the flash size";
        return false;
    }
    // Padding with newlines keeps the header at its fixed size, and parse skips those empty lines.
    header.resize(HEADER_SIZE, '\n');
    // Write to a temporary name first, so that a half-written device never appears.
    const std::string tmp = path + ".tmp";
    DeviceFileHandle file;
    if (!file.open(tmp, DeviceFileHandle::Mode::CreateTruncate, error))
        return false;
    bool ok = file.writeAt(0, header.data(), header.size()) && file.writeAt(HEADER_SIZE, flash.data(), flash.size());
    // The handle is closed even when a write failed, so the temporary file can be removed.
    ok = file.close() && ok;
    if (!ok) {
        if (error)
            *error = tmp + ": write failed";
        std::remove(tmp.c_str());
        return false;
    }
    std::error_code ec;
    // Existence is checked only after the temporary file is complete. When the device may not be
    // replaced, the temporary file is removed.
    if (!overwrite && std::filesystem::exists(path, ec)) {
        std::remove(tmp.c_str());
        if (error)
            *error = path + ": already exists";
        return false;
    }
    if (!DeviceFileHandle::replaceFile(tmp, path, error)) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool VirtualDeviceFile::open(const std::string &path, std::string *error)
{
    // Any file already open is closed first; mPath changes only on success.
    close();
    if (!mFile.open(path, DeviceFileHandle::Mode::ReadWrite, error))
        return false;
    mPath = path;
    return true;
}

void VirtualDeviceFile::close()
{
    mFile.close();
}

bool VirtualDeviceFile::withLocked(const std::string &path, const std::function<bool(VirtualDeviceFile &)> &use,
                                   std::string *error)
{
    VirtualDeviceFile file;
    if (!file.open(path, error))
        return false;
    // The lock is declared after file, so it is released before file closes. When the lock is not
    // held, use is not called and the result is false.
    const Lock lock(file);
    return lock.held() && use(file);
}

bool VirtualDeviceFile::editStateIf(const std::string &path, const std::function<bool(VirtualDeviceState &)> &change,
                                    std::string *error)
{
    return withLocked(
        path,
        [&](VirtualDeviceFile &file) {
            VirtualDeviceState st;
            // A change that returns false stops before the write, so the header on disk stays as
            // it was.
            return file.readState(&st, error) && change(st) && file.writeState(st, error);
        },
        error);
}

bool VirtualDeviceFile::editState(const std::string &path, const std::function<void(VirtualDeviceState &)> &change,
                                  std::string *error)
{
    return editStateIf(
        path,
        [&](VirtualDeviceState &st) {
            change(st);
            return true;
        },
        error);
}

// Whether the lock was taken is kept, so the destructor unlocks only a lock it holds.
VirtualDeviceFile::Lock::Lock(VirtualDeviceFile &file)
    : mDevice(file)
    , mHeld(file.mFile.lock())
{}

VirtualDeviceFile::Lock::~Lock()
{
    if (mHeld)
        mDevice.mFile.unlock();
}

bool VirtualDeviceFile::readState(VirtualDeviceState *state, std::string *error) const
{
    if (!mFile.isOpen()) {
        if (error)
            *error = "not open";
        return false;
    }
    std::string header(HEADER_SIZE, '\0');
    if (!mFile.readAt(0, &header[0], HEADER_SIZE)) {
        if (error)
            *error = mPath + ": truncated device file";
        return false;
    }
    // Text from the first NUL on is dropped, so parse sees only header text.
    size_t nul = header.find('\0');
    if (nul != std::string::npos)
        header.resize(nul);
    if (!state->parse(header, error))
        return false;
    uint64_t size = 0;
    // The file must also hold the whole flash that the parsed header describes.
    if (!mFile.size(&size) || size < HEADER_SIZE + state->flashBytes()) {
        if (error)
            *error = mPath + ": truncated device file";
        return false;
    }
    return true;
}

bool VirtualDeviceFile::writeState(const VirtualDeviceState &state, std::string *error)
{
    std::string header = state.serialize();
    if (header.size() > HEADER_SIZE) {
        if (error)
            *error = "header too large";
        return false;
    }
    // Padding to the full header size overwrites any longer header that was there before.
    header.resize(HEADER_SIZE, '\n');
    if (!mFile.writeAt(0, header.data(), header.size())) {
        if (error)
            *error = mPath + ": write failed";
        return false;
    }
    return true;
}

bool VirtualDeviceFile::readFlash(uint64_t offset, uint8_t *data, size_t length) const
{
    // Offsets count from the start of the flash, just after the header.
    return mFile.isOpen() && mFile.readAt(HEADER_SIZE + offset, data, length);
}

bool VirtualDeviceFile::writeFlash(uint64_t offset, const uint8_t *data, size_t length)
{
    return mFile.isOpen() && mFile.writeAt(HEADER_SIZE + offset, data, length);
}

bool VirtualDeviceFile::stillPlugged() const
{
    // Compares the open file with whatever now sits at mPath.
    return mFile.isSameFileAs(mPath);
}

bool VirtualDeviceFile::moveToUnplugged(std::string *error)
{
    std::string dir = ".";
    std::string name = mPath;
    // Both separators are accepted; a path with neither is taken as relative to the current
    // directory.
    const size_t slash = mPath.find_last_of("/\\");
    if (slash != std::string::npos) {
        dir = mPath.substr(0, slash);
        name = mPath.substr(slash + 1);
    }
    std::string target = dir + "/" + UNPLUGGED_DIR;
    std::error_code ec;
    // The error code is not checked, so a directory that already exists is no obstacle.
    std::filesystem::create_directory(target, ec);
    target += "/" + name;
    // The file keeps its name inside the subdirectory.
    return DeviceFileHandle::replaceFile(mPath, target, error);
}
