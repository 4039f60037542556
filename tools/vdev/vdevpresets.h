// Device presets for the virtual DFU devices and their firmware images: the boards of the
// model table (dfumodels.h) with their information records, settings tables and backup
// pages at the addresses the table gives, and the default contents of each.
#ifndef VDEVPRESETS_H
#define VDEVPRESETS_H

#include "dfumodels.h"
#include "virtualdevicefile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vdev {

// A board's memory map, from the model table.
struct Layout {
    std::string preset;
    DfuModels::RecordLayout records = DfuModels::RecordLayout::Kvr7Collar;
    uint32_t bootloaderStart = 0;
    uint32_t infoBootloader = 0; // 0: no boot-loader record
    uint32_t appStart = 0;
    uint32_t infoFirmware = 0;
    uint32_t appEnd = 0;
    uint32_t backup1 = 0; // KVR8000 second backup page
    uint32_t backup = 0;  // backup memory page (collars)
    uint32_t table = 0;   // settings table
    uint32_t tableSize = 0;
    uint32_t backupSize = 0;
    uint32_t backup1Size = 0;
    uint32_t flashEnd = DfuModels::FLASH_END;
};

// What a preset's device holds unless told otherwise. Every preset names a board of the
// model table; a test may add a preset of its own (with its board).
struct Preset {
    std::string name; // the board's name in the model table
    std::string fwVersion;
    std::string blVersion; // empty: the board has no boot loader record
    std::string line;
    std::string micro;
    std::string model; // Modello of a collar's settings table
    uint32_t serial = 0;
};
std::vector<Preset> &presetTable();

// A preset's layout by name (case-insensitive); false for anything else.
bool layoutFor(const std::string &preset, Layout *layout);
std::vector<std::string> presetNames();

struct InfoRecord {
    std::string versionMajor;
    std::string versionMinor;
    std::string date;
    std::string line;
    std::string micro;
};
std::vector<uint8_t> makeInfoRecord(const InfoRecord &info); // 58 bytes
InfoRecord parseInfoRecord(const uint8_t *record);           // texts up to NUL, never beyond width
// "4.12" -> major "4", minor "12"; false when not two decimal numbers.
bool splitVersion(const std::string &version, std::string *major, std::string *minor);

struct Options {
    std::string preset;
    std::string fwVersion; // X.Y
    std::string blVersion; // X.Y (collars)
    std::string line;      // firmware product line
    std::string micro;     // firmware micro code
    std::string blMicro;   // boot-loader micro code
    std::string date = "2026-01-15 10:00";
    uint32_t serial = 0; // Col_Matricola / Col_SN / Loc_SN
    std::string model;   // Modello
    bool gsmRegistered = false;
    uint32_t radioLocator = 0; // MatricolaLocalizzatore (0: not associated)
    int deviceId = -1;
    uint32_t flashKiB = 512;
    uint32_t tableVersion = 7;
    uint32_t hwMajor = 2;
    uint32_t hwMinor = 1;
    uint32_t year = 2023;
    uint32_t month = 4;
    std::string iccid = "8939100000000000001";
    std::string imei = "356938035643809";
    bool ble = true;
    uint16_t transferSize = 2048;
    uint16_t bcdDevice = 0x0220;
    bool erasedTable = false; // leave the settings table and backup pages erased
};

// Fills the preset's defaults into the fields left empty / unset.
bool applyDefaults(Options *options, std::string *error);

// The firmware image as it lies in flash from the application start: code, then the
// firmware information record at the model's offset. codeSize bytes of pseudo-random code
// (default: everything up to the record), the rest 0xFF.
struct ImageOptions {
    std::string preset;
    std::string version;
    std::string line;
    std::string micro;
    std::string date = "2026-01-15 10:00";
    int64_t codeSize = -1;
    uint32_t seed = 1;
};
bool makeFirmwareImage(const ImageOptions &options, std::vector<uint8_t> *image, uint32_t *address, std::string *error);

// A whole device: header settings and flash contents.
bool makeDevice(const Options &options, VirtualDeviceState *state, std::vector<uint8_t> *flash, std::string *error);

// Image file writers.
std::string toIntelHex(const std::vector<uint8_t> &data, uint32_t address);
std::string toSRecord(const std::vector<uint8_t> &data, uint32_t address);

} // namespace vdev

#endif
