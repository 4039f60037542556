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

#include <algorithm>
#include <cstring>
#include <string>

Q_LOGGING_CATEGORY(lcUsbDfu, "kvr.dfu")

namespace {

constexpr int DFU_PID = FLASHSUITE_DFU_PRODUCT_ID;
constexpr int DFU_VID = FLASHSUITE_DFU_VENDOR_ID;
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
    std::memset(&mRecords, 0, sizeof mRecords);
    std::memset(&mDfuParameters, 0, sizeof mDfuParameters);
    std::memset(mMarkedUsbIndex, 0, sizeof mMarkedUsbIndex);

    setLoadersPath("./MicroFlashSuite/lib/.");

    mDisplayCallbacks.initProgressBar = InitPBar;
    mDisplayCallbacks.logMessage = DisplayMessage;
    mDisplayCallbacks.loadBar = lBar;
    setDisplayCallbacks(mDisplayCallbacks);

    setVerbosityLevel(1);

    receiver = parent;


    mSearchDeviceTimer = new QTimer(this);
    mDfuParameters.usb_index = nullptr;
}

UsbDfu::~UsbDfu() = default;

int UsbDfu::SearchDevice(bool Start)
{
    if (Start) {
        // One wiring for the object's lifetime: every timeout is one tick.
        connect(mSearchDeviceTimer, &QTimer::timeout, this, &UsbDfu::SearchDeviceOnTimer, Qt::UniqueConnection);
        mSearchDeviceTimer->setSingleShot(false);
        mSearchDeviceTimer->start(mSearchPeriodMs);
    } else {
        mSearchDeviceTimer->stop();
        mDfuParameters.usb_index = nullptr;
    }
    return 0;
}

bool UsbDfu::IsConnected()
{
    return mConnected;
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
    std::memset(mMarkedUsbIndex, 0, sizeof mMarkedUsbIndex);
    std::memcpy(mMarkedUsbIndex, entry.usbIndex, sizeof entry.usbIndex);
    mDfuParameters.usb_index = mMarkedUsbIndex;
    mDfuParameters.rdu = 0;
    mDfuParameters.tzenreg = 0;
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
        mDfuParameters.usb_index = nullptr;
        emit FindDeviceType(USBDFU_DEVICE_NULL);
        return;
    }

    if (mDfuParameters.usb_index != nullptr)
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
        if (!same && mDfuParameters.usb_index == mMarkedUsbIndex)
            mDfuParameters.usb_index = nullptr;
    };

    // Each board keeps its firmware record at its own address: the first whose record
    // there shows one of its lines is the one plugged in. A failed read is treated like
    // an unrecognised product line.
    for (const DfuModels::Model &model : DfuModels::table()) {
        if (!readRecord(model.firmwareInfo, &mRecords.FwInfo, sizeof mRecords.FwInfo))
            break;
        const std::string line = productLine(mRecords.FwInfo);
        if (DfuModels::hasProductLine(model, line)
            || (model.bootLoaderUpdateLine != nullptr && line == model.bootLoaderUpdateLine)) {
            announce(usbDfuDevice_TypeDef(model.kind));
            return;
        }
    }
    mConnected = false;
}

// Critical question about an unexpected product line; true when the user
// chose to go on.
bool UsbDfu::confirmProductLine()
{
    const QMessageBox::StandardButton answer = QMessageBox::critical(
        nullptr, tr("Dispositivo non riconosciuto"), tr("Vuoi Continuare ?"), QMessageBox::Ok | QMessageBox::Cancel);
    return answer == QMessageBox::Ok;
}

// A collar whose micro code is none of the known ones is taken for the model's usual one
// (an H23KB for the KVR7000); only the copy changes, the device's flash is left alone.
void UsbDfu::substituteMicro(const DfuModels::Model &model, info_TypeDef &info)
{
    if (model.substituteMicro == nullptr || DfuModels::knownMicro(model, fieldText(info.CodiceMicro).toStdString()))
        return;
    // The code and its NUL; what the field held after them stays.
    std::memcpy(info.CodiceMicro, model.substituteMicro,
                std::min(sizeof info.CodiceMicro, std::strlen(model.substituteMicro) + 1));
}

int UsbDfu::Connect(usbDfuDevice_TypeDef Device)
{
    mConnected = false;
    mConnectedKind = USBDFU_DEVICE_NULL;
    mConnectedIdentity.clear();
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

    mGenInfo = getDeviceGeneralInf();
    const generalInf chip = mGenInfo ? *mGenInfo : generalInf{};

    if (Device == USBDFU_DEVICE_NULL)
        return -1;
    // The handheld and unknown kinds have no records here.
    const DfuModels::Model *model = DfuModels::find(Device);
    if (model != nullptr) {
        for (const DfuModels::RecordSpan &span : DfuModels::identityRecords(*model)) {
            if (!readRecord(span.address, RecordDecode::recordCopy(mRecords, span.record, model->layout), span.size,
                            &identity))
                return notAttached();
            if (span.record == DfuModels::Record::FirmwareInfo) {
                if (!DfuModels::hasProductLine(*model, productLine(mRecords.FwInfo)) && !confirmProductLine())
                    return -1;
                substituteMicro(*model, mRecords.FwInfo);
            } else if (span.record == DfuModels::Record::BootLoaderInfo) {
                substituteMicro(*model, mRecords.BLInfo);
            }
        }
        const uint32_t chipIdentity[2] = {uint32_t(chip.deviceId), uint32_t(chip.flashSize)};
        identity.append(reinterpret_cast<const char *>(chipIdentity), sizeof chipIdentity);
        mConnectedKind = Device;
        mConnectedIdentity = identity;
    }
    mConnected = true;
    return 0;
}

int UsbDfu::CheckFile(QString NomeFile, usbDfuDevice_TypeDef Device)
{
    mCheckRefusal.clear();
    mCheckedImageVersion.clear();
    const std::wstring path = widePath(NomeFile);
    fileData_C *file = fileOpen(path.c_str());
    if (file == nullptr) {
        mCheckRefusal = tr("File non valido");
        QMessageBox::critical(nullptr, QStringLiteral("File"), mCheckRefusal);
        return -1;
    }

    auto refuse = [this, file](QMessageBox::Icon icon, const QString &title, const QString &text) {
        mCheckRefusal = text;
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
    } else if (imageMicro != fieldText(mRecords.BLInfo.CodiceMicro)) {
        return refuse(QMessageBox::Critical, QStringLiteral("File"), tr("File non valido"));
    }

    if (compareVersions(recordVersion(mRecords.FwInfo), recordVersion(image)) >= 0)
        return refuse(QMessageBox::Information, tr("Aggiornamento"), tr("Nessun aggiornamento disponibile"));

    if (model->lineNeedingBootLoader != nullptr
        && compareVersions(recordVersion(mRecords.BLInfo),
                           FirmwareVersion{model->bootLoaderMajor, model->bootLoaderMinor})
               < 0
        && productLine(image) == model->lineNeedingBootLoader)
        return refuse(QMessageBox::Warning, tr("Attenzione!"), tr("Contatta il supporto tecnico"));

    mCheckedImageVersion = versionText(image);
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
    const bool inside = imageInsideArea(file, mConnectedKind, StartAddress);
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
    if (!readIdentity(mConnectedKind, &identity) || identity != mConnectedIdentity) {
        qCWarning(lcUsbDfu, "The attached device is not the one that was checked; nothing written");
        // Nothing was written: discovery may announce (and check) the device anew.
        mDfuParameters.usb_index = nullptr;
        mConnected = false;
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
        mConnected = false;
        return uploadFailed();
    }

    if (execute(EXECUTE_ADDRESS) != 0)
        qCWarning(lcUsbDfu, "The device did not confirm the start of its code");
    disconnect();
    mConnected = false;
    deleteInterfaceList();
    return 0;
}

QString UsbDfu::GetFwVersion(usbDfuDevice_TypeDef Device)
{
    Q_UNUSED(Device)
    return versionText(mRecords.FwInfo);
}

QString UsbDfu::GetBootLoaderVersion()
{
    return versionText(mRecords.BLInfo);
}

QString UsbDfu::GetTabVersion(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::tabVersion(Device, mRecords);
}

QString UsbDfu::GetSerialNumber(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::serialNumber(Device, mRecords);
}

QString UsbDfu::GetModel(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::collarModel(Device, mRecords);
}

QString UsbDfu::GetHwVersion(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::hwVersion(Device, mRecords);
}

QString UsbDfu::GetGSMTopic(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::gsmTopic(Device, mRecords);
}

QString UsbDfu::GetMatLoc(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::radioLocator(Device, mRecords);
}

bool UsbDfu::IsRadioAssociated(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::radioAssociated(Device, mRecords);
}

bool UsbDfu::IsGSMAssociated(usbDfuDevice_TypeDef Device)
{
    return RecordDecode::gsmAssociated(Device, mRecords);
}

QString UsbDfu::GetZR143FwVersion()
{
    return RecordDecode::trackerFwVersion(mRecords);
}

QString UsbDfu::GetZR143TabVersion()
{
    return RecordDecode::trackerTabVersion(mRecords);
}

QString UsbDfu::GetZR143SerialNumber()
{
    return RecordDecode::trackerSerialNumber(mRecords);
}

QString UsbDfu::GetZR143Model()
{
    return RecordDecode::trackerModel(mRecords);
}

QString UsbDfu::GetZR143HwVersion()
{
    return RecordDecode::trackerHwVersion(mRecords, mGenInfo);
}
