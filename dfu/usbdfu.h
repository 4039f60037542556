#ifndef USBDFU_H
#define USBDFU_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "FlashSuite_API.h"
#include "dfumodels.h"
#include "recorddecode.h"
#include "usbdfurecords.h"

class QTimer;

// Callbacks handed to the flash library. They turn its progress reports into
// usbdfuEvent objects sent synchronously to the owner of UsbDfu.
void InitPBar();
void DisplayMessage(int msgType, const wchar_t *str);
void lBar(int currProgress, int total);

// Gateway to the collars and the tracker while they sit in their USB DFU boot
// loader: discovery, attach, identity records, image check and upload.
class UsbDfu : public QObject
{
    Q_OBJECT

public:
    // The boards' kinds; the collars and the tracker are described in DfuModels.
    enum usbDfuDevice_TypeDef : uint32_t {
        USBDFU_DEVICE_NULL = 0,
        USBDFU_DEVICE_KVR7 = DfuModels::KVR7000.kind,
        USBDFU_DEVICE_ZR143 = DfuModels::ZR143.kind,
        USBDFU_DEVICE_KVR8 = DfuModels::KVR8000.kind,
        USBDFU_DEVICE_ZR4000 = 4
    };
    Q_ENUM(usbDfuDevice_TypeDef)

    // Where an update writes on each board, as the window and the tests name it.
    enum usbDfuAddress_TypeDef : uint32_t {
        USBDFU_KVR7_APP_START = DfuModels::KVR7000.appStart,
        USBDFU_KVR7_APP_END = DfuModels::KVR7000.appEnd,
        USBDFU_ZR143_APP_START = DfuModels::ZR143.appStart,
        USBDFU_ZR143_APP_END = DfuModels::ZR143.appEnd,
        USBDFU_KVR8_APP_START = DfuModels::KVR8000.appStart,
        USBDFU_KVR8_APP_END = DfuModels::KVR8000.appEnd
    };

    // Product line a KVR7000 collar reports while it runs the boot-loader
    // update image: found by discovery, questioned by Connect.
    static constexpr const char *BootLoaderUpdate = DfuModels::KVR7000.bootLoaderUpdateLine;

    explicit UsbDfu(QObject *parent = nullptr);
    ~UsbDfu() override;

    int SearchDevice(bool Start);
    // Time between two looks for a device, in milliseconds: 500 in use. Tests
    // shorten it (before SearchDevice) so that counting looks does not cost
    // them real seconds.
    int searchPeriod() const { return mSearchPeriodMs; }
    void setSearchPeriod(int ms) { mSearchPeriodMs = ms; }
    int Connect(usbDfuDevice_TypeDef Device);
    bool IsConnected();

    int CheckFile(QString NomeFile, usbDfuDevice_TypeDef Device);
    int Upload(QString NomeFile, uint32_t StartAddress);
    // What the last CheckFile showed when it refused the image (empty when it
    // accepted it), and the firmware version of the last image it accepted.
    QString LastCheckRefusal() const { return mCheckRefusal; }
    QString CheckedImageVersion() const { return mCheckedImageVersion; }

    // Identity of the collars, from the copies made by Connect.
    QString GetFwVersion(usbDfuDevice_TypeDef Device);
    QString GetBootLoaderVersion();
    QString GetTabVersion(usbDfuDevice_TypeDef Device);
    QString GetSerialNumber(usbDfuDevice_TypeDef Device);
    QString GetModel(usbDfuDevice_TypeDef Device);
    QString GetHwVersion(usbDfuDevice_TypeDef Device);
    QString GetGSMTopic(usbDfuDevice_TypeDef Device);
    QString GetMatLoc(usbDfuDevice_TypeDef Device);
    bool IsRadioAssociated(usbDfuDevice_TypeDef Device);
    bool IsGSMAssociated(usbDfuDevice_TypeDef Device);

    // Identity of the tracker.
    QString GetZR143FwVersion();
    QString GetZR143TabVersion();
    QString GetZR143SerialNumber();
    QString GetZR143Model();
    QString GetZR143HwVersion();

signals:
    void FindDeviceType(UsbDfu::usbDfuDevice_TypeDef Device);

private slots:
    void SearchDeviceOnTimer();

protected:
    // What the device showed and where discovery stands; open to the tests' TestableDfu.
    // Copies of the device's records; they keep the last values read.
    RecordDecode::DeviceRecords mRecords;

    bool mConnected = false;
    generalInf *mGenInfo = nullptr;

    // usb_index doubles as the discovery marker: non-null while the device now
    // in DFU mode has been taken in hand.
    dfuConnectParameters mDfuParameters;

private:
    // What the last successful Connect attached to: its kind and the identity records it
    // read, byte for byte (with the chip's id and flash size). Upload writes only to a
    // device that shows the same.
    usbDfuDevice_TypeDef mConnectedKind = USBDFU_DEVICE_NULL;
    QByteArray mConnectedIdentity;

    // True when every byte of the image lands inside the model's application area; a raw
    // binary is placed at binAddress, HEX and S-record segments at their own addresses.
    static bool imageInsideArea(const fileData_C *file, usbDfuDevice_TypeDef Device, uint32_t binAddress);

    bool readRecord(uint32_t address, void *record, unsigned int size, QByteArray *identity = nullptr);
    bool readIdentity(usbDfuDevice_TypeDef Device, QByteArray *identity);
    void appendChipIdentity(QByteArray *identity);
    int uploadFailed();
    void markDevice(const dfuDeviceInfo &entry);
    void substituteMicro(const DfuModels::Model &model, info_TypeDef &info);
    bool confirmProductLine();

    QTimer *mSearchDeviceTimer = nullptr;
    int mSearchPeriodMs = 500;
    QString mCheckRefusal;
    QString mCheckedImageVersion;
    displayCallBacks mDisplayCallbacks;
    char mMarkedUsbIndex[sizeof(dfuDeviceInfo::usbIndex) + 1];
};

#endif // USBDFU_H
