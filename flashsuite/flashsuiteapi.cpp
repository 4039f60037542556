// Entry points of FlashSuite_API.h: the library's state (device list, attached device,
// callbacks) around the protocol engine and the transports.
#include "FlashSuite_API.h"

#include "dfuengine.h"
#include "dfuprotocol.h"
#include "dfutransport.h"
#include "flashsettings.h"
#include "flashsuitelog.h"
#include "imagefile.h"

#include <QString>

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// The one process-wide state behind the C entry points. devices and entries are parallel, and an
// entry's usbIndex is its position. engine exists only while a device is attached.
struct Library {
    std::string loadersPath;
    displayCallBacks callbacks{nullptr, nullptr, nullptr};
    int verbosity = 1;

    std::string transportName;
    std::unique_ptr<DfuTransport> transport;
    std::vector<DfuDeviceDescription> devices; // the last list handed out
    // getDfuDeviceList hands out a pointer into this vector, so the pointer holds only until the
    // next device list or deleteInterfaceList.
    std::vector<dfuDeviceInfo> entries;

    std::unique_ptr<DfuEngine> engine;
    // A list, so adding a buffer never moves the earlier ones whose data pointers readMemory
    // already returned.
    std::list<std::vector<uint8_t>> readBuffers; // valid until the next attach
    // getDeviceGeneralInf returns a pointer to this and overwrites it on every call.
    generalInf info{};
};

Library &lib()
{
    static Library l;
    return l;
}

// The transport the settings chose, made at the first device list (or the one a test selected).
DfuTransport *transport()
{
    Library &l = lib();
    // The transport is made once, lazily. selectTransportForTests replaces it.
    if (!l.transport) {
        const FlashSettings &s = FlashSettings::environment();
        l.transport = DfuTransport::make(s.transport, s.virtualDeviceDir, &l.transportName);
    }
    return l.transport.get();
}

void copyText(char *target, size_t size, const std::string &text)
{
    // The target is zero-filled and at most size-1 bytes are copied, so the text is always
    // terminated and is cut when too long. size must be at least 1.
    std::memset(target, 0, size);
    std::memcpy(target, text.data(), std::min(size - 1, text.size()));
}

// Errors always go to the warning log. Verbose messages need verbosity 2, info and titles need 1,
// and errors and any other kinds pass. The text reaches the callback as a wide string.
void sendMessage(int kind, const std::string &text)
{
    Library &l = lib();
    if (kind == MSG_ERROR)
        fsWarning("%s", text.c_str());
    if (kind == MSG_VERBOSE && l.verbosity < 2)
        return;
    if ((kind == MSG_INFO || kind == MSG_TITLE) && l.verbosity < 1)
        return;
    if (!l.callbacks.logMessage)
        return;
    const std::wstring wide = QString::fromStdString(text).toStdWString();
    l.callbacks.logMessage(kind, wide.c_str());
}

void sendProgress(uint64_t current, uint64_t total)
{
    Library &l = lib();
    if (!l.callbacks.loadBar || total == 0)
        return;
    // The callback takes ints: scale large totals down.
    while (total > 0x7FFFFFFF) {
        total >>= 1;
        current >>= 1;
    }
    l.callbacks.loadBar(int(current), int(total));
}

// Dropping the engine drops its connection. Clearing the buffers ends the validity of every
// pointer readMemory returned.
void detach()
{
    Library &l = lib();
    l.engine.reset();
    l.readBuffers.clear();
}

std::string narrowPath(const wchar_t *path)
{
    return QString::fromWCharArray(path).toStdString();
}

} // namespace

extern "C" {

void setLoadersPath(const char *path)
{
    lib().loadersPath = path ? path : "";
}

void setDisplayCallbacks(displayCallBacks callbacks)
{
    lib().callbacks = callbacks;
}

void setVerbosityLevel(int level)
{
    lib().verbosity = level;
}

// The parameters come as pid then vid, and scan takes vid then pid. Ids outside 0 to 0xFFFF return
// 0 and leave *dfuDeviceList untouched. An empty list hands out null.
int getDfuDeviceList(dfuDeviceInfo **dfuDeviceList, int pid, int vid)
{
    Library &l = lib();
    if (pid < 0 || pid > 0xFFFF || vid < 0 || vid > 0xFFFF)
        return 0;
    DfuTransport *t = transport();
    l.devices = t->scan(uint16_t(vid), uint16_t(pid));
    l.entries.assign(l.devices.size(), dfuDeviceInfo{});
    for (size_t i = 0; i < l.devices.size(); ++i) {
        const DfuDeviceDescription &d = l.devices[i];
        dfuDeviceInfo &e = l.entries[i];
        // Stored as decimal text, which connectDfuBootloader parses back: the third entry gets
        // "2".
        copyText(e.usbIndex, sizeof e.usbIndex, std::to_string(i));
        e.busNumber = d.bus;
        e.addressNumber = d.address;
        copyText(e.productId, sizeof e.productId, d.product);
        copyText(e.serialNumber, sizeof e.serialNumber, d.serial);
        e.dfuVersion = d.dfuVersion;
    }
    if (dfuDeviceList)
        *dfuDeviceList = l.entries.empty() ? nullptr : l.entries.data();
    return int(l.entries.size());
}

int connectDfuBootloader(const char *usbIndex)
{
    Library &l = lib();
    // Any attached device is dropped first, even if this connect then fails.
    detach();
    if (!usbIndex || !*usbIndex) {
        fsWarning("connect: no device index given");
        return -1;
    }
    char *end = nullptr;
    const long index = std::strtol(usbIndex, &end, 10);
    // strtol leaves end on the first non-digit, so "1x" is refused. Indices refer to the last list
    // handed out.
    if (*end != '\0' || index < 0 || size_t(index) >= l.devices.size()) {
        fsWarning("connect: no device with index \"%s\" in the last device list", usbIndex);
        return -1;
    }
    const DfuDeviceDescription &d = l.devices[size_t(index)];
    if (!d.accessible) {
        fsWarning("connect: DFU device on bus %d address %d cannot be opened: %s", d.bus, d.address,
                  d.accessError.c_str());
        return -1;
    }
    std::string error;
    // A non-empty device list means getDfuDeviceList already made the transport
    // (selectTransportForTests clears the list), so l.transport is set here.
    std::unique_ptr<DfuConnection> c = l.transport->open(d, &error);
    if (!c) {
        fsWarning("connect: %s", error.c_str());
        return -1;
    }
    // The callbacks are wired before attach so its messages reach them. The engine is kept only if
    // attach succeeds.
    auto engine = std::make_unique<DfuEngine>(std::move(c), d);
    engine->onMessage = sendMessage;
    engine->onProgress = sendProgress;
    // Unchanged pages are skipped unless KVR_FLASH_WRITE_ALL_PAGES=1.
    engine->setSkipUnchangedPages(!FlashSettings::environment().writeAllPages);
    engine->onBegin = [] {
        if (lib().callbacks.initProgressBar)
            lib().callbacks.initProgressBar();
    };
    if (!engine->attach()) {
        fsWarning("connect: %s", engine->lastError().c_str());
        return -1;
    }
    l.engine = std::move(engine);
    return 0;
}

generalInf *getDeviceGeneralInf(void)
{
    Library &l = lib();
    if (!l.engine)
        return nullptr;
    generalInf info{};
    const DfuDeviceDescription &d = l.engine->device();
    // Device id: the chip's ID code register, where the boot loader maps it; 0 otherwise.
    uint32_t idCode = 0;
    // If readIdCode fails, deviceId stays 0 and no revision text is written. For example, an ID
    // code of 0x00020123 gives device 0x123 and revision "0x2".
    if (l.engine->readIdCode(&idCode))
        info.deviceId = dfu::idCodeDevice(idCode);
    // Flash size: the sum of the flash alternate setting's sectors.
    info.flashSize = int(l.engine->flashMap().totalSize() / 1024);
    info.bootloaderVersion = d.bcdDevice;
    copyText(info.type, sizeof info.type, "MCU");
    copyText(info.cpu, sizeof info.cpu, "Cortex-M");
    copyText(info.name, sizeof info.name, d.product);
    copyText(info.description, sizeof info.description, d.alts.empty() ? std::string() : d.alts[0].name);
    if (idCode)
        copyText(info.revisionId, sizeof info.revisionId,
                 "0x" + QString::number(dfu::idCodeRevision(idCode), 16).toStdString());
    l.info = info;
    return &l.info;
}

// On success, *data points to a buffer the library owns. That buffer lives until the next connect,
// execute or deleteInterfaceList. On any failure *data is null.
int readMemory(unsigned int address, unsigned char **data, unsigned int size)
{
    Library &l = lib();
    if (data)
        *data = nullptr;
    if (!data || !l.engine) {
        fsWarning("readMemory: no device attached");
        return -1;
    }
    // A size of 0 still allocates one byte, so data() gives a usable pointer.
    std::vector<uint8_t> buf(size ? size : 1, 0);
    if (!l.engine->read(address, size, buf.data())) {
        fsWarning("readMemory: %s", l.engine->lastError().c_str());
        return -1;
    }
    l.readBuffers.push_back(std::move(buf));
    *data = l.readBuffers.back().data();
    return 0;
}

// The caller owns the result and frees it with freeFileData. Each segment's bytes are copied into
// their own new[] array.
fileData_C *fileOpen(const wchar_t *filePath)
{
    if (!filePath)
        return nullptr;
    ImageFile image;
    std::string error;
    if (!imagefile::load(narrowPath(filePath), &image, &error)) {
        fsWarning("fileOpen: %s", error.c_str());
        return nullptr;
    }
    auto *f = new fileData_C{};
    f->Type = image.type;
    f->segmentsNbr = int(image.segments.size());
    f->segments = new segmentData_C[image.segments.size()];
    for (size_t i = 0; i < image.segments.size(); ++i) {
        const ImageSegment &s = image.segments[i];
        f->segments[i].address = int(s.address);
        f->segments[i].size = int(s.data.size());
        f->segments[i].data = new unsigned char[s.data.size()];
        std::memcpy(f->segments[i].data, s.data.data(), s.data.size());
    }
    return f;
}

void freeFileData(fileData_C *data)
{
    if (!data)
        return;
    for (int i = 0; i < data->segmentsNbr; ++i)
        delete[] data->segments[i].data;
    delete[] data->segments;
    delete data;
}

// binPath is ignored. skipErase 0 means erase, and a nonzero verify verifies. Errors here go
// through sendMessage, so they reach the logMessage callback as well as the warning log.
int downloadFile(const wchar_t *filePath, unsigned int address, unsigned int skipErase, unsigned int verify,
                 const wchar_t *binPath)
{
    (void)binPath;
    Library &l = lib();
    if (!l.engine) {
        sendMessage(MSG_ERROR, "download: no device attached");
        return -1;
    }
    if (!filePath) {
        sendMessage(MSG_ERROR, "download: no file given");
        return -1;
    }
    ImageFile image;
    std::string error;
    if (!imagefile::load(narrowPath(filePath), &image, &error)) {
        sendMessage(MSG_ERROR, "download: " + error);
        return -1;
    }
    if (image.type == FILE_TYPE_BIN)
        image.segments[0].address = address;
    if (!l.engine->write(image.segments, skipErase == 0, verify != 0)) {
        sendMessage(MSG_ERROR, "download: " + l.engine->lastError());
        return -1;
    }
    return 0;
}

int execute(unsigned int address)
{
    Library &l = lib();
    if (!l.engine) {
        fsWarning("execute: no device attached");
        return -1;
    }
    const bool ok = l.engine->leave(address);
    if (!ok)
        fsWarning("execute: %s", l.engine->lastError().c_str());
    // The device is detached whether or not leave succeeded.
    detach();
    return ok ? 0 : -1;
}

// Clears the device list so old index strings no longer connect. The transport itself is kept.
void deleteInterfaceList(void)
{
    Library &l = lib();
    detach();
    l.devices.clear();
    l.entries.clear();
}

// Only "usb" and "virtual" are accepted. The transport is replaced even if one was already made
// from the environment. A null or empty folder falls back to the default.
int selectTransportForTests(const char *kind, const char *virtualDeviceDir)
{
    const std::string k = kind ? kind : "";
    if (k != "usb" && k != "virtual")
        return -1;
    deleteInterfaceList();
    Library &l = lib();
    const std::string dir =
        virtualDeviceDir && *virtualDeviceDir ? virtualDeviceDir : FlashSettings::defaultVirtualDeviceDir();
    l.transport = DfuTransport::make(k, dir, &l.transportName);
    return 0;
}

} // extern "C"
