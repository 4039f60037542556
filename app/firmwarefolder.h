#ifndef FIRMWAREFOLDER_H
#define FIRMWAREFOLDER_H

#include "dfumodels.h"

#include <QString>
#include <QStringList>

// Where a device's firmware lives: the repository folder that fits a board,
// and the file the download left in the local folder.
namespace FirmwareFolder {

// Repository folder of a board, by the folder rules of its model table entry, from its
// hardware version text and its firmware version text; empty when no rule matches.
QString forModel(const DfuModels::Model &model, const QString &hwVersion, const QString &fwVersion = QString());

// Repository folder of a KVR7000 collar, from its hardware version text and
// its firmware version text. Rows are tried in order, the first match
// decides; an empty text when none matches. LTE boards are those whose
// hardware text names the "KVR7-LTE" line or whose firmware major is 4.
QString kvr7(const QString &hwVersion, const QString &fwVersion);
// The same for the ZR143 tracker ("H23KB" before "H21KB").
QString zr143(const QString &hwVersion);
// The same for the KVR8000 collar.
QString kvr8(const QString &hwVersion);

// Major version of a firmware version text: what stands before the first
// ".", read as a decimal number; 0 when that is no number.
int firmwareMajor(const QString &fwVersion);

// Name of the first plain file directly inside `folder` (no sub-folders,
// symbolic links or hidden files), sorted by name without regard to case and
// matching one of `patterns` (case-insensitive; none given: every file).
// Empty when there is none.
QString firstFile(const QString &folder, const QStringList &patterns = QStringList());

} // namespace FirmwareFolder

#endif // FIRMWAREFOLDER_H
