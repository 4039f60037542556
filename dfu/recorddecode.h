// What the identity getters show, decoded from the records a device keeps: free
// functions over record copies, so they can be tried on crafted bytes.
#ifndef RECORDDECODE_H
#define RECORDDECODE_H

#include "dfumodels.h"
#include "firmwareversion.h"
#include "usbdfurecords.h"

#include <QString>
#include <cstddef>
#include <cstdint>

struct generalInf;

namespace RecordDecode {

// A text field of a record: up to its first NUL, never beyond its width.
QString fieldText(const char *field, size_t width);
template <size_t N>
QString fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

// "major.minor date micro" of an information record.
QString versionText(const info_TypeDef &info);
FirmwareVersion recordVersion(const info_TypeDef &info);

// "H.h" from the low bytes of the hardware word and of the word after it.
QString hwText(uint32_t hwVer, uint32_t hwMinor);

// Hardware variant of a chip, from its id and flash size; empty when the chip is not
// listed (or unknown).
QString chipVariant(const generalInf *chip);

// The copies of a device's records UsbDfu keeps, as Connect read them; a board fills the
// ones its record layout has, the others keep what they held.
struct DeviceRecords {
    info_TypeDef FwInfo;
    info_TypeDef BLInfo;
    DefaultSettingZR143_TypeDef DefaultSettingZR143;
    Setting_TypeDef Tabella;
    BackupMem_TypeDef BackUpMem;
    KVR8Backup1Mem_TypeDef KVR8Backup1Mem;
    KVR8BackupMem_TypeDef KVR8BackupMem;
    KVR8Setting_TypeDef KVR8Tabella;
};

// Where a record read lands among the copies, for the board's record layout.
void *recordCopy(DeviceRecords &records, DfuModels::Record record, DfuModels::RecordLayout layout);

// What a collar's settings table and backup page tell about it.
struct CollarIdentity {
    uint32_t tableVersion = 0;
    uint32_t hwVer = 0;
    uint32_t hwMinor = 0;
    uint32_t serial = 0; // the serial number as shown
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t number = 0; // collar number of the GSM topic
    QString model;
    uint16_t locator = 0; // associated radio locator, 0: none
    bool gsmRegistered = false;
};
CollarIdentity collarIdentity(const Setting_TypeDef &table, const BackupMem_TypeDef &backup);
CollarIdentity collarIdentity(const KVR8Setting_TypeDef &table, const KVR8BackupMem_TypeDef &backup);

// The collar's GSM topic: year, month and collar number; empty for models without one.
// Month and number print as signed values, as the collars' own firmware does.
QString gsmTopic(const DfuModels::Model &model, const CollarIdentity &collar);

// "H.h-micro" (with " line" on the boards that show it): the hardware version, the boot
// loader's micro code and the firmware's product line.
QString collarHwText(const DfuModels::Model &model, const CollarIdentity &collar, const info_TypeDef &firmware,
                     const info_TypeDef &bootLoader);

// The collar of that kind as the copies show it; false for kinds that are no collar.
bool collar(uint32_t kind, const DeviceRecords &records, const DfuModels::Model **model, CollarIdentity *identity);

// The identity texts of a collar of that kind; empty (false) for other kinds.
QString tabVersion(uint32_t kind, const DeviceRecords &records);
QString serialNumber(uint32_t kind, const DeviceRecords &records);
QString collarModel(uint32_t kind, const DeviceRecords &records);
QString hwVersion(uint32_t kind, const DeviceRecords &records);
QString gsmTopic(uint32_t kind, const DeviceRecords &records);
QString radioLocator(uint32_t kind, const DeviceRecords &records);
bool radioAssociated(uint32_t kind, const DeviceRecords &records);
bool gsmAssociated(uint32_t kind, const DeviceRecords &records);

// The tracker's identity texts; "ND" when the firmware record shows another product line.
bool isTracker(const info_TypeDef &firmware);
QString trackerFwVersion(const DeviceRecords &records);
QString trackerTabVersion(const DeviceRecords &records);
QString trackerSerialNumber(const DeviceRecords &records);
QString trackerModel(const DeviceRecords &records);
// "H.h-variant", the variant from the attached chip; "ND-variant" for another line.
QString trackerHwVersion(const DeviceRecords &records, const generalInf *chip);

} // namespace RecordDecode

#endif // RECORDDECODE_H
