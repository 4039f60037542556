// kvr-vdev: creates, lists, shows, plugs and unplugs virtual DFU devices.
#include "dfudevicemodel.h"
#include "vdevpresets.h"
#include "virtualdevicefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// The option defaults in parentheses and the example keys for set are text only; parsing happens
// in cmdCreate and cmdSet.
const char *const USAGE =
    "usage: kvr-vdev [--dir DIR] COMMAND ...\n"
    "\n"
    "Virtual USB DFU devices: one file NAME.vdev per device in DIR (default: $KVR_VIRTUAL_DEVICE_DIR,\n"
    "else \"virtual-devices\"). A file in DIR is a device plugged in; unplugged devices wait in\n"
    "DIR/unplugged/ with their flash kept.\n"
    "\n"
    "Commands:\n"
    "  create PRESET NAME [options]   make a device (PRESET: KVR7000, ZR143, KVR8000), plugged in\n"
    "      --fw-version X.Y     firmware version (KVR7000 4.12, ZR143 2.3, KVR8000 1.5)\n"
    "      --bl-version X.Y     boot-loader version (KVR7000 1.0, KVR8000 1.2)\n"
    "      --line TEXT          product line of the firmware record (KVR7, ZR143, KVR8000)\n"
    "      --micro CODE         micro code of the firmware record (H23KB, H21KA, W902RQX)\n"
    "      --bl-micro CODE      micro code of the boot-loader record (default: --micro)\n"
    "      --date TEXT          firmware build date text\n"
    "      --serial N           serial number (Col_Matricola and Col_SN / Loc_SN)\n"
    "      --model TEXT         model text of the settings table (KVR7300, KVR8000H)\n"
    "      --gsm                GSM link registered (GSM association flag)\n"
    "      --radio-locator N    serial of the associated locator (radio association; 0 = none)\n"
    "      --device-id N        chip device id (KVR7000 0x461, ZR143 0x415, KVR8000 0x470)\n"
    "      --flash-kib N        flash size in KiB (512)\n"
    "      --tab-version N      settings table version (7)\n"
    "      --hw MAJOR.MINOR     hardware version in the settings table (2.1)\n"
    "      --year N --month N   production year and month (2023, 4)\n"
    "      --iccid TEXT --imei TEXT\n"
    "      --no-ble             tracker without Bluetooth LE\n"
    "      --erased-table       leave the settings table and backup pages erased (0xFF)\n"
    "      --transfer-size N    wTransferSize (2048)\n"
    "      --unplugged          create it unplugged\n"
    "      --force              replace an existing device of that name\n"
    "  list                           devices with their state\n"
    "  show NAME                      settings, faults and decoded records of a device\n"
    "  plug NAME                      plug in (the device starts in its DFU boot loader)\n"
    "  unplug NAME                    unplug (the flash is kept)\n"
    "  set NAME KEY=VALUE ...         change settings, busy times or faults, e.g.\n"
    "      busy_erase_ms=25 busy_program_ms=20 read_protected=1 dfu_mode=1 device_id=0x415\n"
    "      fault_write_error_addr=0x08020000 fault_verify_mismatch_addr=0x08020010\n"
    "      fault_disconnect_percent=50 fault_gone_before_attach=1\n"
    "      fault_once=1 (the write error and verify mismatch strike once)\n"
    "      fault_stuck_busy_addr=0x0807E000 (addresses: none to clear)\n"
    "      fault_transfer=120 fault_transfer_kind=unplug|stall|error (control transfer 120,\n"
    "      counted by transfers=, fails once; transfers=0 starts the count again)\n"
    "  read NAME ADDRESS LENGTH [FILE] flash bytes as a hex dump, or into FILE\n"
    "  remove NAME                    delete the device\n";

// Device directory shared by every command; main sets it before dispatching and it is never
// changed after that.
std::string g_dir;

std::string devicePath(const std::string &name)
{
    return g_dir + "/" + name + VirtualDeviceFile::SUFFIX;
}

std::string unpluggedPath(const std::string &name)
{
    return g_dir + "/" + VirtualDeviceFile::UNPLUGGED_DIR + "/" + name + VirtualDeviceFile::SUFFIX;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void makeDir(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directory(path, ec);
}

int fail(const std::string &text)
{
    std::fprintf(stderr, "kvr-vdev: %s\n", text.c_str());
    return 1;
}

// Names become file names in g_dir, so only letters, digits, '-', '_' and '.' are accepted, at
// most 64 characters, and a leading '.' is refused, which also rules out "." and "..".
bool validName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; })
           && name[0] != '.';
}

// The device's file, plugged in or not.
bool locate(const std::string &name, std::string *path, bool *plugged)
{
    // A plugged-in file wins, so if the same name is in both places the unplugged copy is never
    // found.
    if (exists(devicePath(name))) {
        *path = devicePath(name);
        *plugged = true;
        return true;
    }
    if (exists(unpluggedPath(name))) {
        *path = unpluggedPath(name);
        *plugged = false;
        return true;
    }
    return false;
}

bool parseU32(const std::string &s, uint32_t *v)
{
    // errno is cleared first because strtoull only sets it on failure.
    errno = 0;
    char *end = nullptr;
    // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so "0x461", "1121" and "02141"
    // all give the same value.
    unsigned long long r = std::strtoull(s.c_str(), &end, 0);
    // The leading '-' check is needed because strtoull accepts "-1" and wraps it to a large value;
    // trailing text such as "12k" is refused through *end.
    if (s.empty() || errno || *end || r > 0xFFFFFFFFull || s[0] == '-')
        return false;
    *v = uint32_t(r);
    return true;
}

// Reads the device state under VirtualDeviceFile::withLocked, passes it to fn, and writes it back
// only when write is true and fn returned true; a false from readState or fn stops the chain, so
// nothing is written.
bool withFile(const std::string &path, bool write,
              const std::function<bool(VirtualDeviceFile &, VirtualDeviceState &)> &fn, std::string *error)
{
    return VirtualDeviceFile::withLocked(
        path,
        [&](VirtualDeviceFile &f) {
            VirtualDeviceState st;
            return f.readState(&st, error) && fn(f, st) && (!write || f.writeState(st, error));
        },
        error);
}

int cmdCreate(const std::vector<std::string> &args)
{
    if (args.size() < 2)
        return fail("create needs PRESET and NAME");
    vdev::Options o;
    o.preset = args[0];
    const std::string name = args[1];
    if (!validName(name))
        return fail("bad device name \"" + name + "\" (letters, digits, - _ .)");
    bool force = false, unplugged = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Consumes the next argument by advancing the loop index i, so the option's value is not
        // read again as an option; it fails when the option is the last argument.
        auto value = [&](std::string *out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        auto number = [&](uint32_t *out) {
            std::string v;
            return value(&v) && parseU32(v, out);
        };
        std::string v;
        uint32_t n = 0;
        bool ok = true;
        if (a == "--fw-version")
            ok = value(&o.fwVersion);
        else if (a == "--bl-version")
            ok = value(&o.blVersion);
        else if (a == "--line")
            ok = value(&o.line);
        else if (a == "--micro")
            ok = value(&o.micro);
        else if (a == "--bl-micro")
            ok = value(&o.blMicro);
        else if (a == "--date")
            ok = value(&o.date);
        else if (a == "--serial")
            ok = number(&o.serial);
        else if (a == "--model")
            ok = value(&o.model);
        else if (a == "--gsm")
            o.gsmRegistered = true;
        else if (a == "--radio-locator")
            ok = number(&o.radioLocator);
        else if (a == "--device-id") {
            // Only the low 12 bits are kept, so 0x1461 becomes 0x461; the masked value is stored
            // even when parsing failed, but the failure then ends the command.
            ok = number(&n);
            o.deviceId = int(n & 0xFFF);
        } else if (a == "--flash-kib")
            ok = number(&o.flashKiB);
        else if (a == "--tab-version")
            ok = number(&o.tableVersion);
        else if (a == "--hw") {
            // "2.1" is split into "2" and "1" and each half is converted to hardware major and
            // minor.
            ok = value(&v);
            std::string ma, mi;
            ok = ok && vdev::splitVersion(v, &ma, &mi);
            if (ok) {
                o.hwMajor = uint32_t(std::stoul(ma));
                o.hwMinor = uint32_t(std::stoul(mi));
            }
        } else if (a == "--year")
            ok = number(&o.year);
        else if (a == "--month")
            ok = number(&o.month);
        else if (a == "--iccid")
            ok = value(&o.iccid);
        else if (a == "--imei")
            ok = value(&o.imei);
        else if (a == "--no-ble")
            o.ble = false;
        else if (a == "--erased-table")
            o.erasedTable = true;
        else if (a == "--transfer-size") {
            // wTransferSize is a 16-bit field, so 65535 is the largest accepted value and 65536 is
            // refused.
            ok = number(&n) && n <= 0xFFFF;
            o.transferSize = uint16_t(n);
        } else if (a == "--unplugged")
            unplugged = true;
        else if (a == "--force")
            force = true;
        else
            return fail("unknown option " + a);
        if (!ok)
            return fail("bad or missing value for " + a);
    }
    VirtualDeviceState st;
    std::vector<uint8_t> flash;
    std::string error;
    // The device is built in memory before anything touches the directory, so a bad preset or
    // option leaves no file behind.
    if (!vdev::makeDevice(o, &st, &flash, &error))
        return fail(error);
    makeDir(g_dir);
    std::string path = devicePath(name);
    // path is where the new file goes and other is the same name in the opposite place; the swap
    // for --unplugged turns these around.
    std::string other = unpluggedPath(name);
    if (unplugged) {
        makeDir(g_dir + "/" + VirtualDeviceFile::UNPLUGGED_DIR);
        std::swap(path, other);
    }
    // A device of the same name in the opposite place is refused, or deleted with --force, so that
    // a name never exists both plugged and unplugged.
    if (exists(other)) {
        if (!force)
            return fail("device \"" + name + "\" already exists (use --force)");
        ::unlink(other.c_str());
    }
    // force is passed on, leaving create to decide what to do with a file already at the target
    // path.
    if (!VirtualDeviceFile::create(path, st, flash, force, &error))
        return fail(error);
    std::printf("%s: %s device created %s\n", name.c_str(), st.preset.c_str(),
                unplugged ? "(unplugged)" : "and plugged in");
    return 0;
}

// Returns the sorted base names of the files that end in the device suffix; a name equal to the
// suffix alone is skipped, and a missing directory gives an empty list.
std::vector<std::string> namesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        const std::string suffix = VirtualDeviceFile::SUFFIX;
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n.substr(0, n.size() - suffix.size()));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int cmdList()
{
    std::printf("%-20s %-8s %-10s %-9s %s\n", "NAME", "PRESET", "PLUGGED", "MODE", "FLASH");
    // Pass 0 lists plugged-in devices and pass 1 lists unplugged ones.
    for (int pass = 0; pass < 2; ++pass) {
        const std::string dir = pass == 0 ? g_dir : g_dir + "/" + VirtualDeviceFile::UNPLUGGED_DIR;
        for (const std::string &n : namesIn(dir)) {
            // An unplugged file whose name is also plugged in is skipped, matching locate, which
            // always picks the plugged file.
            if (pass == 1 && exists(devicePath(n)))
                continue;
            DfuDeviceModel m(dir + "/" + n + VirtualDeviceFile::SUFFIX);
            VirtualDeviceState st;
            std::string error;
            // One unreadable file is reported on its own line and the listing goes on.
            if (!m.readState(&st, &error)) {
                std::printf("%-20s (unreadable: %s)\n", n.c_str(), error.c_str());
                continue;
            }
            std::printf("%-20s %-8s %-10s %-9s %u KiB at 0x%08X\n", n.c_str(), st.preset.c_str(),
                        pass == 0 ? "yes" : "no", st.dfuMode ? "dfu" : "app", st.flashKiB, st.flashBase);
        }
    }
    return 0;
}

bool readFlash(const std::string &path, const VirtualDeviceState &st, uint32_t address, uint32_t length,
               std::vector<uint8_t> *out)
{
    // The end is computed in 64 bits so that address plus length cannot wrap; for example, with a
    // base of 0x08000000 and 512 KiB, address 0x0807FFF0 and length 0x20 end at 0x08080010, past
    // 0x08080000, and the read is refused.
    if (address < st.flashBase || uint64_t(address) + length > uint64_t(st.flashBase) + st.flashBytes())
        return false;
    VirtualDeviceFile f;
    if (!f.open(path, nullptr))
        return false;
    out->assign(length, 0);
    // Addresses are absolute; the file is read at the offset from the start of flash.
    return f.readFlash(address - st.flashBase, out->data(), length);
}

// A record of the device's flash, laid out as usbdfurecords.h describes it.
template <typename Record>
bool readRecord(const std::string &path, const VirtualDeviceState &st, uint32_t address, Record *record)
{
    std::vector<uint8_t> bytes;
    if (!readFlash(path, st, address, uint32_t(sizeof(Record)), &bytes))
        return false;
    // The bytes are copied as they are into the record type, so the record's layout must match the
    // flash layout byte for byte.
    std::memcpy(record, bytes.data(), sizeof(Record));
    return true;
}

// A record's text field, up to its first NUL.
template <size_t N>
std::string text(const char (&field)[N])
{
    // The scan stops at N, so a field filled to the end with no NUL gives all N characters.
    size_t n = 0;
    while (n < N && field[n])
        ++n;
    return std::string(field, n);
}

// Prints the settings table at address; hw major is the low byte of HwVer and minor is the low
// byte of pad0_2. If the read fails, nothing is printed.
template <typename Table>
void showCollarTable(const std::string &path, const VirtualDeviceState &st, uint32_t address)
{
    Table t;
    if (readRecord(path, st, address, &t))
        std::printf("%-22s @0x%08X: TabVer %u, hw %u.%u, Col_SN %u, Col_Matricola %u, year %u, month %u, "
                    "Modello \"%s\"\n",
                    "settings table", address, t.TabVer, t.HwVer & 0xFF, t.pad0_2 & 0xFF, t.Col_SN, t.Col_Matricola,
                    t.Col_AnnoProduzione, t.Col_MeseProduzione, text(t.Modello).c_str());
}

template <typename Backup>
void showBackup(const std::string &path, const VirtualDeviceState &st, uint32_t address)
{
    Backup b;
    if (!readRecord(path, st, address, &b))
        return;
    const unsigned loc = b.MatricolaLocalizzatore;
    const unsigned gsm = b.GSMConfig.Registrato;
    std::printf("%-22s @0x%08X: Version %u, MatricolaLocalizzatore %u (radio %s), GSM Registrato %u (%s)",
                "backup memory", address, unsigned(b.Version), loc, loc ? "associated" : "not associated", gsm,
                gsm ? "associated" : "not associated");
    // ICCID and IMEI are printed only for BackupMem_TypeDef; for the KVR8 layout, cmdShow prints
    // them from the second backup page.
    if constexpr (std::is_same<Backup, BackupMem_TypeDef>::value)
        std::printf(", ICCID \"%s\", IMEI \"%s\"", text(b.ICCID).c_str(), text(b.IMEI).c_str());
    std::printf("\n");
}

void showInfo(const char *label, const std::string &path, const VirtualDeviceState &st, uint32_t address)
{
    std::vector<uint8_t> r;
    if (!readFlash(path, st, address, uint32_t(sizeof(info_TypeDef)), &r))
        return;
    // The info record is read as raw bytes of the size of info_TypeDef and decoded by
    // vdev::parseInfoRecord into text fields.
    const vdev::InfoRecord i = vdev::parseInfoRecord(r.data());
    std::printf("%-22s @0x%08X: version %s.%s, date \"%s\", line \"%s\", micro \"%s\"\n", label, address,
                i.versionMajor.c_str(), i.versionMinor.c_str(), i.date.c_str(), i.line.c_str(), i.micro.c_str());
}

int cmdShow(const std::string &name)
{
    std::string path;
    bool plugged = false;
    if (!locate(name, &path, &plugged))
        return fail("no device \"" + name + "\" in " + g_dir);
    DfuDeviceModel m(path);
    VirtualDeviceState st;
    std::string error;
    if (!m.readState(&st, &error))
        return fail(error);
    std::printf("device: %s (%s), %s, %s\n", name.c_str(), path.c_str(), plugged ? "plugged in" : "unplugged",
                st.dfuMode ? "in DFU mode" : "running its application (left DFU mode)");
    // The settings text is printed from just after its second line break, so the first two lines
    // of serialize() are left out of this section.
    std::printf("\n[settings]\n%s",
                st.serialize().substr(st.serialize().find('\n', st.serialize().find('\n') + 1) + 1).c_str());
    std::printf("\n[memory map]\n");
    for (const std::string &alt : DfuDeviceModel::altSettingNames(st))
        std::printf("  %s\n", alt.c_str());
    vdev::Layout l;
    // Presets with no known layout stop after the memory map and still succeed.
    if (!vdev::layoutFor(st.preset, &l))
        return 0;
    std::printf("\n[records]\n");
    // A zero boot-loader info address means the preset has none, so that record is skipped.
    if (l.infoBootloader)
        showInfo("boot-loader info", path, st, l.infoBootloader);
    showInfo("firmware info", path, st, l.infoFirmware);
    switch (l.records) {
    case DfuModels::RecordLayout::TrackerZR143: {
        DefaultSettingZR143_TypeDef t;
        if (readRecord(path, st, l.table, &t))
            std::printf("%-22s @0x%08X: Ver %u, hw %u.%u, Loc_SN %u, BleIsInstalled %u\n", "default settings", l.table,
                        t.Ver, t.HwVer & 0xFF, t.pad0_2 & 0xFF, t.Loc_SN, t.BleIsInstalled);
        break;
    }
    case DfuModels::RecordLayout::Kvr7Collar:
        showCollarTable<Setting_TypeDef>(path, st, l.table);
        showBackup<BackupMem_TypeDef>(path, st, l.backup);
        break;
    case DfuModels::RecordLayout::Kvr8Collar: {
        showCollarTable<KVR8Setting_TypeDef>(path, st, l.table);
        showBackup<KVR8BackupMem_TypeDef>(path, st, l.backup);
        KVR8Backup1Mem_TypeDef b;
        // The second backup page is read only when the layout gives it a nonzero address.
        if (l.backup1 && readRecord(path, st, l.backup1, &b))
            std::printf("%-22s @0x%08X: Version %u, ICCID \"%s\", IMEI \"%s\"\n", "second backup page", l.backup1,
                        unsigned(b.Version), text(b.ICCID).c_str(), text(b.IMEI).c_str());
        break;
    }
    }
    return 0;
}

int cmdPlug(const std::string &name)
{
    std::string path;
    bool plugged = false;
    if (!locate(name, &path, &plugged))
        return fail("no device \"" + name + "\" in " + g_dir);
    // An unplugged device is first moved into g_dir; a device already plugged in is not moved but
    // still goes through the state reset below.
    if (!plugged && ::rename(path.c_str(), devicePath(name).c_str()) != 0)
        return fail(std::string("cannot plug in: ") + std::strerror(errno));
    // Plugged in with its boot button held: the device starts in the DFU boot loader.
    std::string error;
    // The state is reset every time the device is plugged: DFU mode, alternate setting 0, status
    // 0, and no pending leave, stuck busy or busy period left from before.
    if (!withFile(
            devicePath(name), true,
            [](VirtualDeviceFile &, VirtualDeviceState &st) {
                st.dfuMode = true;
                st.state = 2;
                st.status = 0;
                st.alt = 0;
                st.pendingLeave = false;
                st.stuckBusy = false;
                st.busyUntilMs = 0;
                return true;
            },
            &error))
        return fail(error);
    std::printf("%s: plugged in\n", name.c_str());
    return 0;
}

int cmdUnplug(const std::string &name)
{
    if (!exists(devicePath(name)))
        return fail("no plugged-in device \"" + name + "\" in " + g_dir);
    // The unplugged directory is made first because the rename fails if it does not exist.
    makeDir(g_dir + "/" + VirtualDeviceFile::UNPLUGGED_DIR);
    if (::rename(devicePath(name).c_str(), unpluggedPath(name).c_str()) != 0)
        return fail(std::string("cannot unplug: ") + std::strerror(errno));
    std::printf("%s: unplugged\n", name.c_str());
    return 0;
}

int cmdSet(const std::string &name, const std::vector<std::string> &assignments)
{
    std::string path;
    bool plugged = false;
    if (!locate(name, &path, &plugged))
        return fail("no device \"" + name + "\" in " + g_dir);
    if (assignments.empty())
        return fail("set needs KEY=VALUE");
    std::string error;
    bool ok = withFile(
        path, true,
        [&](VirtualDeviceFile &, VirtualDeviceState &st) {
            // The settings are edited as serialized text and then parsed again, so each value is
            // checked by the same parser that reads the file.
            std::string header = st.serialize();
            for (const std::string &a : assignments) {
                size_t eq = a.find('=');
                if (eq == std::string::npos || eq == 0) {
                    error = "expected KEY=VALUE, got \"" + a + "\"";
                    return false;
                }
                const std::string key = a.substr(0, eq);
                const std::string value = a.substr(eq + 1);
                if (value.find('\n') != std::string::npos) {
                    error = "line breaks are not allowed in values";
                    return false;
                }
                // A key counts only at the start of a line after a line break, so a key that
                // appears only inside another line's value or on the first line does not match.
                const size_t at = header.find("\n" + key + "=");
                // preset is refused even though it is in the text, which keeps it fixed after
                // create.
                if (at == std::string::npos || key == "preset") {
                    error = "unknown or fixed setting \"" + key + "\"";
                    return false;
                }
                // Replaces the text from just after "KEY=" to the end of that line; for
                // busy_erase_ms=25, only the old value after "\nbusy_erase_ms=" changes. When the
                // key is set twice, the later assignment wins.
                const size_t from = at + 1 + key.size() + 1;
                const size_t to = header.find('\n', from);
                header.replace(from, to - from, value);
            }
            VirtualDeviceState changed;
            // A parse failure leaves st as it was, so withFile writes nothing and no assignment is
            // applied.
            if (!changed.parse(header, &error))
                return false;
            // Flash size, base and page size must stay as created, since the flash data already in
            // the file was laid out with them.
            if (changed.flashKiB != st.flashKiB || changed.flashBase != st.flashBase
                || changed.pageSize != st.pageSize) {
                error = "the flash geometry cannot be changed";
                return false;
            }
            // Copying into st is what withFile then writes back.
            st = changed;
            return true;
        },
        &error);
    if (!ok)
        return fail(error);
    return 0;
}

int cmdRead(const std::vector<std::string> &args)
{
    if (args.size() < 3)
        return fail("read needs NAME ADDRESS LENGTH");
    std::string path;
    bool plugged = false;
    if (!locate(args[0], &path, &plugged))
        return fail("no device \"" + args[0] + "\" in " + g_dir);
    uint32_t address = 0, length = 0;
    // Both numbers go through parseU32, so they may be given in decimal or with 0x.
    if (!parseU32(args[1], &address) || !parseU32(args[2], &length))
        return fail("bad address or length");
    DfuDeviceModel m(path);
    VirtualDeviceState st;
    std::string error;
    std::vector<uint8_t> data;
    if (!m.readState(&st, &error))
        return fail(error);
    if (!readFlash(path, st, address, length, &data))
        return fail("the range is outside the flash");
    // With a FILE argument the raw bytes are written and nothing is printed.
    if (args.size() > 3) {
        std::ofstream out(args[3], std::ios::binary);
        out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
        if (!out)
            return fail("cannot write " + args[3]);
        return 0;
    }
    // Sixteen bytes per line, each line starting with its absolute address; a length of 20 gives
    // one full line and a second line of 4 bytes, and a length of 0 prints nothing.
    for (uint32_t i = 0; i < length; i += 16) {
        std::printf("%08X ", address + i);
        for (uint32_t j = i; j < i + 16 && j < length; ++j)
            std::printf(" %02X", data[j]);
        std::printf("\n");
    }
    return 0;
}

int cmdRemove(const std::string &name)
{
    std::string path;
    bool plugged = false;
    if (!locate(name, &path, &plugged))
        return fail("no device \"" + name + "\" in " + g_dir);
    // Deletes whichever file locate found, the plugged-in one first, so a name present both ways
    // needs two removes.
    if (::unlink(path.c_str()) != 0)
        return fail(std::string("cannot remove: ") + std::strerror(errno));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const char *env = std::getenv("KVR_VIRTUAL_DEVICE_DIR");
    // An empty KVR_VIRTUAL_DEVICE_DIR counts as unset and the default "virtual-devices" is used.
    g_dir = (env && *env) ? env : "virtual-devices";
    // Only arguments starting with "--" before the command are global options; any other such
    // option, or --dir with no value, prints the usage and exits with 2.
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args[0] == "--help" || args[0] == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (args[0] == "--dir" && args.size() > 1) {
            g_dir = args[1];
            args.erase(args.begin(), args.begin() + 2);
            continue;
        }
        if (args[0].rfind("--dir=", 0) == 0) {
            g_dir = args[0].substr(6);
            args.erase(args.begin());
            continue;
        }
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (args.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Checks that the command has a valid device name before it runs; create checks its name
    // itself because its first argument is the preset.
    auto needName = [&]() {
        if (rest.empty() || !validName(rest[0])) {
            std::fprintf(stderr, "kvr-vdev: %s needs a device NAME\n", cmd.c_str());
            return false;
        }
        return true;
    };
    // Unlike --help, the help command is read after the global options, so "--dir X help" also
    // works.
    if (cmd == "help")
        return std::fputs(USAGE, stdout), 0;
    if (cmd == "create")
        return cmdCreate(rest);
    if (cmd == "list")
        return cmdList();
    if (cmd == "show")
        return needName() ? cmdShow(rest[0]) : 2;
    if (cmd == "plug")
        return needName() ? cmdPlug(rest[0]) : 2;
    if (cmd == "unplug")
        return needName() ? cmdUnplug(rest[0]) : 2;
    if (cmd == "set")
        return needName() ? cmdSet(rest[0], std::vector<std::string>(rest.begin() + 1, rest.end())) : 2;
    if (cmd == "read")
        return needName() ? cmdRead(rest) : 2;
    if (cmd == "remove")
        return needName() ? cmdRemove(rest[0]) : 2;
    std::fprintf(stderr, "kvr-vdev: unknown command \"%s\"\n\n%s", cmd.c_str(), USAGE);
    return 2;
}
