/*
 * A relative KVR_DATA_DIR is resolved against the working directory and cleaned. ensure() returns
 * empty both when no location can be found and when the folder cannot be made.
 */
#include "datafolder.h"

#include "settings.h"

#include <QDir>
#include <QStandardPaths>

namespace DataFolder {

QString path()
{
    const QString configured = Settings::environment("KVR_DATA_DIR");
    if (!configured.isEmpty())
        return QDir::cleanPath(QDir(configured).absolutePath());
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString ensure()
{
    const QString folder = path();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    return folder;
}

} // namespace DataFolder
