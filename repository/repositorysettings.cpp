#include "repositorysettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

Q_LOGGING_CATEGORY(lcSettings, "kvr.repository")

// The key pair taken out of the environment, for the life of the process.
struct TakenSecrets {
    QMutex mutex;
    QString accessKeyId;
    QString secretAccessKey;
    QSet<QString> reportedFiles; // settings files already reported as readable by others
};

TakenSecrets &taken()
{
    static TakenSecrets secrets;
    return secrets;
}

// Takes one variable: its value (empty when unset or blank), and the variable is gone.
QString takeVariable(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return QString();
    const QString value = qEnvironmentVariable(name).trimmed();
    qunsetenv(name);
    return value;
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
    if (!(info.permissions() & open))
        return;
    TakenSecrets &t = taken();
    QMutexLocker lock(&t.mutex);
    if (t.reportedFiles.contains(info.absoluteFilePath()))
        return;
    t.reportedFiles.insert(info.absoluteFilePath());
    qCWarning(lcSettings).noquote()
        << "the settings file" << info.absoluteFilePath()
        << "holds the repository's key pair but other users can read it;"
           " make it readable by its owner (chmod 600) or its owner and a group of its own (chmod 640)";
#endif
}

QString env(const char *name)
{
    return qEnvironmentVariable(name).trimmed();
}

QString orDefault(const QString &value, const QString &fallback)
{
    return value.isEmpty() ? fallback : value;
}

// QSettings reads an unquoted value with a comma as a list; a key may hold one.
QString iniText(const QSettings &ini, const QString &key)
{
    const QVariant v = ini.value(key);
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString().trimmed();
}

} // namespace

QString RepositorySettings::defaultIniPath()
{
    const QString name = QStringLiteral("kvr-quickpatch.ini");
    const QString inWorkingFolder = QDir::current().absoluteFilePath(name);
    if (!QCoreApplication::instance() || QFileInfo::exists(inWorkingFolder))
        return inWorkingFolder;
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

RepositorySettings RepositorySettings::load()
{
    return load(defaultIniPath());
}

RepositorySettings RepositorySettings::load(const QString &iniPath)
{
    RepositorySettings s;
    s.region = orDefault(env("KVR_S3_REGION"), QStringLiteral("eu-central-1"));
    s.bucket = orDefault(env("KVR_S3_BUCKET"), QStringLiteral("kolvane-fwrepository"));
    s.endpoint = orDefault(env("KVR_S3_ENDPOINT"), QStringLiteral("https://s3.%1.amazonaws.com").arg(s.region));
    s.caFile = env("KVR_S3_CA_FILE");
    s.imageCacheDir = env("KVR_IMAGE_CACHE_DIR");
    if (s.imageCacheDir.isEmpty()) {
        // Without a per-user data folder there is no cache.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (!data.isEmpty())
            s.imageCacheDir = QDir(data).filePath(QStringLiteral("image-cache"));
    }
    bool ok = false;
    const qint64 mib = env("KVR_IMAGE_CACHE_MAX_MIB").toLongLong(&ok);
    s.imageCacheMaxBytes = (ok && mib >= 0 ? mib : 256) * 1024 * 1024;

    takeSecretsFromEnvironment();
    {
        TakenSecrets &t = taken();
        QMutexLocker lock(&t.mutex);
        s.accessKeyId = t.accessKeyId;
        s.secretAccessKey = t.secretAccessKey;
    }
    checkPrivate(iniPath);
    if (s.accessKeyId.isEmpty() || s.secretAccessKey.isEmpty()) {
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("repository"));
        if (s.accessKeyId.isEmpty())
            s.accessKeyId = iniText(ini, QStringLiteral("access_key_id"));
        if (s.secretAccessKey.isEmpty())
            s.secretAccessKey = iniText(ini, QStringLiteral("secret_access_key"));
    }
    return s;
}

QVector<RepositorySettings::Entry> RepositorySettings::entries() const
{
    return {
        {QStringLiteral("KVR_S3_ENDPOINT"), endpoint, false},
        {QStringLiteral("KVR_S3_BUCKET"), bucket, false},
        {QStringLiteral("KVR_S3_REGION"), region, false},
        {QStringLiteral("KVR_S3_ACCESS_KEY_ID"), accessKeyId, true},
        {QStringLiteral("KVR_S3_SECRET_ACCESS_KEY"), secretAccessKey, true},
        {QStringLiteral("KVR_S3_CA_FILE"), caFile, false},
    };
}

void RepositorySettings::takeSecretsFromEnvironment()
{
    TakenSecrets &t = taken();
    QMutexLocker lock(&t.mutex);
    const QString keyId = takeVariable("KVR_S3_ACCESS_KEY_ID");
    const QString secret = takeVariable("KVR_S3_SECRET_ACCESS_KEY");
    if (!keyId.isEmpty())
        t.accessKeyId = keyId;
    if (!secret.isEmpty())
        t.secretAccessKey = secret;
}

void RepositorySettings::forgetTakenSecrets()
{
    TakenSecrets &t = taken();
    QMutexLocker lock(&t.mutex);
    t.accessKeyId.clear();
    t.secretAccessKey.clear();
}
