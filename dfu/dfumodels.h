// The boards that sit in the USB DFU boot loader, described as data: where their
// application and records lie in flash, the product lines they report, the chip they
// carry and the rules their image check follows. UsbDfu, the update-safety bounds and the
// virtual device presets all read this table; a new board variant is a new entry here
// (and a preset for the virtual devices). Plain C++, no Qt: the tools use it too.
#ifndef DFUMODELS_H
#define DFUMODELS_H

#include "usbdfurecords.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace DfuModels {

// Which record structures a board's settings table and backup pages follow.
enum class RecordLayout {
    Kvr7Collar,   // Setting_TypeDef, BackupMem_TypeDef
    Kvr8Collar,   // KVR8Setting_TypeDef, KVR8BackupMem_TypeDef, KVR8Backup1Mem_TypeDef
    TrackerZR143, // DefaultSettingZR143_TypeDef
};

constexpr uint32_t FLASH_BASE = 0x08000000;
constexpr uint32_t FLASH_END = 0x08080000; // 512 KiB, the smallest flash the boards carry
constexpr uint32_t PAGE_SIZE = 2048;

// A repository folder rule: a board whose hardware text contains the code fetches its
// firmware from the folder (from lteFolder when the board runs the LTE firmware).
struct FolderRule {
    const char *code;
    const char *folder;
    const char *lteFolder;
};

struct Model {
    uint32_t kind;    // UsbDfu::usbDfuDevice_TypeDef value
    const char *name; // "KVR7000": the preset's name
    RecordLayout layout;

    // Flash map. A zero address: the board has no such record.
    uint32_t bootloaderStart;
    uint32_t bootloaderInfo; // boot-loader information record
    uint32_t appStart;       // [appStart, appEnd): what an update may write
    uint32_t firmwareInfo;   // firmware information record, also inside every image
    uint32_t appEnd;
    uint32_t backup1; // second backup page
    uint32_t backup;  // backup memory page
    uint32_t table;   // settings table

    // Product lines the firmware record shows on this board: discovery announces the
    // board for them and Connect takes them without asking. The boot-loader update
    // image's line is announced too, but Connect asks about it.
    std::array<const char *, 4> productLines;
    const char *bootLoaderUpdateLine;

    uint16_t chipId; // the chip the board usually carries (generalInf::deviceId)

    // Connect: a micro code in the board's records that is none of the known ones is taken
    // for this one (nullptr: the codes are taken as they are).
    const char *substituteMicro;
    std::array<const char *, 4> knownMicros;
    // Image check: an image must show this product line (nullptr: it must show the
    // boot loader's micro code instead).
    const char *imageLine;
    // Image check: an image of this line needs at least this boot-loader version.
    const char *lineNeedingBootLoader;
    int bootLoaderMajor;
    int bootLoaderMinor;
    // Image check: an image too short to hold its record is refused with a translated text
    // on this board, with the untranslated one on the others.
    bool translatedShortImageText;

    // Identity: the models that have a GSM topic, and how many digits of the collar
    // number it shows.
    std::array<const char *, 3> topicModels;
    int topicNumberWidth;
    // Identity: the hardware text ends with the firmware's product line.
    bool hwTextShowsLine;

    // Repository folders, tried in order (a code that is part of another goes after it);
    // the first rule whose code the hardware text contains decides.
    std::array<FolderRule, 3> folders;
    // A board runs the LTE firmware when its hardware text names this line or its firmware
    // major is this one (nullptr / 0: no LTE firmware).
    const char *lteHwLine;
    int lteFirmwareMajor;
};

// The boards this program knows.
constexpr Model kvr7000()
{
    Model m{};
    m.kind = 1;
    m.name = "KVR7000";
    m.layout = RecordLayout::Kvr7Collar;
    m.bootloaderStart = 0x08000000;
    m.bootloaderInfo = 0x08018800;
    m.appStart = 0x08019000;
    m.firmwareInfo = 0x0807E800;
    m.appEnd = 0x0807F000;
    m.backup = 0x0807F000;
    m.table = 0x0807F800;
    m.productLines = {"KVR70", "KVR7", "KVR7-LTE", nullptr};
    m.bootLoaderUpdateLine = "KVR7BLU";
    m.chipId = 0x461;
    m.substituteMicro = "H23KB";
    m.knownMicros = {"H21KA", "H23KB", "H23KBZ9Q", nullptr};
    m.lineNeedingBootLoader = "KVR7-LTE"; // the LTE firmware starts from boot loader 1.0 on
    m.bootLoaderMajor = 1;
    m.bootLoaderMinor = 0;
    m.translatedShortImageText = true;
    m.topicModels = {"KVR7200", "KVR7300", nullptr};
    m.topicNumberWidth = 5;
    m.hwTextShowsLine = true;
    m.folders = {{{"H21KA", "KVR7000/H21KA", "KVR7000/H21KA"},
                  {"H23KBZ9Q", "KVR7000/H23KBZ9Q", "KVR7000/H23KBZ9Q/LTE"},
                  {"H23KB", "KVR7000/H23KB", "KVR7000/H23KB/LTE"}}};
    m.lteHwLine = "KVR7-LTE";
    m.lteFirmwareMajor = 4;
    return m;
}

constexpr Model zr143()
{
    Model m{};
    m.kind = 2;
    m.name = "ZR143";
    m.layout = RecordLayout::TrackerZR143;
    m.appStart = 0x08000000;
    m.firmwareInfo = 0x0807E800;
    m.appEnd = 0x0807F000;
    m.table = 0x0807F800;
    m.productLines = {"ZR143", nullptr, nullptr, nullptr};
    m.chipId = 0x415;
    m.imageLine = "ZR143";
    m.folders = {{{"H23KB", "ZR143/H23KB", "ZR143/H23KB"}, {"H21KB", "ZR143/H21KB", "ZR143/H21KB"}, {}}};
    return m;
}

constexpr Model kvr8000()
{
    Model m{};
    m.kind = 3;
    m.name = "KVR8000";
    m.layout = RecordLayout::Kvr8Collar;
    m.bootloaderStart = 0x08000000;
    m.bootloaderInfo = 0x0801B800;
    m.appStart = 0x0801C000;
    m.firmwareInfo = 0x0807D800;
    m.appEnd = 0x0807E000;
    m.backup1 = 0x0807E800;
    m.backup = 0x0807F000;
    m.table = 0x0807F800;
    m.productLines = {"KVR8000", nullptr, nullptr, nullptr};
    m.chipId = 0x470;
    m.topicModels = {"KVR8000H", nullptr, nullptr};
    m.topicNumberWidth = 10;
    m.folders = {{{"W902RQX", "KVR8000/W902RQX", "KVR8000/W902RQX"}, {}, {}}};
    return m;
}

constexpr Model KVR7000 = kvr7000();
constexpr Model ZR143 = zr143();
constexpr Model KVR8000 = kvr8000();

// Every known board, in the order discovery tries them. Data, not code: a test may add
// an entry of its own, before it looks any board up (the pointers find() gives point
// into this list).
std::vector<Model> &table();

// The board of a kind, or by name (case-insensitive); nullptr when there is none.
const Model *find(uint32_t kind);
const Model *findByName(const std::string &name);

// True when the line is one of the board's product lines (not its boot-loader update).
bool hasProductLine(const Model &model, const std::string &line);
// True when the micro code is one the board is known to carry.
bool knownMicro(const Model &model, const std::string &micro);
// True when the GSM topic applies to the collar model.
bool hasTopic(const Model &model, const std::string &collarModel);

// Sizes of the records a layout keeps (0: none).
uint32_t tableSize(RecordLayout layout);
uint32_t backupSize(RecordLayout layout);
uint32_t backup1Size(RecordLayout layout);

// Offset of the firmware information record inside an image that starts at appStart.
constexpr uint32_t imageInfoOffset(const Model &model)
{
    return model.firmwareInfo - model.appStart;
}

// Which record a span is.
enum class Record {
    FirmwareInfo,
    BootLoaderInfo,
    Table,
    Backup,
    Backup1
};
struct RecordSpan {
    Record record;
    uint32_t address;
    uint32_t size;
};
// The records Connect reads, in the order it reads them; they tell one device of the
// model from another.
std::vector<RecordSpan> identityRecords(const Model &model);

} // namespace DfuModels

#endif // DFUMODELS_H
