#include "usbdfu.h"
#include "usbdfuevent.h"

#include "adb.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QLoggingCategory>

#include <cstring>
#include <string>

Q_LOGGING_CATEGORY(lcUsbDfu, "kvr.dfu")

namespace {

constexpr int DFU_PID = 0xDF11;
constexpr int DFU_VID = 0x0483;
constexpr int SEARCH_PERIOD_MS = 500;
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
    return fieldText(info.VersionMajor) + QLatin1Char('.') + fieldText(info.VersionMinor)
           + QLatin1Char(' ') + fieldText(info.VersionDate)
           + QLatin1Char(' ') + fieldText(info.CodiceMicro);
}

// Major and minor texts joined and read in base 10; 0 when that is no number.
int versionNumber(const info_TypeDef &info)
{
    bool ok = false;
    const int value = (fieldText(info.VersionMajor) + fieldText(info.VersionMinor)).toInt(&ok, 10);
    return ok ? value : 0;
}

bool isKvr7Line(const QString &line)
{
    return line == QLatin1String("KVR70") || line == QLatin1String("KVR7")
           || line == QLatin1String("KVR7-LTE");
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

void InitPBar()
{
}

void DisplayMessage(int msgType, const wchar_t *str)
{
    QString text = (str ? QString::fromWCharArray(str) : QString()) + QLatin1Char('\n');
    switch (msgType) {
    case 4: case 5: case 7: case 8: case 10: case 11:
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

UsbDfu::UsbDfu(QObject *parent) : QObject(parent)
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
        connect(SearchDeviceTimer, &QTimer::timeout, this, &UsbDfu::SearchDeviceOnTimer,
                Qt::UniqueConnection);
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
bool UsbDfu::readRecord(uint32_t address, void *record, unsigned int size)
{
    unsigned char *data = nullptr;
    if (readMemory(address, &data, size) != 0 || data == nullptr) {
        qCWarning(lcUsbDfu, "Reading %u bytes at 0x%08X failed", size, address);
        return false;
    }
    std::memcpy(record, data, size);
    return true;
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
        const bool same = getDfuDeviceList(&now, DFU_PID, DFU_VID) > 0 && now
                          && now[0].busNumber == announced.busNumber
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
    const QMessageBox::StandardButton answer =
        QMessageBox::critical(nullptr, tr("Dispositivo non riconosciuto"), tr("Vuoi Continuare ?"),
                              QMessageBox::Ok | QMessageBox::Cancel);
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

    switch (Device) {
    case USBDFU_DEVICE_NULL:
        return -1;
    case USBDFU_DEVICE_KVR7:
        if (!readRecord(USBDFU_KVR7_INFO_FIRMWARE, &FwInfo, sizeof FwInfo))
            return notAttached();
        if (!isKvr7Line(fieldText(FwInfo.LineaProdotto)) && !confirmProductLine())
            return -1;
        substituteMicro(FwInfo);
        if (!readRecord(USBDFU_KVR7_INFO_BOOTLOADER, &BLInfo, sizeof BLInfo))
            return notAttached();
        substituteMicro(BLInfo);
        if (!readRecord(USBDFU_KVR7_TABELLA_START, &Tabella, sizeof Tabella)
            || !readRecord(USBDFU_KVR7_APP_END, &BackUpMem, sizeof BackUpMem))
            return notAttached();
        break;
    case USBDFU_DEVICE_ZR143:
        if (!readRecord(USBDFU_ZR143_INFO_FIRMWARE, &FwInfo, sizeof FwInfo))
            return notAttached();
        if (fieldText(FwInfo.LineaProdotto) != QLatin1String("ZR143") && !confirmProductLine())
            return -1;
        if (!readRecord(USBDFU_ZR143_TABELLA_START, &DefaultSettingZR143, sizeof DefaultSettingZR143))
            return notAttached();
        break;
    case USBDFU_DEVICE_KVR8:
        if (!readRecord(USBDFU_KVR8_INFO_FIRMWARE, &FwInfo, sizeof FwInfo))
            return notAttached();
        if (fieldText(FwInfo.LineaProdotto) != QLatin1String("KVR8000") && !confirmProductLine())
            return -1;
        if (!readRecord(USBDFU_KVR8_INFO_BOOTLOADER, &BLInfo, sizeof BLInfo)
            || !readRecord(USBDFU_KVR8_TABELLA_START, &KVR8Tabella, sizeof KVR8Tabella)
            || !readRecord(USBDFU_KVR8_APP_BACKUP, &KVR8BackupMem, sizeof KVR8BackupMem)
            || !readRecord(USBDFU_KVR8_APP_BACKUP1, &KVR8Backup1Mem, sizeof KVR8Backup1Mem))
            return notAttached();
        break;
    default:
        // The handheld and unknown kinds have no records here.
        break;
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

    const bool holdsRecord = file->segmentsNbr >= 1 && file->segments != nullptr
                             && file->segments[0].data != nullptr && file->segments[0].size >= 0
                             && uint64_t(file->segments[0].size) >= uint64_t(offset) + sizeof(info_TypeDef);
    if (!holdsRecord) {
        const QString text = Device == USBDFU_DEVICE_KVR7 ? tr("File non valido")
                                                         : QStringLiteral("File non valido");
        return refuse(QMessageBox::Critical, QStringLiteral("File"), text);
    }

    info_TypeDef image;
    std::memcpy(&image, file->segments[0].data + offset, sizeof image);

    const QString imageMicro = fieldText(image.CodiceMicro);
    const int imageVersion = versionNumber(image);

    if (Device == USBDFU_DEVICE_ZR143) {
        if (fieldText(image.LineaProdotto) != QLatin1String("ZR143"))
            return refuse(QMessageBox::Critical, QStringLiteral("File"), QStringLiteral("File non valido"));
    } else if (imageMicro != fieldText(BLInfo.CodiceMicro)) {
        return refuse(QMessageBox::Critical, QStringLiteral("File"), tr("File non valido"));
    }

    if (versionNumber(FwInfo) >= imageVersion)
        return refuse(QMessageBox::Information, tr("Aggiornamento"), tr("Nessun aggiornamento disponibile"));

    if (Device == USBDFU_DEVICE_KVR7 && versionNumber(BLInfo) <= 9
        && fieldText(image.LineaProdotto) == QLatin1String("KVR7-LTE"))
        return refuse(QMessageBox::Warning, tr("Attenzione!"), tr("Contatta il supporto tecnico"));

    checkedImageVersion = versionText(image);
    freeFileData(file);
    return 0;
}

int UsbDfu::Upload(QString NomeFile, uint32_t StartAddress)
{
    const std::wstring path = widePath(NomeFile);

    dfuDeviceInfo *list = nullptr;
    const int count = getDfuDeviceList(&list, DFU_PID, DFU_VID);
    if (count <= 0 || list == nullptr)
        return -1;

    // Marks the device as handled: a restarted discovery stays silent until
    // it has left DFU mode.
    markDevice(list[0]);
    if (connectDfuBootloader(list[0].usbIndex) != 0)
        return -1;

    const int result = downloadFile(path.c_str(), StartAddress, 0, 1, L"");
    if (result != 0) {
        qCWarning(lcUsbDfu, "Writing %s failed (%d)", qUtf8Printable(NomeFile), result);
        disconnect();
        Connected = false;
        return -1;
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
        return hwText(KVR8Tabella.HwVer, KVR8Tabella.pad0_2) + QLatin1Char('-')
               + fieldText(BLInfo.CodiceMicro);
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
        return QString::asprintf("%u%02d%05d", Tabella.Col_AnnoProduzione,
                                 int(Tabella.Col_MeseProduzione), int(Tabella.Col_Matricola));
    }
    case USBDFU_DEVICE_KVR8:
        if (GetModel(Device) != QLatin1String("KVR8000H"))
            return QString();
        return QString::asprintf("%u%02d%010d", KVR8Tabella.Col_AnnoProduzione,
                                 int(KVR8Tabella.Col_MeseProduzione), int(KVR8Tabella.Col_Matricola));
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
