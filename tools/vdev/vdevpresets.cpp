#include "vdevpresets.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace vdev {

namespace {

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

void putText(std::vector<uint8_t> &b, size_t offset, size_t width, const std::string &text)
{
    std::memset(&b[offset], 0, width);
    std::memcpy(&b[offset], text.data(), std::min(width, text.size()));
}

void put32(std::vector<uint8_t> &b, size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = uint8_t(v >> (8 * i));
}

void put16(std::vector<uint8_t> &b, size_t offset, uint16_t v)
{
    b[offset] = uint8_t(v);
    b[offset + 1] = uint8_t(v >> 8);
}

// Small deterministic generator for code-like filler bytes.
struct Filler {
    uint32_t x;
    uint8_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return uint8_t(x >> 11);
    }
};

void place(std::vector<uint8_t> &flash, uint32_t base, uint32_t address, const std::vector<uint8_t> &bytes)
{
    std::copy(bytes.begin(), bytes.end(), flash.begin() + (address - base));
}

// The settings table shared part (KVR7000 Setting_TypeDef / KVR8000 KVR8Setting_TypeDef).
void fillCollarTable(std::vector<uint8_t> &t, const Options &o, bool kvr8)
{
    put32(t, 0, o.tableVersion);
    put32(t, 4, o.hwMajor & 0xFF);
    put32(t, 8, o.hwMinor & 0xFF);
    put32(t, 16, 1200); // Battery_Capacity
    put32(t, 24, 60);   // CorrenteFineCarica
    put32(t, 28, 3400); // VEmpty
    if (kvr8)
        putText(t, 32, 16, "BAT-LI-1200");
    put32(t, 48, 5);    // SOCThresholdToSwitchOff
    put32(t, 52, 3450); // VThresholdToSwitchOff
    put32(t, 64, o.radioLocator);
    put32(t, 80, 1); // RadioISM
    put32(t, 84, 2); // ModemType
    put32(t, 88, 1); // ModemSim
    if (kvr8) {
        t[92] = 1; // BackUpFixMode
        t[93] = 1; // BackUpFixEnabled
    }
    put32(t, 96, o.serial);
    put32(t, 100, o.serial);
    put32(t, 104, o.year);
    put32(t, 108, o.month);
    put32(t, 112, 1); // Col_Ferma_OnOff
    put32(t, 116, 5); // Col_Ferma_Secondi
    put32(t, 192, 1); // Col_Modalita
    putText(t, 208, 32, o.model);
    for (int i = 0; i < 16; ++i)
        t[240 + i] = uint8_t(0xA0 + i); // IV
    for (int i = 0; i < 32; ++i)
        t[256 + i] = uint8_t(0x50 + i); // key
    putText(t, 288, 32, "collar" + std::to_string(o.serial));
    putText(t, 320, 48, "not-a-real-password");
    putText(t, 368, 16, "10.0.0.1");
    putText(t, 384, 16, "8883");
    putText(t, 400, 48, "internet.example");
    putText(t, 448, 48, "m2m.example");
    putText(t, 496, 48, "collars.example");
    if (kvr8) {
        put32(t, 544, 3); // AttenuazioneRF
        for (int i = 0; i < 404; ++i)
            t[1616 + i] = uint8_t(i * 7); // BatTab
    }
}

void fillBackup(std::vector<uint8_t> &b, const Options &o, bool withSimTexts)
{
    b[0] = 1;                                // Version
    put16(b, 2, uint16_t(o.radioLocator));   // MatricolaLocalizzatore
    b[4] = 1;                                // OnOff
    b[8] = 1;                                // CommonConfig.FermaOnOff
    b[9] = 5;                                // FermaSecondi
    put32(b, 8 + 12, 1700000000);            // CommonConfig.TimeStamp
    b[108] = 0;                              // GSMConfig.TrackingMode
    b[109] = o.gsmRegistered ? 1 : 0;        // GSMConfig.Registrato
    b[208] = 0;                              // RadioConfig.TrackingMode
    put16(b, 210, uint16_t(o.radioLocator)); // RadioConfig.MatricolaLocalizzatore
    if (withSimTexts) {
        putText(b, 1023, 25, o.iccid);
        putText(b, 1048, 20, o.imei);
    }
}

} // namespace

std::vector<std::string> presetNames()
{
    return {"KVR7000", "ZR143", "KVR8000"};
}

bool layoutFor(const std::string &presetIn, Layout *l)
{
    const std::string preset = upper(presetIn);
    Layout x;
    if (preset == "KVR7000") {
        x.preset = "KVR7000";
        x.bootloaderStart = 0x08000000;
        x.infoBootloader = 0x08018800;
        x.appStart = 0x08019000;
        x.infoFirmware = 0x0807E800;
        x.appEnd = 0x0807F000;
        x.backup = 0x0807F000;
        x.table = 0x0807F800;
        x.tableSize = 1760;
    } else if (preset == "ZR143") {
        x.preset = "ZR143";
        x.appStart = 0x08000000;
        x.infoFirmware = 0x0807E800;
        x.appEnd = 0x0807F000;
        x.table = 0x0807F800;
        x.tableSize = 224;
    } else if (preset == "KVR8000") {
        x.preset = "KVR8000";
        x.bootloaderStart = 0x08000000;
        x.infoBootloader = 0x0801B800;
        x.appStart = 0x0801C000;
        x.infoFirmware = 0x0807D800;
        x.appEnd = 0x0807E000;
        x.backup1 = 0x0807E800;
        x.backup = 0x0807F000;
        x.table = 0x0807F800;
        x.tableSize = 2020;
    } else {
        return false;
    }
    *l = x;
    return true;
}

std::vector<uint8_t> makeInfoRecord(const InfoRecord &info)
{
    std::vector<uint8_t> r(58, 0);
    putText(r, 0, 4, info.versionMajor);
    putText(r, 4, 4, info.versionMinor);
    putText(r, 8, 20, info.date);
    putText(r, 28, 10, info.line);
    putText(r, 38, 20, info.micro);
    return r;
}

InfoRecord parseInfoRecord(const uint8_t *r)
{
    auto text = [r](size_t offset, size_t width) {
        size_t n = 0;
        while (n < width && r[offset + n] != 0)
            ++n;
        return std::string(reinterpret_cast<const char *>(r + offset), n);
    };
    return {text(0, 4), text(4, 4), text(8, 20), text(28, 10), text(38, 20)};
}

bool splitVersion(const std::string &version, std::string *major, std::string *minor)
{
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
    if (!layoutFor(o->preset, &l)) {
        *error = "unknown preset \"" + o->preset + "\" (KVR7000, ZR143 or KVR8000)";
        return false;
    }
    o->preset = l.preset;
    if (l.preset == "KVR7000") {
        if (o->fwVersion.empty())
            o->fwVersion = "4.12";
        if (o->blVersion.empty())
            o->blVersion = "1.0";
        if (o->line.empty())
            o->line = "KVR7";
        if (o->micro.empty())
            o->micro = "H23KB";
        if (o->blMicro.empty())
            o->blMicro = o->micro;
        if (o->model.empty())
            o->model = "KVR7300";
        if (o->serial == 0)
            o->serial = 123;
        if (o->deviceId < 0)
            o->deviceId = 0x461;
    } else if (l.preset == "ZR143") {
        if (o->fwVersion.empty())
            o->fwVersion = "2.3";
        if (o->line.empty())
            o->line = "ZR143";
        if (o->micro.empty())
            o->micro = "H21KA";
        if (o->serial == 0)
            o->serial = 4567;
        if (o->deviceId < 0)
            o->deviceId = 0x415;
    } else {
        if (o->fwVersion.empty())
            o->fwVersion = "1.5";
        if (o->blVersion.empty())
            o->blVersion = "1.2";
        if (o->line.empty())
            o->line = "KVR8000";
        if (o->micro.empty())
            o->micro = "W902RQX";
        if (o->blMicro.empty())
            o->blMicro = o->micro;
        if (o->model.empty())
            o->model = "KVR8000H";
        if (o->serial == 0)
            o->serial = 0x12345;
        if (o->deviceId < 0)
            o->deviceId = 0x470;
    }
    std::string a, b;
    if (!splitVersion(o->fwVersion, &a, &b)) {
        *error = "bad firmware version \"" + o->fwVersion + "\" (expected MAJOR.MINOR)";
        return false;
    }
    if (!o->blVersion.empty() && !splitVersion(o->blVersion, &a, &b)) {
        *error = "bad boot-loader version \"" + o->blVersion + "\" (expected MAJOR.MINOR)";
        return false;
    }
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
    if (!layoutFor(o.preset, &l)) {
        *error = "unknown preset \"" + o.preset + "\" (KVR7000, ZR143 or KVR8000)";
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
    const uint32_t recordOffset = l.infoFirmware - l.appStart;
    std::vector<uint8_t> img(recordOffset + 58, 0xFF);
    // Round up to a multiple of 8 bytes, as linkers pad their output.
    img.resize((img.size() + 7) / 8 * 8, 0xFF);
    const uint64_t code = o.codeSize < 0 ? recordOffset : std::min<uint64_t>(uint64_t(o.codeSize), recordOffset);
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
    Options o = in;
    if (!applyDefaults(&o, error))
        return false;
    Layout l;
    layoutFor(o.preset, &l);
    VirtualDeviceState st;
    st.preset = o.preset;
    st.flashBase = 0x08000000;
    st.flashKiB = o.flashKiB;
    st.pageSize = 2048;
    st.transferSize = o.transferSize;
    st.bcdDevice = o.bcdDevice;
    st.deviceId = uint16_t(o.deviceId & 0xFFF);
    char serial[32];
    std::snprintf(serial, sizeof serial, "%s%08X", o.preset.substr(0, 4).c_str(), o.serial);
    st.serial = serial;
    st.pointer = st.flashBase;

    std::vector<uint8_t> mem(st.flashBytes(), 0xFF);
    const uint32_t base = st.flashBase;
    Filler f{o.serial * 40503u + 17u};
    // Boot loader code and its information record.
    if (l.infoBootloader) {
        for (uint32_t a = l.bootloaderStart; a < l.bootloaderStart + 0x8000; ++a)
            mem[a - base] = f.next();
        InfoRecord bl;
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
    io.codeSize = 0x10000;
    io.seed = o.serial;
    std::vector<uint8_t> image;
    uint32_t at = 0;
    if (!makeFirmwareImage(io, &image, &at, error))
        return false;
    place(mem, base, at, image);

    if (!o.erasedTable) {
        if (o.preset == "KVR7000") {
            std::vector<uint8_t> t(1760, 0);
            fillCollarTable(t, o, false);
            place(mem, base, l.table, t);
            std::vector<uint8_t> b(2048, 0);
            fillBackup(b, o, true);
            place(mem, base, l.backup, b);
        } else if (o.preset == "KVR8000") {
            std::vector<uint8_t> t(2020, 0);
            fillCollarTable(t, o, true);
            place(mem, base, l.table, t);
            std::vector<uint8_t> b(2048, 0);
            fillBackup(b, o, false);
            place(mem, base, l.backup, b);
            std::vector<uint8_t> b1(505, 0);
            b1[0] = 1;
            putText(b1, 1, 25, o.iccid);
            putText(b1, 26, 20, o.imei);
            place(mem, base, l.backup1, b1);
        } else {
            std::vector<uint8_t> t(224, 0);
            put32(t, 0, o.tableVersion);   // Ver
            put32(t, 4, o.hwMajor & 0xFF); // HwVer
            put32(t, 8, o.hwMinor & 0xFF); // pad0_2
            put32(t, 16, 2600);            // Battery_Capacity
            put32(t, 64, 0);               // WiFiIsInstalled
            put32(t, 68, o.ble ? 1 : 0);   // BleIsInstalled
            put32(t, 80, o.serial);        // Loc_SN
            put32(t, 84, 1);               // Loc_Suono
            put32(t, 108, 2);              // Loc_Lingua
            put32(t, 128, 1);              // Col_Ferma_OnOff
            put32(t, 208, 1);              // Col_Modalita
            place(mem, base, l.table, t);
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
    uint32_t upper = 0xFFFFFFFF;
    const size_t perLine = 32;
    for (size_t off = 0; off < data.size();) {
        const uint32_t a = address + uint32_t(off);
        if ((a >> 16) != upper) {
            upper = a >> 16;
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
    out += ":00000001FF\n";
    return out;
}

std::string toSRecord(const std::vector<uint8_t> &data, uint32_t address)
{
    std::string out;
    char buf[16];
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
    std::vector<uint8_t> h{0, 0};
    h.insert(h.end(), head.begin(), head.end());
    record('0', h);
    const size_t perLine = 32;
    for (size_t off = 0; off < data.size(); off += perLine) {
        const uint32_t a = address + uint32_t(off);
        std::vector<uint8_t> body{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
        size_t n = std::min(perLine, data.size() - off);
        body.insert(body.end(), data.begin() + long(off), data.begin() + long(off + n));
        record('3', body);
    }
    record('7', {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)});
    return out;
}

} // namespace vdev
