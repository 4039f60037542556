#include "usbdfu.h"
#include "firmwareversion.h"
#include "recorddecode.h"
#include "usbdfuevent.h"

#include "adb.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QLoggingCategory>

#include <cstring>
#include <string>

Q_LOGGING_CATEGORY(lcUsbDfu, "kvr.dfu")

namespace {

constexpr int DFU_PID = 0xDF11;
constexpr int DFU_VID = 0x0483;
constexpr int SEARCH_PERIOD_MS = 500;
constexpr uint32_t EXECUTE_ADDRESS = 0x08000000;

using RecordDecode::fieldText;
using RecordDecode::recordVersion;
using RecordDecode::versionText;

// Where the library's progress events go. The flash library takes one set of display
// callbacks for the whole process, so there is one receiver too: every UsbDfu built
// hands its owner over, and the newest one wins. The window builds a single UsbDfu;
// a second one (a test's, a dialog's) silently takes the progress away from the first.
QPointer<QObject> receiver;

// The product line of an information record, as the model table spells lines.
std::string productLine(const info_TypeDef &info)
{
    return fieldText(info.LineaProdotto).toStdString();
}

void sendToReceiver(int percent, int type, QString *text)
{
    if (receiver.isNull())
        return;
    usbdfuEvent event(percent, type, text);
    QCoreApplication::sendEvent(receiver.data(), &event);
}

// Wide, NUL-terminated path for the library.
std::wstring widePath(const QString &name)
{
    return name.toStdWString();
}

} // namespace

void InitPBar() {}

void DisplayMessage(int msgType, const wchar_t *str)
{
    QString text = (str ? QString::fromWCharArray(str) : QString()) + QLatin1Char('\n');
    switch (msgType) {
    case 4:
    case 5:
    case 7:
    case 8:
    case 10:
    case 11:
        return;
    case 6: {
        const int at = text.indexOf(QLatin1Char('@'));
        if (at >= 0)
            text.truncate(at);
        text += QLatin1Char('\r');
        break;
    }
    default:
        break;
    }
    if (receiver.isNull())
        return;
    sendToReceiver(0, usbdfuEvent::STR, &text);
    // The library runs its whole transfer on the GUI thread and calls back from inside it:
    // without this the window would freeze until the end. Processing events here is
    // re-entrant, though: timers fire, queued signals and posted events are delivered and
    // the user may click, all while a library call is half done. Callers keep the window
    // still meanwhile (discovery stopped, the update button disabled), and nothing that
    // runs here may call into the library or delete the UsbDfu in use.
    QCoreApplication::processEvents();
}

void lBar(int currProgress, int total)
{
    int percent = 0;
    if (total > 0) {
        const int current = qMin(currProgress, total);
        percent = int(float(current) / float(total) * 100.0f);
    }
    sendToReceiver(percent, usbdfuEvent::LBAR, nullptr);
}

UsbDfu::UsbDfu(QObject *parent)
    : QObject(parent)
{
    std::memset(&FwInfo, 0, sizeof FwInfo);
    std::memset(&BLInfo, 0, sizeof BLInfo);
    std::memset(&DefaultSettingZR143, 0, sizeof DefaultSettingZR143);
    std::memset(&Tabella, 0, sizeof Tabella);
    std::memset(&BackUpMem, 0, sizeof BackUpMem);
    std::memset(&KVR8Backup1Mem, 0, sizeof KVR8Backup1Mem);
    std::memset(&KVR8BackupMem, 0, sizeof KVR8BackupMem);
    std::memset(&KVR8Tabella, 0, sizeof KVR8Tabella);
    std::memset(&dfuParameters, 0, sizeof dfuParameters);
    std::memset(markedUsbIndex, 0, sizeof markedUsbIndex);

    setLoadersPath("./MicroFlashSuite/lib/.");

    vsLogMsg.initProgressBar = InitPBar;
    vsLogMsg.logMessage = DisplayMessage;
    vsLogMsg.loadBar = lBar;
    setDisplayCallbacks(vsLogMsg);

    setVerbosityLevel(1);

    receiver = parent;

    CompatibleMicro << QStringLiteral("H21KA") << QStringLiteral("H23KB") << QStringLiteral("H23KBZ9Q");

    SearchDeviceTimer = new QTimer(this);
    dfuParameters.usb_index = nullptr;
}

UsbDfu::~UsbDfu() = default;

int UsbDfu::SearchDevice(bool Start)
{
    if (Start) {
        // One wiring for the object's lifetime: every timeout is one tick.
        connect(SearchDeviceTimer, &QTimer::timeout, this, &UsbDfu::SearchDeviceOnTimer, Qt::UniqueConnection);
        SearchDeviceTimer->setSingleShot(false);
        SearchDeviceTimer->start(SEARCH_PERIOD_MS);
    } else {
        SearchDeviceTimer->stop();
        dfuParameters.usb_index = nullptr;
    }
    return 0;
}

bool UsbDfu::IsConnected()
{
    return Connected;
}

// Copies a record from flash only when the whole read succeeded, so a failed
// read never leaves a half-filled copy behind.
// The raw bytes also go to identity when one is given.
bool UsbDfu::readRecord(uint32_t address, void *record, unsigned int size, QByteArray *identity)
{
    unsigned char *data = nullptr;
    if (readMemory(address, &data, size) != 0 || data == nullptr) {
        qCWarning(lcUsbDfu, "Reading %u bytes at 0x%08X failed", size, address);
        return false;
    }
    std::memcpy(record, data, size);
    if (identity)
        identity->append(reinterpret_cast<const char *>(data), int(size));
    return true;
}

// The attached device's identity records, read afresh, as Connect collects them.
bool UsbDfu::readIdentity(usbDfuDevice_TypeDef Device, QByteArray *identity)
{
    identity->clear();
    const DfuModels::Model *model = DfuModels::find(Device);
    if (model == nullptr)
        return false;
    for (const DfuModels::RecordSpan &span : DfuModels::identityRecords(*model)) {
        QByteArray record(int(span.size), '\0');
        if (!readRecord(span.address, record.data(), span.size, identity))
            return false;
    }
    appendChipIdentity(identity);
    return true;
}

void UsbDfu::appendChipIdentity(QByteArray *identity)
{
    const generalInf *info = getDeviceGeneralInf();
    const uint32_t chip[2] = {info ? uint32_t(info->deviceId) : 0u, info ? uint32_t(info->flashSize) : 0u};
    identity->append(reinterpret_cast<const char *>(chip), sizeof chip);
}

// Takes the device in hand. The index text is kept in our own storage: the
// library's list is released by a later call.
void UsbDfu::markDevice(const dfuDeviceInfo &entry)
{
    std::memset(markedUsbIndex, 0, sizeof markedUsbIndex);
    std::memcpy(markedUsbIndex, entry.usbIndex, sizeof entry.usbIndex);
    dfuParameters.usb_index = markedUsbIndex;
    dfuParameters.rdu = 0;
    dfuParameters.tzenreg = 0;
}

void UsbDfu::SearchDeviceOnTimer()
{
    if (Adb::GetIstance()->IsConnected()) {
        emit FindDeviceType(USBDFU_DEVICE_ZR4000);
        return;
    }

    dfuDeviceInfo *list = nullptr;
    const int count = getDfuDeviceList(&list, DFU_PID, DFU_VID);
    if (count <= 0 || list == nullptr) {
        dfuParameters.usb_index = nullptr;
        emit FindDeviceType(USBDFU_DEVICE_NULL);
        return;
    }

    if (dfuParameters.usb_index != nullptr)
        return;

    markDevice(list[0]);
    if (connectDfuBootloader(list[0].usbIndex) != 0)
        return;

    // The handler runs inside this tick and may keep boxes open for long: no tick sees a
    // device swapped meanwhile as gone. Once it is done, look again, and let the next tick
    // announce whatever device is there now.
    const dfuDeviceInfo announced = list[0];
    auto announce = [&](usbDfuDevice_TypeDef kind) {
        emit FindDeviceType(kind);
        dfuDeviceInfo *now = nullptr;
        const bool same =
            getDfuDeviceList(&now, DFU_PID, DFU_VID) > 0 && now && now[0].busNumber == announced.busNumber
            && now[0].addressNumber == announced.addressNumber
            && std::strncmp(now[0].serialNumber, announced.serialNumber, sizeof announced.serialNumber) == 0
            && std::strncmp(now[0].productId, announced.productId, sizeof announced.productId) == 0;
        if (!same && dfuParameters.usb_index == markedUsbIndex)
            dfuParameters.usb_index = nullptr;
    };

    // Each board keeps its firmware record at its own address: the first whose record
    // there shows one of its lines is the one plugged in. A failed read is treated like
    // an unrecognised product line.
    for (const DfuModels::Model &model : DfuModels::table()) {
        if (!readRecord(model.firmwareInfo, &FwInfo, sizeof FwInfo))
            break;
        const std::string line = productLine(FwInfo);
        if (DfuModels::hasProductLine(model, line)
            || (model.bootLoaderUpdateLine != nullptr && line == model.bootLoaderUpdateLine)) {
            announce(usbDfuDevice_TypeDef(model.kind));
            return;
        }
    }
    Connected = false;
}

// Critical question about an unexpected product line; true when the user
// chose to go on.
bool UsbDfu::confirmProductLine()
{
    const QMessageBox::StandardButton answer = QMessageBox::critical(
        nullptr, tr("Dispositivo non riconosciuto"), tr("Vuoi Continuare ?"), QMessageBox::Ok | QMessageBox::Cancel);
    return answer == QMessageBox::Ok;
}

// A collar whose micro code is none of the known ones is taken for an H23KB;
// only the copy changes, the device's flash is left alone.
void UsbDfu::substituteMicro(info_TypeDef &info)
{
    if (!CompatibleMicro.contains(fieldText(info.CodiceMicro)))
        std::memcpy(info.CodiceMicro, "H23KB", 6);
}

int UsbDfu::Connect(usbDfuDevice_TypeDef Device)
{
    Connected = false;
    connectedKind = USBDFU_DEVICE_NULL;
    connectedIdentity.clear();
    QByteArray identity;

    dfuDeviceInfo *list = nullptr;
    const int count = getDfuDeviceList(&list, DFU_PID, DFU_VID);
    if (count <= 0 || list == nullptr) {
        QMessageBox::warning(nullptr, QStringLiteral("USB"), tr("Dispositivo non trovato"));
        return -1;
    }

    auto notAttached = [] {
        QMessageBox::warning(nullptr, QStringLiteral("USB"), tr("Dispositivo Non collegato"));
        return -1;
    };

    if (connectDfuBootloader(list[0].usbIndex) != 0)
        return notAttached();

    genInfo = getDeviceGeneralInf();
    const generalInf chip = genInfo ? *genInfo : generalInf{};

    if (Device == USBDFU_DEVICE_NULL)
        return -1;
    // The handheld and unknown kinds have no records here.
    const DfuModels::Model *model = DfuModels::find(Device);
    if (model != nullptr) {
        for (const DfuModels::RecordSpan &span : DfuModels::identityRecords(*model)) {
            if (!readRecord(span.address, recordCopy(span.record, model->layout), span.size, &identity))
                return notAttached();
            if (span.record == DfuModels::Record::FirmwareInfo) {
                if (!DfuModels::hasProductLine(*model, productLine(FwInfo)) && !confirmProductLine())
                    return -1;
                if (model->substitutesMicro)
                    substituteMicro(FwInfo);
            } else if (span.record == DfuModels::Record::BootLoaderInfo && model->substitutesMicro) {
                substituteMicro(BLInfo);
            }
        }
        const uint32_t chipIdentity[2] = {uint32_t(chip.deviceId), uint32_t(chip.flashSize)};
        identity.append(reinterpret_cast<const char *>(chipIdentity), sizeof chipIdentity);
        connectedKind = Device;
        connectedIdentity = identity;
    }
    Connected = true;
    return 0;
}

int UsbDfu::CheckFile(QString NomeFile, usbDfuDevice_TypeDef Device)
{
    checkRefusal.clear();
    checkedImageVersion.clear();
    const std::wstring path = widePath(NomeFile);
    fileData_C *file = fileOpen(path.c_str());
    if (file == nullptr) {
        checkRefusal = tr("File non valido");
        QMessageBox::critical(nullptr, QStringLiteral("File"), checkRefusal);
        return -1;
    }

    auto refuse = [this, file](QMessageBox::Icon icon, const QString &title, const QString &text) {
        checkRefusal = text;
        QMessageBox box(icon, title, text, QMessageBox::Ok);
        box.exec();
        freeFileData(file);
        return -1;
    };

    const DfuModels::Model *model = DfuModels::find(Device);
    if (model == nullptr) {
        freeFileData(file);
        return -1;
    }
    const uint32_t offset = DfuModels::imageInfoOffset(*model);

    // Nothing outside the application area: the boot loader, the settings table and the
    // backup pages are never erased by an update.
    if (!imageInsideArea(file, Device, model->appStart))
        return refuse(QMessageBox::Critical, QStringLiteral("File"), tr("File non valido"));

    const bool holdsRecord = file->segmentsNbr >= 1 && file->segments != nullptr && file->segments[0].data != nullptr
                             && file->segments[0].size >= 0
                             && uint64_t(file->segments[0].size) >= uint64_t(offset) + sizeof(info_TypeDef);
    if (!holdsRecord) {
        const QString text =
            model->translatedShortImageText ? tr("File non valido") : QStringLiteral("File non valido");
        return refuse(QMessageBox::Critical, QStringLiteral("File"), text);
    }

    info_TypeDef image;
    std::memcpy(&image, file->segments[0].data + offset, sizeof image);

    const QString imageMicro = fieldText(image.CodiceMicro);

    if (model->imageLine != nullptr) {
        if (productLine(image) != model->imageLine)
            return refuse(QMessageBox::Critical, QStringLiteral("File"), QStringLiteral("File non valido"));
    } else if (imageMicro != fieldText(BLInfo.CodiceMicro)) {
        return refuse(QMessageBox::Critical, QStringLiteral("File"), tr("File non valido"));
    }

    if (compareVersions(recordVersion(FwInfo), recordVersion(image)) >= 0)
        return refuse(QMessageBox::Information, tr("Aggiornamento"), tr("Nessun aggiornamento disponibile"));

    if (model->lineNeedingBootLoader != nullptr
        && compareVersions(recordVersion(BLInfo), FirmwareVersion{model->bootLoaderMajor, model->bootLoaderMinor}) < 0
        && productLine(image) == model->lineNeedingBootLoader)
        return refuse(QMessageBox::Warning, tr("Attenzione!"), tr("Contatta il supporto tecnico"));

    checkedImageVersion = versionText(image);
    freeFileData(file);
    return 0;
}

bool UsbDfu::imageInsideArea(const fileData_C *file, usbDfuDevice_TypeDef Device, uint32_t binAddress)
{
    const DfuModels::Model *model = DfuModels::find(Device);
    if (model == nullptr || file == nullptr || file->segmentsNbr < 1 || file->segments == nullptr)
        return false;
    const uint32_t start = model->appStart;
    const uint32_t end = model->appEnd;
    for (int i = 0; i < file->segmentsNbr; ++i) {
        const segmentData_C &segment = file->segments[i];
        if (segment.size < 0)
            return false;
        if (segment.size == 0)
            continue;
        const uint64_t at = file->Type == FILE_TYPE_BIN ? binAddress : uint32_t(segment.address);
        if (at < start || at + uint64_t(segment.size) > end)
            return false;
    }
    // The information record is looked for at a fixed distance from the application
    // start: an image with its own addresses has to begin there.
    return file->Type == FILE_TYPE_BIN ? binAddress == start : uint32_t(file->segments[0].address) == start;
}

// A write that did not happen or did not finish: said, never left silent.
int UsbDfu::uploadFailed()
{
    QMessageBox::warning(nullptr, tr("Aggiornamento"), tr("Aggiornamento non riuscito"));
    return -1;
}

int UsbDfu::Upload(QString NomeFile, uint32_t StartAddress)
{
    const std::wstring path = widePath(NomeFile);

    // Only what Connect checked may be written, and only inside that model's
    // application area, whoever calls.
    fileData_C *file = fileOpen(path.c_str());
    const bool inside = imageInsideArea(file, connectedKind, StartAddress);
    freeFileData(file);
    if (!inside) {
        qCWarning(lcUsbDfu, "%s does not fit the application area of the connected device", qUtf8Printable(NomeFile));
        QMessageBox::critical(nullptr, QStringLiteral("File"), tr("File non valido"));
        return -1;
    }

    dfuDeviceInfo *list = nullptr;
    const int count = getDfuDeviceList(&list, DFU_PID, DFU_VID);
    if (count <= 0 || list == nullptr)
        return uploadFailed();

    // Marks the device as handled: a restarted discovery stays silent until
    // it has left DFU mode.
    markDevice(list[0]);
    if (connectDfuBootloader(list[0].usbIndex) != 0)
        return uploadFailed();

    // The device may have been swapped since it was checked (the window does not
    // look while it fetches): the one attached now must show the same records.
    QByteArray identity;
    if (!readIdentity(connectedKind, &identity) || identity != connectedIdentity) {
        qCWarning(lcUsbDfu, "The attached device is not the one that was checked; nothing written");
        // Nothing was written: discovery may announce (and check) the device anew.
        dfuParameters.usb_index = nullptr;
        Connected = false;
        QMessageBox::warning(nullptr, QStringLiteral("USB"), tr("Il dispositivo collegato non è quello controllato"));
        return -1;
    }

    const int result = downloadFile(path.c_str(), StartAddress, 0, 1, L"");
    if (result != 0) {
        qCWarning(lcUsbDfu, "Writing %s failed (%d)", qUtf8Printable(NomeFile), result);
        disconnect();
        Connected = false;
        return uploadFailed();
    }

    if (execute(EXECUTE_ADDRESS) != 0)
        qCWarning(lcUsbDfu, "The device did not confirm the start of its code");
    disconnect();
    Connected = false;
    deleteInterfaceList();
    return 0;
}

QString UsbDfu::GetFwVersion(usbDfuDevice_TypeDef Device)
{
    Q_UNUSED(Device)
    return versionText(FwInfo);
}

QString UsbDfu::GetBootLoaderVersion()
{
    return versionText(BLInfo);
}

// The copy a record read lands in, for the board's record layout.
void *UsbDfu::recordCopy(DfuModels::Record record, DfuModels::RecordLayout layout)
{
    using DfuModels::RecordLayout;
    switch (record) {
    case DfuModels::Record::FirmwareInfo:
        return &FwInfo;
    case DfuModels::Record::BootLoaderInfo:
        return &BLInfo;
    case DfuModels::Record::Table:
        if (layout == RecordLayout::Kvr7Collar)
            return &Tabella;
        if (layout == RecordLayout::Kvr8Collar)
            return &KVR8Tabella;
        return &DefaultSettingZR143;
    case DfuModels::Record::Backup:
        return layout == RecordLayout::Kvr7Collar ? static_cast<void *>(&BackUpMem) : &KVR8BackupMem;
    case DfuModels::Record::Backup1:
        return &KVR8Backup1Mem;
    }
    return nullptr;
}

// The collar of that kind as its record copies show it; false for kinds that are no collar.
bool UsbDfu::collar(usbDfuDevice_TypeDef Device, const DfuModels::Model **model,
                    RecordDecode::CollarIdentity *identity) const
{
    const DfuModels::Model *found = DfuModels::find(Device);
    if (found == nullptr)
        return false;
    switch (found->layout) {
    case DfuModels::RecordLayout::Kvr7Collar:
        *identity = RecordDecode::collarIdentity(Tabella, BackUpMem);
        break;
    case DfuModels::RecordLayout::Kvr8Collar:
        *identity = RecordDecode::collarIdentity(KVR8Tabella, KVR8BackupMem);
        break;
    default:
        return false;
    }
    *model = found;
    return true;
}

QString UsbDfu::GetTabVersion(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) ? QString::number(identity.tableVersion) : QString();
}

QString UsbDfu::GetSerialNumber(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) ? QString::number(identity.serial) : QString();
}

QString UsbDfu::GetModel(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) ? identity.model : QString();
}

QString UsbDfu::GetHwVersion(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) ? RecordDecode::collarHwText(*model, identity, FwInfo, BLInfo) : QString();
}

QString UsbDfu::GetGSMTopic(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) ? RecordDecode::gsmTopic(*model, identity) : QString();
}

QString UsbDfu::GetMatLoc(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) ? QString::number(identity.locator) : QString();
}

bool UsbDfu::IsRadioAssociated(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) && identity.locator != 0;
}

bool UsbDfu::IsGSMAssociated(usbDfuDevice_TypeDef Device)
{
    const DfuModels::Model *model = nullptr;
    RecordDecode::CollarIdentity identity;
    return collar(Device, &model, &identity) && identity.gsmRegistered;
}

static bool isTracker(const info_TypeDef &info)
{
    return DfuModels::hasProductLine(DfuModels::ZR143, productLine(info));
}

QString UsbDfu::GetZR143FwVersion()
{
    return isTracker(FwInfo) ? versionText(FwInfo) : QStringLiteral("ND");
}

QString UsbDfu::GetZR143TabVersion()
{
    return isTracker(FwInfo) ? QString::number(DefaultSettingZR143.Ver) : QStringLiteral("ND");
}

QString UsbDfu::GetZR143SerialNumber()
{
    return isTracker(FwInfo) ? QString::number(DefaultSettingZR143.Loc_SN) : QStringLiteral("ND");
}

QString UsbDfu::GetZR143Model()
{
    return isTracker(FwInfo) ? fieldText(FwInfo.LineaProdotto) : QStringLiteral("ND");
}

QString UsbDfu::GetZR143HwVersion()
{
    const QString variant = RecordDecode::chipVariant(genInfo);
    if (!isTracker(FwInfo))
        return QStringLiteral("ND-") + variant;
    return RecordDecode::hwText(DefaultSettingZR143.HwVer, DefaultSettingZR143.pad0_2) + QLatin1Char('-') + variant;
}
