/*
 * Keeps the one list of deployment settings and reads them. Plain ones come from the environment;
 * the secrets come from values moved out of the environment into a mutex-guarded store for the
 * whole process, else from the [repository] section of the settings file. Every read by name first
 * checks that the name is listed and ends the process otherwise. secret() calls
 * takeSecretsFromEnvironment on every read, so a secret put into the environment later is also
 * moved out at the next read.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QStringList>

namespace {

// The settings file's warning goes with the repository's diagnostics, whose key pair it holds.
Q_LOGGING_CATEGORY(lcSettings, "kvr.repository")

using Settings::Reader;

// Only rows with secret set are moved out of the environment by takeSecretsFromEnvironment; find()
// searches these rows in order.
const QVector<Settings::Setting> settingsList = {
    {"KVR_FLASH_TRANSPORT", "usb",
     "usb: real devices through libusb-1.0. virtual: virtual DFU devices (files, see kvr-vdev).", false,
     Reader::FlashLibrary},
    {"KVR_FLASH_WRITE_ALL_PAGES", "unset",
     "1: a collar write erases and writes every page the image covers, as on a fresh device, instead of keeping the "
     "pages that already hold their new content (for comparison runs).",
     false, Reader::FlashLibrary},
    {"KVR_VIRTUAL_DEVICE_DIR", "virtual-devices (in the working folder)", "Folder of the virtual device files.", false,
     Reader::FlashLibrary},
    {"KVR_S3_ENDPOINT", "https://s3.eu-central-1.amazonaws.com",
     "S3 endpoint. Addressing is always virtual-host style (https://<bucket>.<host>); for a local store use e.g. "
     "https://localhost:7443 (<bucket>.localhost resolves to loopback).",
     false, Reader::Program},
    {"KVR_S3_BUCKET", "kolvane-fwrepository", "Bucket of the firmware repository.", false, Reader::Program},
    {"KVR_S3_REGION", "eu-central-1", "Region used in the request signature.", false, Reader::Program},
    {"KVR_S3_ACCESS_KEY_ID", "from kvr-quickpatch.ini", "Access key id. Secret.", true, Reader::Program},
    {"KVR_S3_SECRET_ACCESS_KEY", "from kvr-quickpatch.ini", "Secret access key. Secret.", true, Reader::Program},
    {"KVR_S3_CA_FILE", "empty: the system's CA store",
     "PEM file of the CA that signed the endpoint's certificate (the local repository makes its own). Peer and host "
     "verification are always on.",
     false, Reader::Program},
    {"KVR_DATA_DIR", "the per-user data folder: ~/.local/share/KVR_QuickPatch, %LOCALAPPDATA%\\KVR_QuickPatch",
     "Folder of the update history (history.sqlite) and the diagnostic log (kvr-quickpatch.log). Tests and the demo "
     "point it at a folder of their own.",
     false, Reader::Program},
    {"KVR_IMAGE_CACHE_DIR",
     "image-cache in the per-user data folder of the program (~/.local/share/KVR_QuickPatch/, "
     "%LOCALAPPDATA%\\KVR_QuickPatch\\; kvr-repository-fetch keeps its own)",
     "Cache of verified images: an image listed again with the same key, ETag and size is copied from here (MD5 "
     "checked again) instead of downloaded. Tests and benchmarks point it at a temporary folder.",
     false, Reader::Program},
    {"KVR_IMAGE_CACHE_MAX_MIB", "256",
     "Size bound of that cache; the least recently used images go first. 0 turns the cache off.", false,
     Reader::Program},
    {"ADB_SERVER_SOCKET", "adb's own default",
     "Read by the adb client itself, not by the program: tcp:127.0.0.1:PORT points it at an emulated handheld.", false,
     Reader::Other},
    {"QT_LOGGING_RULES", "",
     "Debug output, e.g. kvr.*.debug=true. Categories: kvr.app, kvr.dfu, kvr.flashsuite, kvr.handheld, kvr.history, "
     "kvr.repository, kvr.selfupdate, kvr.startup.",
     false, Reader::Other},
};

// The secrets taken out of the environment, for the life of the process.
struct TakenSecrets {
    // A single mutex guards both the values and the reported files, so secret(), checkPrivate and
    // takeSecretsFromEnvironment may run on different threads.
    QMutex mutex;
    QHash<QString, QString> values;
    QSet<QString> reportedFiles; // settings files already reported as readable by others
};

TakenSecrets &taken()
{
    // Built on first use (thread-safe for a function-local static) and kept for the life of the
    // process.
    static TakenSecrets secrets;
    return secrets;
}

void checkListed(const char *name)
{
    // qFatal ends the process, so an unlisted or misspelt name fails at its first read instead of
    // reading a variable the list does not show.
    if (!Settings::find(QLatin1String(name)))
        qFatal("%s is not a listed setting (settings/settings.cpp)", name);
}

// The settings file holds the key pair: readable by its owner only. Reported once per file,
// without any of its values.
void checkPrivate(const QString &iniPath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(iniPath); // access is governed by ACLs, not by these bits
    Q_UNUSED(lcSettings);
#else
    const QFileInfo info(iniPath);
    if (!info.exists())
        return;
    // Group read is how an installation shares the file with its technicians (a group of
    // their own); anyone else reading it, or a group writing it, is reported.
    const QFile::Permissions open = QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // For example, mode 640 sets none of these bits and passes silently; 644 (other read) and 660
    // (group write) are reported.
    if (!(info.permissions() & open))
        return;
    TakenSecrets &t = taken();
    QMutexLocker lock(&t.mutex);
    // Keyed by absolute path, so two relative paths to one file give one warning; the set never
    // shrinks, and forgetTakenSecrets leaves it as it is.
    if (t.reportedFiles.contains(info.absoluteFilePath()))
        return;
    t.reportedFiles.insert(info.absoluteFilePath());
    qCWarning(lcSettings).noquote()
        << "the settings file" << info.absoluteFilePath()
        << "holds the repository's key pair but other users can read it;"
           " make it readable by its owner (chmod 600) or its owner and a group of its own (chmod 640)";
#endif
}

// QSettings reads an unquoted value with a comma as a list; a key may hold one.
QString iniText(const QSettings &ini, const QString &key)
{
    const QVariant v = ini.value(key);
    // For example, an ini line "key=a,b" reads as the list ["a", "b"] and is joined back to "a,b".
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString().trimmed();
}

} // namespace

namespace Settings {

const QVector<Setting> &all()
{
    return settingsList;
}

const Setting *find(const QString &name)
{
    for (const Setting &s : settingsList) {
        // The returned pointer is into the static list and stays valid for the life of the
        // process.
        if (name == QLatin1String(s.name))
            return &s;
    }
    return nullptr;
}

QString environment(const char *name)
{
    checkListed(name);
    // A variable holding only spaces gives an empty string, so the two-argument form then uses its
    // fallback.
    return qEnvironmentVariable(name).trimmed();
}

QString environment(const char *name, const QString &fallback)
{
    const QString value = environment(name);
    return value.isEmpty() ? fallback : value;
}

QString settingsFilePath()
{
    const QString name = QStringLiteral("kvr-quickpatch.ini");
    const QString inWorkingFolder = QDir::current().absoluteFilePath(name);
    // Without an application object the program's folder is unknown, so the working-folder path is
    // returned even when no file is there.
    if (!QCoreApplication::instance() || QFileInfo::exists(inWorkingFolder))
        return inWorkingFolder;
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

QString secret(const char *name, const char *iniKey, const QString &iniPath)
{
    checkListed(name);
    // Runs before the lookup, so a secret still in the environment is moved out on this path too.
    takeSecretsFromEnvironment();
    QString value;
    {
        TakenSecrets &t = taken();
        QMutexLocker lock(&t.mutex);
        value = t.values.value(QLatin1String(name));
    }
    // The permission check runs even when the value comes from the environment.
    checkPrivate(iniPath);
    if (value.isEmpty()) {
        // The file is read again on each call, so an edit to it applies at the next read of a
        // secret that the environment did not supply.
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("repository"));
        value = iniText(ini, QLatin1String(iniKey));
    }
    return value;
}

bool takeSecretsFromEnvironment()
{
    TakenSecrets &t = taken();
    QMutexLocker lock(&t.mutex);
    bool wasSet = false;
    for (const Setting &s : settingsList) {
        // An unset variable leaves any value already kept in place.
        if (!s.secret || !qEnvironmentVariableIsSet(s.name))
            continue;
        wasSet = true;
        const QString value = qEnvironmentVariable(s.name).trimmed();
        // A blank variable is removed too and counts as set, but stores nothing, so the settings
        // file's value then applies.
        qunsetenv(s.name);
        if (!value.isEmpty())
            t.values.insert(QLatin1String(s.name), value);
    }
    return wasSet;
}

void forgetTakenSecrets()
{
    TakenSecrets &t = taken();
    QMutexLocker lock(&t.mutex);
    // Only the values are cleared; files already reported stay reported.
    t.values.clear();
}

} // namespace Settings
