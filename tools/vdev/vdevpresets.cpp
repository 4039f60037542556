/*
 * Builds simulated flash contents for the supported devices. A small preset table gives each
 * device's default firmware and boot-loader versions, product line, micro code, model and serial.
 * layoutFor joins a preset to the DfuModels entry of the same name to get its addresses and record
 * sizes. applyDefaults fills in and checks an Options. makeFirmwareImage lays out filler code and
 * a firmware information record starting at the application start, and makeDevice combines both
 * with a boot-loader area and settings and backup records in one 0xFF-filled flash buffer.
 * toIntelHex and toSRecord turn an image and its start address into text files.
 */
#include "vdevpresets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace vdev {

namespace {

// Preset names are compared after upper-casing both sides, so kvr8000 finds KVR8000.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// A record's text field: zero-filled, the text cut at the field's width.
template <size_t N>
void setText(char (&field)[N], const std::string &text)
{
    // Zeroing first leaves every byte after the text zero. Text as long as the field or longer
    // fills it with no terminating zero, which parseInfoRecord handles by stopping at the field's
    // width.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Copies the raw object bytes, so the result follows the struct's in-memory layout and the host's
// byte order.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record &record)
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(&record);
    return std::vector<uint8_t>(at, at + sizeof record);
}

// Every record starts all zero, so any field a builder leaves unset goes into flash as zero, not
// as erased 0xFF.
template <typename Record>
Record zeroed()
{
    Record record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// Small deterministic generator for code-like filler bytes.
struct Filler {
    // Generator state. A zero state stays zero forever, which is why makeFirmwareImage never seeds
    // it with zero.
    uint32_t x;
    // Three shift-and-XOR steps advance the state, and the byte returned is bits 11 to 18 of the
    // new state; equal seeds always give equal byte sequences.
    uint8_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return uint8_t(x >> 11);
    }
};

// Copies bytes into flash at an absolute address. There is no bounds check: address must be at
// least base, and the bytes must end within flash.
void place(std::vector<uint8_t> &flash, uint32_t base, uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::copy(bytes.begin(), bytes.end(), flash.begin() + (address - base));
}

// The settings table of a collar (KVR7000 Setting_TypeDef / KVR8000 KVR8Setting_TypeDef).
template <typename Table>
std::vector<uint8_t> collarTable(const Options &o)
{
    // Chooses the KVR8000-only fields at compile time; thanks to if constexpr, the KVR7000
    // instantiation never refers to members its struct lacks.
    constexpr bool kvr8 = std::is_same<Table, KVR8Setting_TypeDef>::value;
    Table t = zeroed<Table>();
    t.TabVer = o.tableVersion;
    // Only the low byte of each hardware version number is kept, so hwMinor 0x102 is stored as 2.
    t.HwVer = o.hwMajor & 0xFF;
    t.pad0_2 = o.hwMinor & 0xFF;
    t.Battery_Capacity = 1200;
    t.CorrenteFineCarica = 60;
    t.VEmpty = 3400;
    t.SOCThresholdToSwitchOff = 5;
    t.VThresholdToSwitchOff = 3450;
    t.MatricolaLocalizzatore = o.radioLocator;
    t.RadioISM = 1;
    t.ModemType = 2;
    t.ModemSim = 1;
    t.Col_SN = o.serial;
    t.Col_Matricola = o.serial;
    t.Col_AnnoProduzione = o.year;
    t.Col_MeseProduzione = o.month;
    t.Col_Ferma_OnOff = 1;
    t.Col_Ferma_Secondi = 5;
    t.Col_Modalita = 1;
    setText(t.Modello, o.model);
    // IV gets 0xA0 to 0xAF and key gets 0x50 to 0x6F, fixed counting patterns, so images built
    // from equal options are identical.
    for (int i = 0; i < 16; ++i)
        t.IV[i] = uint8_t(0xA0 + i);
    for (int i = 0; i < 32; ++i)
        t.key[i] = uint8_t(0x50 + i);
    // The user name carries the serial in decimal, so serial 123 gives collar123.
    setText(t.Mqtt_UserName, "collar" + std::to_string(o.serial));
    setText(t.Mqtt_Password, "not-a-real-password");
    setText(t.IP_Host, "10.0.0.1");
    setText(t.TCP_Port, "8883");
    setText(t.APN1, "internet.example");
    setText(t.APN2, "m2m.example");
    setText(t.Dominio, "collars.example");
    if constexpr (kvr8) {
        setText(t.CodiceBat, "BAT-LI-1200");
        t.BackUpFixMode = 1;
        t.BackUpFixEnabled = 1;
        t.AttenuazioneRF = 3;
        // Each battery table byte is i times 7 cut to 8 bits, so entry 40 holds 280 mod 256 = 24.
        for (int i = 0; i < 404; ++i)
            t.BatTab[i] = uint8_t(i * 7);
    }
    return bytesOf(t);
}

// The backup memory page of a collar (BackupMem_TypeDef / KVR8BackupMem_TypeDef); the
// KVR7000 keeps the SIM's texts there, the KVR8000 on its second backup page.
template <typename Backup>
std::vector<uint8_t> collarBackup(const Options &o)
{
    Backup b = zeroed<Backup>();
    b.Version = 1;
    // The backup record's own locator field and the radio configuration's locator field both get
    // the locator cut to 16 bits.
    b.MatricolaLocalizzatore = uint16_t(o.radioLocator);
    b.OnOff = 1;
    b.CommonConfig.FermaOnOff = 1;
    b.CommonConfig.FermaSecondi = 5;
    b.CommonConfig.TimeStamp = 1700000000;
    b.GSMConfig.TrackingMode = 0;
    b.GSMConfig.Registrato = o.gsmRegistered ? 1 : 0;
    b.RadioConfig.TrackingMode = 0;
    b.RadioConfig.MatricolaLocalizzatore = uint16_t(o.radioLocator);
    // Only the KVR7000 backup type holds ICCID and IMEI; for the KVR8000 they go on the second
    // page built by collarBackup1.
    if constexpr (std::is_same<Backup, BackupMem_TypeDef>::value) {
        setText(b.ICCID, o.iccid);
        setText(b.IMEI, o.imei);
    }
    return bytesOf(b);
}

// Builds the KVR8000's second backup page: version 1 plus the SIM's texts, with everything else
// zero.
std::vector<uint8_t> collarBackup1(const Options &o)
{
    KVR8Backup1Mem_TypeDef b = zeroed<KVR8Backup1Mem_TypeDef>();
    b.Version = 1;
    setText(b.ICCID, o.iccid);
    setText(b.IMEI, o.imei);
    return bytesOf(b);
}

// Builds the ZR143 settings table. As in the collar tables, only the low byte of each hardware
// version is kept, and BLE presence follows the ble option.
std::vector<uint8_t> trackerTable(const Options &o)
{
    DefaultSettingZR143_TypeDef t = zeroed<DefaultSettingZR143_TypeDef>();
    t.Ver = o.tableVersion;
    t.HwVer = o.hwMajor & 0xFF;
    t.pad0_2 = o.hwMinor & 0xFF;
    t.Battery_Capacity = 2600;
    t.WiFiIsInstalled = 0;
    t.BleIsInstalled = o.ble ? 1 : 0;
    t.Loc_SN = o.serial;
    t.Loc_Suono = 1;
    t.Loc_Lingua = 2;
    t.Col_Ferma_OnOff = 1;
    t.Col_Modalita = 1;
    return bytesOf(t);
}

const Preset *findPreset(const std::string &name)
{
    const std::string wanted = upper(name);
    // The returned pointer points into the static vector from presetTable and stays valid only
    // while that vector is not resized.
    for (const Preset &preset : presetTable()) {
        if (upper(preset.name) == wanted)
            return &preset;
    }
    return nullptr;
}

// "A, B or C"
std::string presetList()
{
    // Joins the names with commas and puts "or" before the last one: three names give KVR7000,
    // ZR143 or KVR8000, two give A or B, and one gives just that name.
    const std::vector<std::string> names = presetNames();
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

} // namespace

std::vector<Preset> &presetTable()
{
    // Built once on the first call and returned by mutable reference, so changes made through it
    // are seen by findPreset, presetNames and every later lookup.
    static std::vector<Preset> presets{
        {"KVR7000", "4.12", "1.0", "KVR7", "H23KB", "KVR7300", 123},
        {"ZR143", "2.3", "", "ZR143", "H21KA", "", 4567},
        {"KVR8000", "1.5", "1.2", "KVR8000", "W902RQX", "KVR8000H", 0x12345},
    };
    return presets;
}

std::vector<std::string> presetNames()
{
    std::vector<std::string> names;
    for (const Preset &preset : presetTable())
        names.push_back(preset.name);
    return names;
}

bool layoutFor(const std::string &preset, Layout *l)
{
    // The preset must be known both to this table and to DfuModels under the preset's name; if
    // either lookup fails, false is returned and *l is left untouched.
    const Preset *found = findPreset(preset);
    const DfuModels::Model *model = found ? DfuModels::findByName(found->name) : nullptr;
    if (model == nullptr)
        return false;
    Layout x;
    x.preset = model->name;
    x.records = model->layout;
    x.bootloaderStart = model->bootloaderStart;
    x.infoBootloader = model->bootloaderInfo;
    x.appStart = model->appStart;
    x.infoFirmware = model->firmwareInfo;
    x.appEnd = model->appEnd;
    x.backup1 = model->backup1;
    x.backup = model->backup;
    x.table = model->table;
    x.tableSize = DfuModels::tableSize(model->layout);
    // Backup page sizes are zero when the model has no address for that page.
    x.backupSize = model->backup ? DfuModels::backupSize(model->layout) : 0;
    x.backup1Size = model->backup1 ? DfuModels::backup1Size(model->layout) : 0;
    *l = x;
    return true;
}

std::vector<uint8_t> makeInfoRecord(const InfoRecord &info)
{
    // Each text is cut to its field's width, so a long date or product line comes back only in
    // part through parseInfoRecord.
    info_TypeDef r = zeroed<info_TypeDef>();
    setText(r.VersionMajor, info.versionMajor);
    setText(r.VersionMinor, info.versionMinor);
    setText(r.VersionDate, info.date);
    setText(r.LineaProdotto, info.line);
    setText(r.CodiceMicro, info.micro);
    return bytesOf(r);
}

InfoRecord parseInfoRecord(const uint8_t *r)
{
    info_TypeDef info;
    // memcpy reads the record from r without requiring r to be aligned for info_TypeDef; at least
    // sizeof(info_TypeDef) bytes must be readable there.
    std::memcpy(&info, r, sizeof info);
    auto text = [](const char *field, size_t width) {
        // Each text ends at the first zero byte or at the field's width, whichever comes first.
        size_t n = 0;
        while (n < width && field[n] != 0)
            ++n;
        return std::string(field, n);
    };
    return {text(info.VersionMajor, sizeof info.VersionMajor), text(info.VersionMinor, sizeof info.VersionMinor),
            text(info.VersionDate, sizeof info.VersionDate), text(info.LineaProdotto, sizeof info.LineaProdotto),
            text(info.CodiceMicro, sizeof info.CodiceMicro)};
}

bool splitVersion(const std::string &version, std::string *major, std::string *minor)
{
    // Only the first dot splits the text, and both sides must be 1 to 4 decimal digits. 9.0 gives
    // 9 and 0; 1.2.3 fails because 2.3 contains a dot, and .5, 5. and 12345.0 fail as well. major
    // and minor are written only on success.
    size_t dot = version.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= version.size())
        return false;
    std::string a = version.substr(0, dot), b = version.substr(dot + 1);
    auto digits = [](const std::string &s) {
        return s.size() <= 4 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (!digits(a) || !digits(b))
        return false;
    *major = a;
    *minor = b;
    return true;
}

bool applyDefaults(Options *o, std::string *error)
{
    Layout l;
    // The preset is looked up separately because its default values are needed below, while
    // layoutFor also needs the DfuModels entry.
    const Preset *preset = findPreset(o->preset);
    if (preset == nullptr || !layoutFor(o->preset, &l)) {
        *error = "unknown preset \"" + o->preset + "\" (" + presetList() + ")";
        return false;
    }
    // Replaces the caller's spelling with the model's name, which later lookups and the device
    // serial then use.
    o->preset = l.preset;
    const DfuModels::Model *model = DfuModels::findByName(l.preset);
    // Empty strings, a serial of 0 and a negative deviceId all mean "unset" and are filled from
    // the preset or the model; values the caller set are kept.
    if (o->fwVersion.empty())
        o->fwVersion = preset->fwVersion;
    if (o->blVersion.empty())
        o->blVersion = preset->blVersion;
    if (o->line.empty())
        o->line = preset->line;
    if (o->micro.empty())
        o->micro = preset->micro;
    // A boot-loader micro code is filled in only for models that have a boot-loader information
    // record, and it copies the firmware micro code.
    if (o->blMicro.empty() && l.infoBootloader)
        o->blMicro = o->micro;
    if (o->model.empty())
        o->model = preset->model;
    if (o->serial == 0)
        o->serial = preset->serial;
    if (o->deviceId < 0)
        o->deviceId = model->chipId;
    std::string a, b;
    if (!splitVersion(o->fwVersion, &a, &b)) {
        *error = "bad firmware version \"" + o->fwVersion + "\" (expected MAJOR.MINOR)";
        return false;
    }
    // An empty boot-loader version is allowed; a non-empty one must pass the same MAJOR.MINOR
    // check.
    if (!o->blVersion.empty() && !splitVersion(o->blVersion, &a, &b)) {
        *error = "bad boot-loader version \"" + o->blVersion + "\" (expected MAJOR.MINOR)";
        return false;
    }
    // Flash size must be an even number of KiB from 512 to 2048: 1024 passes, while 513 and 4096
    // fail.
    if (o->flashKiB < 512 || o->flashKiB % 2 != 0 || o->flashKiB > 2048) {
        *error = "flash size must be an even number of KiB from 512 to 2048";
        return false;
    }
    if (o->transferSize < 64 || o->transferSize > 4096) {
        *error = "transfer size must be 64 to 4096";
        return false;
    }
    return true;
}

bool makeFirmwareImage(const ImageOptions &o, std::vector<uint8_t> *image, uint32_t *address, std::string *error)
{
    Layout l;
    // An unknown preset or a bad version fails before image or address is touched; both are set
    // only on success.
    if (!layoutFor(o.preset, &l)) {
        *error = "unknown preset \"" + o.preset + "\" (" + presetList() + ")";
        return false;
    }
    InfoRecord info;
    if (!splitVersion(o.version, &info.versionMajor, &info.versionMinor)) {
        *error = "bad version \"" + o.version + "\" (expected MAJOR.MINOR)";
        return false;
    }
    info.date = o.date;
    info.line = o.line;
    info.micro = o.micro;
    // The image begins at the application start, so the record's address minus that start is its
    // offset inside the image.
    const uint32_t recordOffset = l.infoFirmware - l.appStart;
    // The image ends right after the record and is then padded with 0xFF: an offset of 0x1000 plus
    // a 36-byte record gives 0x1024 bytes, which round up to 0x1028.
    std::vector<uint8_t> img(recordOffset + sizeof(info_TypeDef), 0xFF);
    // Round up to a multiple of 8 bytes, as linkers pad their output.
    img.resize((img.size() + 7) / 8 * 8, 0xFF);
    // A negative codeSize means filling up to the record. A larger value is cut to the record
    // offset, so the filler never overwrites the record. Bytes between the code and the record
    // stay 0xFF.
    const uint64_t code = o.codeSize < 0 ? recordOffset : std::min<uint64_t>(uint64_t(o.codeSize), recordOffset);
    // Seed 0 gets a fixed nonzero start. Any other seed is multiplied by an odd constant, which
    // modulo 2^32 never gives zero, so the generator never starts stuck at zero.
    Filler f{o.seed ? o.seed * 2654435761u : 0x9E3779B9u};
    for (uint64_t i = 0; i < code; ++i)
        img[i] = f.next();
    const std::vector<uint8_t> rec = makeInfoRecord(info);
    std::copy(rec.begin(), rec.end(), img.begin() + recordOffset);
    *image = std::move(img);
    *address = l.appStart;
    return true;
}

bool makeDevice(const Options &in, VirtualDeviceState *state, std::vector<uint8_t> *flash, std::string *error)
{
    // Works on a copy, so the caller's options keep their unset values.
    Options o = in;
    if (!applyDefaults(&o, error))
        return false;
    Layout l;
    // The result is not checked; it relies on the preset already resolved by applyDefaults.
    layoutFor(o.preset, &l);
    VirtualDeviceState st;
    st.preset = o.preset;
    st.flashBase = DfuModels::FLASH_BASE;
    st.flashKiB = o.flashKiB;
    st.pageSize = DfuModels::PAGE_SIZE;
    st.transferSize = o.transferSize;
    st.bcdDevice = o.bcdDevice;
    // Only the low 12 bits of the device id are kept.
    st.deviceId = uint16_t(o.deviceId & 0xFFF);
    char serial[32];
    // The serial text is the first four characters of the preset name followed by the serial as
    // eight hex digits, so KVR7000 with serial 123 gives KVR70000007B.
    std::snprintf(serial, sizeof serial, "%s%08X", o.preset.substr(0, 4).c_str(), o.serial);
    st.serial = serial;
    st.pointer = st.flashBase;

    // All of flash starts erased as 0xFF; only the regions written below differ.
    std::vector<uint8_t> mem(st.flashBytes(), 0xFF);
    const uint32_t base = st.flashBase;
    Filler f{o.serial * 40503u + 17u};
    // Boot loader code and its information record.
    if (l.infoBootloader) {
        // Fills 0x8000 bytes of boot-loader code from the boot loader's start; the record placed
        // next overwrites any filler it overlaps.
        for (uint32_t a = l.bootloaderStart; a < l.bootloaderStart + 0x8000; ++a)
            mem[a - base] = f.next();
        InfoRecord bl;
        // The result is ignored, so an empty boot-loader version leaves both parts empty in the
        // record.
        splitVersion(o.blVersion, &bl.versionMajor, &bl.versionMinor);
        bl.date = "2025-06-01 09:00";
        bl.line = o.line;
        bl.micro = o.blMicro;
        place(mem, base, l.infoBootloader, makeInfoRecord(bl));
    }
    // The running firmware, with its information record.
    ImageOptions io;
    io.preset = o.preset;
    io.version = o.fwVersion;
    io.line = o.line;
    io.micro = o.micro;
    io.date = o.date;
    // At most 0x10000 bytes of code, which makeFirmwareImage cuts further to the record offset,
    // seeded with the device serial.
    io.codeSize = 0x10000;
    io.seed = o.serial;
    std::vector<uint8_t> image;
    uint32_t at = 0;
    if (!makeFirmwareImage(io, &image, &at, error))
        return false;
    place(mem, base, at, image);

    // With erasedTable set, the settings and backup records stay 0xFF like erased flash. They are
    // placed after the firmware image, so they take precedence where they overlap it.
    if (!o.erasedTable) {
        switch (l.records) {
        case DfuModels::RecordLayout::Kvr7Collar:
            place(mem, base, l.table, collarTable<Setting_TypeDef>(o));
            place(mem, base, l.backup, collarBackup<BackupMem_TypeDef>(o));
            break;
        case DfuModels::RecordLayout::Kvr8Collar:
            place(mem, base, l.table, collarTable<KVR8Setting_TypeDef>(o));
            place(mem, base, l.backup, collarBackup<KVR8BackupMem_TypeDef>(o));
            place(mem, base, l.backup1, collarBackup1(o));
            break;
        case DfuModels::RecordLayout::TrackerZR143:
            place(mem, base, l.table, trackerTable(o));
            break;
        }
    }
    *state = st;
    *flash = std::move(mem);
    return true;
}

std::string toIntelHex(const std::vector<uint8_t> &data, uint32_t address)
{
    std::string out;
    char line[80];
    // Starts at a value that no address's upper half can equal, so the first data record is always
    // preceded by an extended linear address record.
    uint32_t upper = 0xFFFFFFFF;
    const size_t perLine = 32;
    for (size_t off = 0; off < data.size();) {
        const uint32_t a = address + uint32_t(off);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            // The checksum is the two's complement of the byte sum: upper half 0x0801 gives
            // 02+04+08+01 = 0x0F and checksum 0xF1, which makes the line :020000040801F1.
            uint8_t sum = uint8_t(2 + 4 + (upper >> 8) + (upper & 0xFF));
            std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper, uint8_t(-sum));
            out += line;
        }
        // A record never crosses a 64 KiB boundary.
        size_t n = std::min<size_t>({perLine, data.size() - off, size_t(0x10000 - (a & 0xFFFF))});
        uint8_t sum = uint8_t(n + ((a >> 8) & 0xFF) + (a & 0xFF));
        std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), a & 0xFFFF);
        out += line;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", data[off + i]);
            out += line;
            sum = uint8_t(sum + data[off + i]);
        }
        std::snprintf(line, sizeof line, "%02X\n", uint8_t(-sum));
        out += line;
        off += n;
    }
    // The end-of-file record closes the output, including when data is empty.
    out += ":00000001FF\n";
    return out;
}

std::string toSRecord(const std::vector<uint8_t> &data, uint32_t address)
{
    std::string out;
    char buf[16];
    // Writes one record. The count covers the address, the data and the checksum byte, and the
    // checksum is the one's complement of the sum of the count and the body bytes.
    auto record = [&](char type, const std::vector<uint8_t> &body) {
        uint8_t sum = uint8_t(body.size() + 1);
        out += 'S';
        out += type;
        std::snprintf(buf, sizeof buf, "%02X", unsigned(body.size() + 1));
        out += buf;
        for (uint8_t b : body) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
            sum = uint8_t(sum + b);
        }
        std::snprintf(buf, sizeof buf, "%02X\n", uint8_t(~sum));
        out += buf;
    };
    const std::string head = "kvr-vimage";
    // The S0 header carries a zero address followed by the tool name as text.
    std::vector<uint8_t> h{0, 0};
    h.insert(h.end(), head.begin(), head.end());
    record('0', h);
    const size_t perLine = 32;
    for (size_t off = 0; off < data.size(); off += perLine) {
        const uint32_t a = address + uint32_t(off);
        // S3 records carry a 4-byte big-endian address, so a record with 32 data bytes has a count
        // of 4 + 32 + 1 = 0x25.
        std::vector<uint8_t> body{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        size_t n = std::min(perLine, data.size() - off);
        body.insert(body.end(), data.begin() + long(off), data.begin() + long(off + n));
        record('3', body);
    }
    // The S7 record ends the file and gives the image's start address as the execution start.
    record('7', {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)});
    return out;
}

} // namespace vdev
