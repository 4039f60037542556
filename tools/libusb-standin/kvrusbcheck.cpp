// kvr-usbcheck: the two sides of a virtual DFU device from the command line.
//
// Device side (a device file, no host involved):
//   kvr-usbcheck create FILE [--flash-kib N] [--serial TEXT] [--overwrite]
//   kvr-usbcheck state FILE                 boot loader state, counters, busy model, faults
//   kvr-usbcheck transfers FILE             control transfers the device has answered
//   kvr-usbcheck reset-transfers FILE
//   kvr-usbcheck busy FILE ERASE_MS PROGRAM_MS [MASS_ERASE_MS COMMAND_MS]
//   kvr-usbcheck busy-spent FILE            ms the device spent erasing and programming since
//                                           the host last opened it
//   kvr-usbcheck fault FILE clear|write-error=ADDR|verify-mismatch=ADDR|disconnect-percent=N
//   kvr-usbcheck dump FILE ADDR LENGTH OUT  flash bytes straight from the file
//   kvr-usbcheck enter-dfu FILE             the device restarts into its boot loader (after a leave)
//   kvr-usbcheck plug FILE                  plugs an unplugged device in again
//
// Host side, through our flash library (KVR_FLASH_TRANSPORT / KVR_VIRTUAL_DEVICE_DIR as
// everywhere; the first device listed is used):
//   kvr-usbcheck list
//   kvr-usbcheck write IMAGE ADDR [--verify]
//   kvr-usbcheck read ADDR LENGTH OUT
//   kvr-usbcheck execute ADDR
//
// Exit status 0 on success, 1 on a failed operation, 2 on a usage error.
#include "FlashSuite_API.h"
#include "dfudevicemodel.h"
#include "dfuprotocol.h"
#include "virtualdevicefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Prints the synopsis of every command to standard error and returns 2, so each caller can write
// "return usage();" and give the usage-error exit status in one step.
int usage()
{
    std::fprintf(stderr,
                 "usage: kvr-usbcheck create FILE [--flash-kib N] [--serial TEXT] [--overwrite]\n"
                 "       kvr-usbcheck state|transfers|reset-transfers|busy-spent FILE\n"
                 "       kvr-usbcheck busy FILE ERASE_MS PROGRAM_MS [MASS_ERASE_MS COMMAND_MS]\n"
                 "       kvr-usbcheck fault FILE clear|write-error=ADDR|verify-mismatch=ADDR|disconnect-percent=N\n"
                 "       kvr-usbcheck dump FILE ADDR LENGTH OUT | enter-dfu FILE | plug FILE\n"
                 "       kvr-usbcheck list | write IMAGE ADDR [--verify] | read ADDR LENGTH OUT | execute ADDR\n");
    return 2;
}

// Parses a whole argument as an unsigned number: decimal, hex with a leading 0x, or octal with a
// leading 0, as strtoull reads them with base 0. *value is written only on success.
bool number(const char *text, uint64_t *value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // Rejects an empty argument, any trailing character ("12k" stops at 'k') and a value out of
    // range, which strtoull reports through errno. errno is cleared first so that an earlier error
    // cannot leak in.
    if (!*text || *end || errno)
        return false;
    *value = v;
    return true;
}

// Reads, changes and writes back a device's state under the device's lock.
bool editState(const std::string &path, const std::function<void(VirtualDeviceState &)> &change)
{
    std::string error;
    const bool ok = VirtualDeviceFile::editState(path, change, &error);
    if (!ok)
        std::fprintf(stderr, "kvr-usbcheck: %s\n", error.empty() ? path.c_str() : error.c_str());
    return ok;
}

// Reads a device file's state through the device model without changing it. On failure it prints
// the message (or the path) and returns false, so callers only have to return 1.
bool readState(const std::string &path, VirtualDeviceState *st)
{
    std::string error;
    if (DfuDeviceModel(path).readState(st, &error))
        return true;
    std::fprintf(stderr, "kvr-usbcheck: %s\n", error.empty() ? path.c_str() : error.c_str());
    return false;
}

// Writes the bytes to a new or truncated file in binary mode. The result is true only when the
// stream is still good after the write, so a failed open and a short write both give false.
bool writeFile(const std::string &path, const uint8_t *data, size_t length)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(length));
    return bool(out);
}

// Converts a narrow path into the wide string the flash library takes.
std::wstring wide(const std::string &text)
{
    std::vector<wchar_t> buf(text.size() + 1);
    const size_t n = std::mbstowcs(buf.data(), text.c_str(), buf.size());
    // mbstowcs returns size_t(-1) when it cannot convert under the current locale. The fallback
    // then widens byte by byte, which keeps plain ASCII paths intact.
    return n == size_t(-1) ? std::wstring(text.begin(), text.end()) : std::wstring(buf.data(), n);
}

// Log callback handed to the flash library: messages of kind 2 and above go to standard error, and
// lower kinds are dropped.
void logMessage(int kind, const wchar_t *text)
{
    if (kind >= 2)
        std::fprintf(stderr, "%ls\n", text);
}

// Shared first step of write, read and execute. It installs the log callback, lists DFU devices
// with the protocol header's product and vendor IDs, and connects to the boot loader of the first
// one. Callers call deleteInterfaceList when they are done.
bool attachFirst()
{
    setVerbosityLevel(1);
    displayCallBacks callbacks{nullptr, logMessage, nullptr};
    setDisplayCallbacks(callbacks);
    dfuDeviceInfo *list = nullptr;
    // A count of zero or less, or no list at all, means there is nothing to attach to.
    if (getDfuDeviceList(&list, dfu::PRODUCT_ID, dfu::VENDOR_ID) <= 0 || !list) {
        std::fprintf(stderr, "kvr-usbcheck: no DFU device\n");
        return false;
    }
    if (connectDfuBootloader(list[0].usbIndex) != 0) {
        std::fprintf(stderr, "kvr-usbcheck: cannot attach to the DFU device\n");
        return false;
    }
    return true;
}

// Handles the commands that work on a device file directly, with argv[2] always being that file.
// An unknown command ends in usage.
int deviceCommand(const std::string &cmd, int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string path = argv[2];
    if (cmd == "create") {
        VirtualDeviceState st;
        bool overwrite = false;
        // Options are read in pairs: --flash-kib and --serial consume the following argument.
        // Anything unrecognised, a missing value, or a size outside 1..65536 KiB aborts with
        // usage.
        for (int i = 3; i < argc; ++i) {
            uint64_t v = 0;
            if (!std::strcmp(argv[i], "--overwrite"))
                overwrite = true;
            else if (!std::strcmp(argv[i], "--flash-kib") && i + 1 < argc && number(argv[++i], &v) && v > 0
                     && v <= 65536)
                st.flashKiB = uint32_t(v);
            else if (!std::strcmp(argv[i], "--serial") && i + 1 < argc)
                st.serial = argv[++i];
            else
                return usage();
        }
        std::string error;
        // The flash is created with every byte 0xFF, the value erased flash reads as.
        if (!VirtualDeviceFile::create(path, st, std::vector<uint8_t>(st.flashBytes(), 0xFF), overwrite, &error)) {
            std::fprintf(stderr, "kvr-usbcheck: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "state") {
        VirtualDeviceState st;
        if (!readState(path, &st))
            return 1;
        // Prints one line of key=value pairs. The 64-bit counters are cast to unsigned long long
        // so that they match the %llu conversions on every platform.
        std::printf("dfu_mode=%d state=%u status=%u alt=%u transfers=%llu erased=%llu written=%llu "
                    "busy_erase_ms=%u busy_program_ms=%u\n",
                    st.dfuMode ? 1 : 0, st.state, st.status, st.alt, (unsigned long long)st.transfers,
                    (unsigned long long)st.erasedBytes, (unsigned long long)st.writtenBytes, st.busyEraseMs,
                    st.busyProgramMs);
        return 0;
    }
    if (cmd == "transfers") {
        VirtualDeviceState st;
        if (!readState(path, &st))
            return 1;
        std::printf("%llu\n", (unsigned long long)st.transfers);
        return 0;
    }
    // The device model zeroes the transfer counter; its result decides between exit status 0 and
    // 1.
    if (cmd == "reset-transfers")
        return DfuDeviceModel(path).resetTransferCount() ? 0 : 1;
    if (cmd == "busy") {
        uint64_t v[4] = {0, 0, 0, 0};
        // argc 5 gives the erase and program times, and argc 7 adds the mass-erase and command
        // times; times not given are passed as 0. Each must fit in 24 bits, so at most 0xFFFFFF
        // ms.
        if (argc != 5 && argc != 7)
            return usage();
        for (int i = 3; i < argc; ++i)
            if (!number(argv[i], &v[i - 3]) || v[i - 3] > 0xFFFFFF)
                return usage();
        return DfuDeviceModel(path).setBusyTimes(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3])) ? 0
                                                                                                                 : 1;
    }
    if (cmd == "busy-spent") {
        VirtualDeviceState st;
        if (!readState(path, &st))
            return 1;
        // Derives the busy time from the counters: one erase time per whole page erased, plus the
        // program time per 2048 bytes written, rounded up. Example: 4096 bytes erased on 2048-byte
        // pages at 30 ms gives 60; 1000 bytes written at 10 ms gives (10000 + 2047) / 2048 = 5;
        // the output is 65. A page size of 0 counts no pages.
        const uint64_t pages = st.pageSize ? st.erasedBytes / st.pageSize : 0;
        const uint64_t ms = pages * st.busyEraseMs + (st.writtenBytes * st.busyProgramMs + 2047) / 2048;
        std::printf("%llu\n", (unsigned long long)ms);
        return 0;
    }
    if (cmd == "fault") {
        if (argc != 4)
            return usage();
        const std::string what = argv[3];
        const size_t eq = what.find('=');
        // The argument is split at the first '='. With no '=' the whole text is the key, and only
        // "clear" may come without a value; "clear=5" also counts as clear, because the value is
        // then never parsed.
        const std::string key = what.substr(0, eq);
        uint64_t v = 0;
        if (key != "clear" && (eq == std::string::npos || !number(what.c_str() + eq + 1, &v)))
            return usage();
        // Any other key is a usage error, caught before the file is touched.
        if (key != "clear" && key != "write-error" && key != "verify-mismatch" && key != "disconnect-percent")
            return usage();
        return editState(path,
                         [&](VirtualDeviceState &st) {
                             if (key == "clear") {
                                 // clear sets both address faults to -1 and the disconnect
                                 // percentage to 0. It also resets faultGoneBeforeAttach, which
                                 // none of the keys here sets.
                                 st.faultWriteErrorAddr = -1;
                                 st.faultVerifyMismatchAddr = -1;
                                 st.faultDisconnectPercent = 0;
                                 st.faultGoneBeforeAttach = false;
                             } else if (key == "write-error") {
                                 // Addresses are stored as given, without checking them against
                                 // the flash range.
                                 st.faultWriteErrorAddr = int64_t(v);
                             } else if (key == "verify-mismatch") {
                                 st.faultVerifyMismatchAddr = int64_t(v);
                             } else {
                                 st.faultDisconnectPercent = uint32_t(v);
                             }
                         })
                   ? 0
                   : 1;
    }
    if (cmd == "enter-dfu") {
        return editState(path,
                         [](VirtualDeviceState &st) {
                             // Puts the device back into the boot loader: dfuIDLE, status 0,
                             // alternate setting 0, and no pending leave. Listings only show
                             // devices in DFU mode, so the device shows up there again.
                             st.dfuMode = true;
                             st.state = 2; // dfuIDLE
                             st.status = 0;
                             st.alt = 0;
                             st.pendingLeave = false;
                         })
                   ? 0
                   : 1;
    }
    if (cmd == "plug") {
        // The unplugged copy is looked for in the UNPLUGGED_DIR subfolder next to FILE, and a path
        // without '/' uses the working directory. Example: "devs/a.vdev" is moved back from
        // "devs/<UNPLUGGED_DIR>/a.vdev".
        const size_t slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string from = dir + "/" + VirtualDeviceFile::UNPLUGGED_DIR + "/" + name;
        // rename moves the file back in one step. If no unplugged copy exists, the command fails
        // here with the system's message.
        if (std::rename(from.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "kvr-usbcheck: %s: %s\n", from.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (cmd == "dump") {
        uint64_t address = 0, length = 0;
        if (argc != 6 || !number(argv[3], &address) || !number(argv[4], &length))
            return usage();
        VirtualDeviceState st;
        if (!readState(path, &st))
            return 1;
        // Checks the range against the flash window [flashBase, flashBase + flashBytes) before
        // reading. readFlash then takes an offset from flashBase, not an address.
        if (address < st.flashBase || address + length > st.flashBase + st.flashBytes()) {
            std::fprintf(stderr, "kvr-usbcheck: range outside the flash\n");
            return 1;
        }
        VirtualDeviceFile file;
        std::vector<uint8_t> data(length);
        // A failed open, read or write of OUT only gives exit status 1. The open is asked for no
        // error text, so none is printed.
        if (!file.open(path, nullptr) || !file.readFlash(address - st.flashBase, data.data(), data.size())
            || !writeFile(argv[5], data.data(), data.size()))
            return 1;
        return 0;
    }
    return usage();
}

// Handles the commands that act as a host through the flash library. write, read and execute
// attach to the first listed DFU device and release the library's interface list afterwards,
// whether the operation succeeded or not.
int hostCommand(const std::string &cmd, int argc, char **argv)
{
    if (cmd == "list") {
        dfuDeviceInfo *list = nullptr;
        // A count of zero or less prints nothing, and list exits 0 even when no device is found.
        const int n = getDfuDeviceList(&list, dfu::PRODUCT_ID, dfu::VENDOR_ID);
        for (int i = 0; i < n; ++i)
            std::printf("%s bus=%d address=%d product=\"%s\" serial=\"%s\" dfu=0x%04X\n", list[i].usbIndex,
                        list[i].busNumber, list[i].addressNumber, list[i].productId, list[i].serialNumber,
                        list[i].dfuVersion);
        return 0;
    }
    if (cmd == "write") {
        uint64_t address = 0;
        // write takes IMAGE and an address that fits in 32 bits. --verify is the only fifth
        // argument allowed.
        if ((argc != 4 && argc != 5) || !number(argv[3], &address) || address > 0xFFFFFFFF)
            return usage();
        const bool verify = argc == 5 && !std::strcmp(argv[4], "--verify");
        if (argc == 5 && !verify)
            return usage();
        if (!attachFirst())
            return 1;
        // The library's result is 0 on success; any other value becomes exit status 1.
        const int r = downloadFile(wide(argv[2]).c_str(), unsigned(address), 0, verify ? 1 : 0, L"");
        deleteInterfaceList();
        return r == 0 ? 0 : 1;
    }
    if (cmd == "read") {
        uint64_t address = 0, length = 0;
        // read limits the address to 32 bits and the length to 0x10000000 bytes (256 MiB).
        if (argc != 5 || !number(argv[2], &address) || !number(argv[3], &length) || address > 0xFFFFFFFF
            || length > 0x10000000)
            return usage();
        if (!attachFirst())
            return 1;
        unsigned char *data = nullptr;
        const int r = readMemory(unsigned(address), &data, unsigned(length));
        // Success needs a zero result, a non-null buffer and the whole length written to OUT.
        const bool ok = r == 0 && data && writeFile(argv[4], data, length);
        deleteInterfaceList();
        return ok ? 0 : 1;
    }
    if (cmd == "execute") {
        uint64_t address = 0;
        if (argc != 3 || !number(argv[2], &address) || address > 0xFFFFFFFF)
            return usage();
        if (!attachFirst())
            return 1;
        // execute asks the boot loader to run from the address; only a zero result counts as
        // success.
        const int r = execute(unsigned(address));
        deleteInterfaceList();
        return r == 0 ? 0 : 1;
    }
    return usage();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string cmd = argv[1];
    // The four host commands go to hostCommand. Every other word, known or not, goes to
    // deviceCommand, which answers unknown ones with usage.
    if (cmd == "list" || cmd == "write" || cmd == "read" || cmd == "execute")
        return hostCommand(cmd, argc, argv);
    return deviceCommand(cmd, argc, argv);
}
