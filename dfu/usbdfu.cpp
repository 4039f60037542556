#include "usbdfu.h"
#include "firmwareversion.h"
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
constexpr uint32_t EXECUTE_ADDRESS = 0x08000000;

// Offsets of the firmware information record inside an image's first segment.
constexpr uint32_t KVR7_IMAGE_INFO_OFFSET = UsbDfu::USBDFU_KVR7_INFO_FIRMWARE - UsbDfu::USBDFU_KVR7_APP_START;
constexpr uint32_t ZR143_IMAGE_INFO_OFFSET = UsbDfu::USBDFU_ZR143_INFO_FIRMWARE - UsbDfu::USBDFU_ZR143_APP_START;
constexpr uint32_t KVR8_IMAGE_INFO_OFFSET = UsbDfu::USBDFU_KVR8_INFO_FIRMWARE - UsbDfu::USBDFU_KVR8_APP_START;
static_assert(KVR7_IMAGE_INFO_OFFSET == 0x65800, "KVR7000 image record offset");
static_assert(ZR143_IMAGE_INFO_OFFSET == 0x7E800, "ZR143 image record offset");
static_assert(KVR8_IMAGE_INFO_OFFSET == 0x61800, "KVR8000 image record offset");

// Where the library's progress events go: the owner given to the last UsbDfu.
QPointer<QObject> receiver;

// A text field of a record: up to its first NUL, never beyond its width.
template <size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, int(qstrnlen(field, N)));
}

QString versionText(const info_TypeDef &info)
{
    return fieldText(info.VersionMajor) + QLatin1Char('.') + fieldText(info.VersionMinor) + QLatin1Char(' ')
           + fieldText(info.VersionDate) + QLatin1Char(' ') + fieldText(info.CodiceMicro);
}

FirmwareVersion recordVersion(const info_TypeDef &info)
{
    return FirmwareVersion::fromTexts(fieldText(info.VersionMajor), fieldText(info.VersionMinor));
}

// A KVR7000 boot loader older than this cannot start the LTE firmware.
constexpr FirmwareVersion KVR7_LTE_BOOTLOADER{1, 0};

// The records Connect reads for each kind, in the order it reads them: they tell one
// device from another (serial and registration numbers, settings, boot loader record).
struct RecordSpan {
    uint32_t address;
    unsigned int size;
};

QVector<RecordSpan> identityRecords(UsbDfu::usbDfuDevice_TypeDef kind)
{
    switch (kind) {
    case UsbDfu::USBDFU_DEVICE_KVR7:
        return {{UsbDfu::USBDFU_KVR7_INFO_FIRMWARE, sizeof(info_TypeDef)},
                {UsbDfu::USBDFU_KVR7_INFO_BOOTLOADER, sizeof(info_TypeDef)},
                {UsbDfu::USBDFU_KVR7_TABELLA_START, sizeof(Setting_TypeDef)},
                {UsbDfu::USBDFU_KVR7_APP_END, sizeof(BackupMem_TypeDef)}};
    case UsbDfu::USBDFU_DEVICE_ZR143:
        return {{UsbDfu::USBDFU_ZR143_INFO_FIRMWARE, sizeof(info_TypeDef)},
                {UsbDfu::USBDFU_ZR143_TABELLA_START, sizeof(DefaultSettingZR143_TypeDef)}};
    case UsbDfu::USBDFU_DEVICE_KVR8:
        return {{UsbDfu::USBDFU_KVR8_INFO_FIRMWARE, sizeof(info_TypeDef)},
                {UsbDfu::USBDFU_KVR8_INFO_BOOTLOADER, sizeof(info_TypeDef)},
                {UsbDfu::USBDFU_KVR8_TABELLA_START, sizeof(KVR8Setting_TypeDef)},
                {UsbDfu::USBDFU_KVR8_APP_BACKUP, sizeof(KVR8BackupMem_TypeDef)},
                {UsbDfu::USBDFU_KVR8_APP_BACKUP1, sizeof(KVR8Backup1Mem_TypeDef)}};
    default:
        return {};
    }
}

bool isKvr7Line(const QString &line)
{
    return line == QLatin1String("KVR70") || line == QLatin1String("KVR7") || line == QLatin1String("KVR7-LTE");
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
    // Let the window repaint while the library holds the GUI thread.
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
        SearchDeviceTimer->start(mSearchPeriodMs);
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
    for (const RecordSpan &span : identityRecords(Device)) {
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

    // A failed read is treated like an unrecognised product line.
    if (readRecord(USBDFU_KVR7_INFO_FIRMWARE, &FwInfo, sizeof FwInfo)) {
        const QString line = fieldText(FwInfo.LineaProdotto);
        if (isKvr7Line(line) || line == QLatin1String(BootLoaderUpdate)) {
            announce(USBDFU_DEVICE_KVR7);
            return;
        }
        if (readRecord(USBDFU_ZR143_INFO_FIRMWARE, &FwInfo, sizeof FwInfo)) {
            if (fieldText(FwInfo.LineaProdotto) == QLatin1String("ZR143")) {
                announce(USBDFU_DEVICE_ZR143);
                return;
            }
            if (readRecord(USBDFU_KVR8_INFO_FIRMWARE, &FwInfo, sizeof FwInfo)
                && fieldText(FwInfo.LineaProdotto) == QLatin1String("KVR8000")) {
                announce(USBDFU_DEVICE_KVR8);
                return;
            }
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

    switch (Device) {
    case USBDFU_DEVICE_NULL:
        return -1;
    case USBDFU_DEVICE_KVR7:
        if (!readRecord(USBDFU_KVR7_INFO_FIRMWARE, &FwInfo, sizeof FwInfo, &identity))
            return notAttached();
        if (!isKvr7Line(fieldText(FwInfo.LineaProdotto)) && !confirmProductLine())
            return -1;
        substituteMicro(FwInfo);
        if (!readRecord(USBDFU_KVR7_INFO_BOOTLOADER, &BLInfo, sizeof BLInfo, &identity))
            return notAttached();
        substituteMicro(BLInfo);
        if (!readRecord(USBDFU_KVR7_TABELLA_START, &Tabella, sizeof Tabella, &identity)
            || !readRecord(USBDFU_KVR7_APP_END, &BackUpMem, sizeof BackUpMem, &identity))
            return notAttached();
        break;
    case USBDFU_DEVICE_ZR143:
        if (!readRecord(USBDFU_ZR143_INFO_FIRMWARE, &FwInfo, sizeof FwInfo, &identity))
            return notAttached();
        if (fieldText(FwInfo.LineaProdotto) != QLatin1String("ZR143") && !confirmProductLine())
            return -1;
        if (!readRecord(USBDFU_ZR143_TABELLA_START, &DefaultSettingZR143, sizeof DefaultSettingZR143, &identity))
            return notAttached();
        break;
    case USBDFU_DEVICE_KVR8:
        if (!readRecord(USBDFU_KVR8_INFO_FIRMWARE, &FwInfo, sizeof FwInfo, &identity))
            return notAttached();
        if (fieldText(FwInfo.LineaProdotto) != QLatin1String("KVR8000") && !confirmProductLine())
            return -1;
        if (!readRecord(USBDFU_KVR8_INFO_BOOTLOADER, &BLInfo, sizeof BLInfo, &identity)
            || !readRecord(USBDFU_KVR8_TABELLA_START, &KVR8Tabella, sizeof KVR8Tabella, &identity)
            || !readRecord(USBDFU_KVR8_APP_BACKUP, &KVR8BackupMem, sizeof KVR8BackupMem, &identity)
            || !readRecord(USBDFU_KVR8_APP_BACKUP1, &KVR8Backup1Mem, sizeof KVR8Backup1Mem, &identity))
            return notAttached();
        break;
    default:
        // The handheld and unknown kinds have no records here.
        break;
    }

    if (!identityRecords(Device).isEmpty()) {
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

    uint32_t offset = 0;
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        offset = KVR7_IMAGE_INFO_OFFSET;
        break;
    case USBDFU_DEVICE_ZR143:
        offset = ZR143_IMAGE_INFO_OFFSET;
        break;
    case USBDFU_DEVICE_KVR8:
        offset = KVR8_IMAGE_INFO_OFFSET;
        break;
    default:
        freeFileData(file);
        return -1;
    }

    // Nothing outside the application area: the boot loader, the settings table and the
    // backup pages are never erased by an update.
    uint32_t appStart = 0;
    uint32_t appEnd = 0;
    applicationArea(Device, &appStart, &appEnd);
    if (!imageInsideArea(file, Device, appStart))
        return refuse(QMessageBox::Critical, QStringLiteral("File"), tr("File non valido"));

    const bool holdsRecord = file->segmentsNbr >= 1 && file->segments != nullptr && file->segments[0].data != nullptr
                             && file->segments[0].size >= 0
                             && uint64_t(file->segments[0].size) >= uint64_t(offset) + sizeof(info_TypeDef);
    if (!holdsRecord) {
        const QString text = Device == USBDFU_DEVICE_KVR7 ? tr("File non valido") : QStringLiteral("File non valido");
        return refuse(QMessageBox::Critical, QStringLiteral("File"), text);
    }

    info_TypeDef image;
    std::memcpy(&image, file->segments[0].data + offset, sizeof image);

    const QString imageMicro = fieldText(image.CodiceMicro);

    if (Device == USBDFU_DEVICE_ZR143) {
        if (fieldText(image.LineaProdotto) != QLatin1String("ZR143"))
            return refuse(QMessageBox::Critical, QStringLiteral("File"), QStringLiteral("File non valido"));
    } else if (imageMicro != fieldText(BLInfo.CodiceMicro)) {
        return refuse(QMessageBox::Critical, QStringLiteral("File"), tr("File non valido"));
    }

    if (compareVersions(recordVersion(FwInfo), recordVersion(image)) >= 0)
        return refuse(QMessageBox::Information, tr("Aggiornamento"), tr("Nessun aggiornamento disponibile"));

    if (Device == USBDFU_DEVICE_KVR7 && compareVersions(recordVersion(BLInfo), KVR7_LTE_BOOTLOADER) < 0
        && fieldText(image.LineaProdotto) == QLatin1String("KVR7-LTE"))
        return refuse(QMessageBox::Warning, tr("Attenzione!"), tr("Contatta il supporto tecnico"));

    checkedImageVersion = versionText(image);
    freeFileData(file);
    return 0;
}

bool UsbDfu::applicationArea(usbDfuDevice_TypeDef Device, uint32_t *start, uint32_t *end)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        *start = USBDFU_KVR7_APP_START;
        *end = USBDFU_KVR7_APP_END;
        return true;
    case USBDFU_DEVICE_ZR143:
        *start = USBDFU_ZR143_APP_START;
        *end = USBDFU_ZR143_APP_END;
        return true;
    case USBDFU_DEVICE_KVR8:
        *start = USBDFU_KVR8_APP_START;
        *end = USBDFU_KVR8_APP_END;
        return true;
    default:
        return false;
    }
}

bool UsbDfu::imageInsideArea(const fileData_C *file, usbDfuDevice_TypeDef Device, uint32_t binAddress)
{
    uint32_t start = 0;
    uint32_t end = 0;
    if (!applicationArea(Device, &start, &end) || file == nullptr || file->segmentsNbr < 1 || file->segments == nullptr)
        return false;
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
        // QObject::disconnect(), here and below: every connection of this
        // object's signals goes, the window's subscription to FindDeviceType
        // included. A written device starts with no listeners; the window
        // subscribes again when its update ends (MainWindow::rearm).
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

QString UsbDfu::GetTabVersion(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return QString::number(Tabella.TabVer);
    case USBDFU_DEVICE_KVR8:
        return QString::number(KVR8Tabella.TabVer);
    default:
        return QString();
    }
}

QString UsbDfu::GetSerialNumber(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return QString::number(Tabella.Col_Matricola);
    case USBDFU_DEVICE_KVR8:
        return QString::number(KVR8Tabella.Col_SN & 0xFFFFu);
    default:
        return QString();
    }
}

QString UsbDfu::GetModel(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return fieldText(Tabella.Modello);
    case USBDFU_DEVICE_KVR8:
        return fieldText(KVR8Tabella.Modello);
    default:
        return QString();
    }
}

// "H.h" from the low bytes of the hardware word and of the word after it.
QString UsbDfu::hwText(uint32_t hwVer, uint32_t hwMinor) const
{
    return QString::number(hwVer & 0xFFu) + QLatin1Char('.') + QString::number(hwMinor & 0xFFu);
}

// Hardware variant of the attached chip, empty when the chip is not listed.
QString UsbDfu::variantText() const
{
    if (genInfo == nullptr)
        return QString();
    if (genInfo->deviceId == MCUID_H21X) {
        if (genInfo->flashSize == 512)
            return QStringLiteral("H21KA");
        if (genInfo->flashSize == 1024)
            return QStringLiteral("H21KB");
        return QString();
    }
    if (genInfo->deviceId == MCUID_H23X)
        return QStringLiteral("H23KB");
    return QString();
}

QString UsbDfu::GetHwVersion(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return hwText(Tabella.HwVer, Tabella.pad0_2) + QLatin1Char('-') + fieldText(BLInfo.CodiceMicro)
               + QLatin1Char(' ') + fieldText(FwInfo.LineaProdotto);
    case USBDFU_DEVICE_KVR8:
        return hwText(KVR8Tabella.HwVer, KVR8Tabella.pad0_2) + QLatin1Char('-') + fieldText(BLInfo.CodiceMicro);
    default:
        return QString();
    }
}

QString UsbDfu::GetGSMTopic(usbDfuDevice_TypeDef Device)
{
    // The device stores these as unsigned words; the topic prints month and
    // number as signed values, as the collars' own firmware does.
    switch (Device) {
    case USBDFU_DEVICE_KVR7: {
        const QString model = GetModel(Device);
        if (model != QLatin1String("KVR7200") && model != QLatin1String("KVR7300"))
            return QString();
        return QString::asprintf("%u%02d%05d", Tabella.Col_AnnoProduzione, int(Tabella.Col_MeseProduzione),
                                 int(Tabella.Col_Matricola));
    }
    case USBDFU_DEVICE_KVR8:
        if (GetModel(Device) != QLatin1String("KVR8000H"))
            return QString();
        return QString::asprintf("%u%02d%010d", KVR8Tabella.Col_AnnoProduzione, int(KVR8Tabella.Col_MeseProduzione),
                                 int(KVR8Tabella.Col_Matricola));
    default:
        return QString();
    }
}

QString UsbDfu::GetMatLoc(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return QString::number(BackUpMem.MatricolaLocalizzatore);
    case USBDFU_DEVICE_KVR8:
        return QString::number(KVR8BackupMem.MatricolaLocalizzatore);
    default:
        return QString();
    }
}

bool UsbDfu::IsRadioAssociated(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return BackUpMem.MatricolaLocalizzatore != 0;
    case USBDFU_DEVICE_KVR8:
        return KVR8BackupMem.MatricolaLocalizzatore != 0;
    default:
        return false;
    }
}

bool UsbDfu::IsGSMAssociated(usbDfuDevice_TypeDef Device)
{
    switch (Device) {
    case USBDFU_DEVICE_KVR7:
        return BackUpMem.GSMConfig.Registrato != 0;
    case USBDFU_DEVICE_KVR8:
        return KVR8BackupMem.GSMConfig.Registrato != 0;
    default:
        return false;
    }
}

static bool isTracker(const info_TypeDef &info)
{
    return fieldText(info.LineaProdotto) == QLatin1String("ZR143");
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
    if (!isTracker(FwInfo))
        return QStringLiteral("ND-") + variantText();
    return hwText(DefaultSettingZR143.HwVer, DefaultSettingZR143.pad0_2) + QLatin1Char('-') + variantText();
}
