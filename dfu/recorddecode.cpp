#include "recorddecode.h"

#include "FlashSuite_API.h"

#include <QByteArray>

namespace RecordDecode {

namespace {

// Device ids reported in generalInf::deviceId.
constexpr unsigned short MCUID_H23X = 1121; // 0x461
constexpr unsigned short MCUID_H21X = 1045; // 0x415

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
    return QString::number(hwVer & 0xFFu) + QLatin1Char('.') + QString::number(hwMinor & 0xFFu);
}

QString chipVariant(const generalInf *chip)
{
    if (chip == nullptr)
        return QString();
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
    collar.serial = table.Col_SN & 0xFFFFu;
    return collar;
}

QString gsmTopic(const DfuModels::Model &model, const CollarIdentity &collar)
{
    if (!DfuModels::hasTopic(model, collar.model.toStdString()))
        return QString();
    return QString::asprintf("%u%02d%0*d", collar.year, int(collar.month), model.topicNumberWidth, int(collar.number));
}

QString collarHwText(const DfuModels::Model &model, const CollarIdentity &collar, const info_TypeDef &firmware,
                     const info_TypeDef &bootLoader)
{
    QString text = hwText(collar.hwVer, collar.hwMinor) + QLatin1Char('-') + fieldText(bootLoader.CodiceMicro);
    if (model.hwTextShowsLine)
        text += QLatin1Char(' ') + fieldText(firmware.LineaProdotto);
    return text;
}

} // namespace RecordDecode
