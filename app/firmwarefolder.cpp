#include "firmwarefolder.h"

#include <QDir>

namespace FirmwareFolder {

int firmwareMajor(const QString &fwVersion)
{
    bool ok = false;
    const int major = fwVersion.section(QLatin1Char('.'), 0, 0).toInt(&ok, 10);
    return ok ? major : 0;
}

QString kvr7(const QString &hwVersion, const QString &fwVersion)
{
    const bool lte = hwVersion.contains(QLatin1String("KVR7-LTE")) || firmwareMajor(fwVersion) == 4;
    if (hwVersion.contains(QLatin1String("H21KA")))
        return QStringLiteral("KVR7000/H21KA");
    // "H23KB" is part of "H23KBZ9Q": the longer code goes first.
    if (hwVersion.contains(QLatin1String("H23KBZ9Q")))
        return lte ? QStringLiteral("KVR7000/H23KBZ9Q/LTE") : QStringLiteral("KVR7000/H23KBZ9Q");
    if (hwVersion.contains(QLatin1String("H23KB")))
        return lte ? QStringLiteral("KVR7000/H23KB/LTE") : QStringLiteral("KVR7000/H23KB");
    return QString();
}

QString zr143(const QString &hwVersion)
{
    if (hwVersion.contains(QLatin1String("H23KB")))
        return QStringLiteral("ZR143/H23KB");
    if (hwVersion.contains(QLatin1String("H21KB")))
        return QStringLiteral("ZR143/H21KB");
    return QString();
}

QString kvr8(const QString &hwVersion)
{
    if (hwVersion.contains(QLatin1String("W902RQX")))
        return QStringLiteral("KVR8000/W902RQX");
    return QString();
}

QString firstFile(const QString &folder, const QStringList &patterns)
{
    QDir dir(folder);
    const QStringList names = dir.entryList(patterns, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    return names.isEmpty() ? QString() : names.constFirst();
}

} // namespace FirmwareFolder
