/*
 * Chooses a board's repository folder from a model's folder rules and finds the first downloaded
 * file in a local folder. forModel decides once whether the board is LTE, then takes the first
 * rule whose code occurs in the hardware text and returns that rule's LTE or plain folder. The
 * three model wrappers pass a fixed table entry; zr143 and kvr8 pass no firmware text, so only
 * their hardware text can mark them LTE.
 */
#include "firmwarefolder.h"

#include <QDir>

namespace FirmwareFolder {

int firmwareMajor(const QString &fwVersion)
{
    bool ok = false;
    // For "4.2.1" the first section "4" gives 4; an empty text or "v4" gives 0.
    const int major = fwVersion.section(QLatin1Char('.'), 0, 0).toInt(&ok, 10);
    return ok ? major : 0;
}

QString forModel(const DfuModels::Model &model, const QString &hwVersion, const QString &fwVersion)
{
    const bool lte = (model.lteHwLine != nullptr && hwVersion.contains(QLatin1String(model.lteHwLine)))
                     || (model.lteFirmwareMajor != 0 && firmwareMajor(fwVersion) == model.lteFirmwareMajor);
    // Order decides: the first matching rule wins, even if a later rule's code also occurs in the
    // text.
    for (const DfuModels::FolderRule &rule : model.folders) {
        if (rule.code != nullptr && hwVersion.contains(QLatin1String(rule.code)))
            return QString::fromLatin1(lte ? rule.lteFolder : rule.folder);
    }
    return QString();
}

QString kvr7(const QString &hwVersion, const QString &fwVersion)
{
    return forModel(DfuModels::KVR7000, hwVersion, fwVersion);
}

QString zr143(const QString &hwVersion)
{
    return forModel(DfuModels::ZR143, hwVersion);
}

QString kvr8(const QString &hwVersion)
{
    return forModel(DfuModels::KVR8000, hwVersion);
}

QString firstFile(const QString &folder, const QStringList &patterns)
{
    QDir dir(folder);
    const QStringList names = dir.entryList(patterns, QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    return names.isEmpty() ? QString() : names.constFirst();
}

} // namespace FirmwareFolder
