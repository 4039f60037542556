/*
 * Decodes the raw record copies read from a board into identity values and display texts. Each
 * collar getter resolves the model by kind through collar(), which picks the layout's table and
 * backup copies and builds a CollarIdentity. A kind with no model, or with the tracker layout,
 * gives an empty text or false. The tracker getters instead check the firmware record's product
 * line against ZR143 and show "ND" otherwise. recordCopy says where each record read for a layout
 * lands in DeviceRecords.
 */
#include "recorddecode.h"

#include "FlashSuite_API.h"

#include <QByteArray>

namespace RecordDecode {

namespace {

// Device ids reported in generalInf::deviceId.
constexpr unsigned short MCUID_H23X = 1121; // 0x461
constexpr unsigned short MCUID_H21X = 1045; // 0x415

// The fields read here have the same names in both collar table and backup structures, so one
// template serves KVR7 and KVR8. The serial differs per layout and is set by the callers.
template <typename Table, typename Backup>
CollarIdentity collarCommon(const Table &table, const Backup &backup)
{
    CollarIdentity collar;
    collar.tableVersion = table.TabVer;
    collar.hwVer = table.HwVer;
    collar.hwMinor = table.pad0_2;
    collar.year = table.Col_AnnoProduzione;
    collar.month = table.Col_MeseProduzione;
    collar.number = table.Col_Matricola;
    collar.model = fieldText(table.Modello);
    collar.locator = backup.MatricolaLocalizzatore;
    collar.gsmRegistered = backup.GSMConfig.Registrato != 0;
    return collar;
}

} // namespace

QString fieldText(const char *field, size_t width)
{
    // qstrnlen stops at the first NUL or at width, so a field that fills its whole array without a
    // terminator is still read within its bounds.
    return QString::fromUtf8(field, int(qstrnlen(field, uint(width))));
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

QString hwText(uint32_t hwVer, uint32_t hwMinor)
{
    // Only the low byte of each word counts: hwVer 0x0203 with hwMinor 1 gives "3.1".
    return QString::number(hwVer & 0xFFu) + QLatin1Char('.') + QString::number(hwMinor & 0xFFu);
}

QString chipVariant(const generalInf *chip)
{
    if (chip == nullptr)
        return QString();
    // An H21 chip tells its variants apart by flash size: 512 gives H21KA, 1024 gives H21KB, and
    // any other size gives no variant.
    if (chip->deviceId == MCUID_H21X) {
        if (chip->flashSize == 512)
            return QStringLiteral("H21KA");
        if (chip->flashSize == 1024)
            return QStringLiteral("H21KB");
        return QString();
    }
    if (chip->deviceId == MCUID_H23X)
        return QStringLiteral("H23KB");
    return QString();
}

CollarIdentity collarIdentity(const Setting_TypeDef &table, const BackupMem_TypeDef &backup)
{
    CollarIdentity collar = collarCommon(table, backup);
    collar.serial = table.Col_Matricola;
    return collar;
}

CollarIdentity collarIdentity(const KVR8Setting_TypeDef &table, const KVR8BackupMem_TypeDef &backup)
{
    CollarIdentity collar = collarCommon(table, backup);
    // Only the low 16 bits of the KVR8 serial are shown: 0x00012345 shows as 9029.
    collar.serial = table.Col_SN & 0xFFFFu;
    return collar;
}

QString gsmTopic(const DfuModels::Model &model, const CollarIdentity &collar)
{
    if (!DfuModels::hasTopic(model, collar.model.toStdString()))
        return QString();
    // The year is unpadded, the month takes two digits and the collar number is padded to the
    // model's width. Year 23, month 7 and number 42 on KVR7000 (width 5) give "230700042".
    return QString::asprintf("%u%02d%0*d", collar.year, int(collar.month), model.topicNumberWidth, int(collar.number));
}

QString collarHwText(const DfuModels::Model &model, const CollarIdentity &collar, const info_TypeDef &firmware,
                     const info_TypeDef &bootLoader)
{
    // Hardware 3.1, boot-loader micro "H23KB" and line "KVR7" give "3.1-H23KB KVR7" on KVR7000 but
    // "3.1-H23KB" on KVR8000, whose entry leaves hwTextShowsLine false.
    QString text = hwText(collar.hwVer, collar.hwMinor) + QLatin1Char('-') + fieldText(bootLoader.CodiceMicro);
    if (model.hwTextShowsLine)
        text += QLatin1Char(' ') + fieldText(firmware.LineaProdotto);
    return text;
}

void *recordCopy(DeviceRecords &records, DfuModels::Record record, DfuModels::RecordLayout layout)
{
    using DfuModels::RecordLayout;
    switch (record) {
    case DfuModels::Record::FirmwareInfo:
        return &records.FwInfo;
    case DfuModels::Record::BootLoaderInfo:
        return &records.BLInfo;
    case DfuModels::Record::Table:
        // Any layout other than the two collars, which is the ZR143 tracker, gets its default
        // settings copy.
        if (layout == RecordLayout::Kvr7Collar)
            return &records.Tabella;
        if (layout == RecordLayout::Kvr8Collar)
            return &records.KVR8Tabella;
        return &records.DefaultSettingZR143;
    case DfuModels::Record::Backup:
        // Only the KVR7 layout has its own backup copy; the others land in the KVR8 one, and
        // identityRecords asks for no backup on the tracker.
        return layout == RecordLayout::Kvr7Collar ? static_cast<void *>(&records.BackUpMem) : &records.KVR8BackupMem;
    case DfuModels::Record::Backup1:
        return &records.KVR8Backup1Mem;
    }
    return nullptr;
}

bool collar(uint32_t kind, const DeviceRecords &records, const DfuModels::Model **model, CollarIdentity *identity)
{
    const DfuModels::Model *found = DfuModels::find(kind);
    if (found == nullptr)
        return false;
    // On a tracker or unknown kind, neither *model nor *identity is written, so callers read them
    // only after true.
    switch (found->layout) {
    case DfuModels::RecordLayout::Kvr7Collar:
        *identity = collarIdentity(records.Tabella, records.BackUpMem);
        break;
    case DfuModels::RecordLayout::Kvr8Collar:
        *identity = collarIdentity(records.KVR8Tabella, records.KVR8BackupMem);
        break;
    default:
        return false;
    }
    *model = found;
    return true;
}

QString tabVersion(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    // Each getter decodes the whole identity again and keeps one field; the local model and
    // identity are only scratch.
    return collar(kind, records, &model, &identity) ? QString::number(identity.tableVersion) : QString();
}

QString serialNumber(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    return collar(kind, records, &model, &identity) ? QString::number(identity.serial) : QString();
}

QString collarModel(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    return collar(kind, records, &model, &identity) ? identity.model : QString();
}

QString hwVersion(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    return collar(kind, records, &model, &identity) ? collarHwText(*model, identity, records.FwInfo, records.BLInfo)
                                                    : QString();
}

QString gsmTopic(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    return collar(kind, records, &model, &identity) ? gsmTopic(*model, identity) : QString();
}

QString radioLocator(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    return collar(kind, records, &model, &identity) ? QString::number(identity.locator) : QString();
}

bool radioAssociated(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    // A locator of 0 means no radio is associated, so a non-collar kind and an unassociated collar
    // both give false.
    return collar(kind, records, &model, &identity) && identity.locator != 0;
}

bool gsmAssociated(uint32_t kind, const DeviceRecords &records)
{
    const DfuModels::Model *model = nullptr;
    CollarIdentity identity;
    return collar(kind, records, &model, &identity) && identity.gsmRegistered;
}

bool isTracker(const info_TypeDef &firmware)
{
    // The test uses the ZR143 preset's product lines rather than the device kind, so it depends
    // only on the firmware record that was read.
    return DfuModels::hasProductLine(DfuModels::ZR143, fieldText(firmware.LineaProdotto).toStdString());
}

QString trackerFwVersion(const DeviceRecords &records)
{
    return isTracker(records.FwInfo) ? versionText(records.FwInfo) : QStringLiteral("ND");
}

QString trackerTabVersion(const DeviceRecords &records)
{
    return isTracker(records.FwInfo) ? QString::number(records.DefaultSettingZR143.Ver) : QStringLiteral("ND");
}

QString trackerSerialNumber(const DeviceRecords &records)
{
    return isTracker(records.FwInfo) ? QString::number(records.DefaultSettingZR143.Loc_SN) : QStringLiteral("ND");
}

QString trackerModel(const DeviceRecords &records)
{
    return isTracker(records.FwInfo) ? fieldText(records.FwInfo.LineaProdotto) : QStringLiteral("ND");
}

QString trackerHwVersion(const DeviceRecords &records, const generalInf *chip)
{
    const QString variant = chipVariant(chip);
    // The chip variant is appended even when the firmware is not a tracker's. A null or unlisted
    // chip leaves it empty, giving "ND-".
    if (!isTracker(records.FwInfo))
        return QStringLiteral("ND-") + variant;
    return hwText(records.DefaultSettingZR143.HwVer, records.DefaultSettingZR143.pad0_2) + QLatin1Char('-') + variant;
}

} // namespace RecordDecode
