#include "repositorysettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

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
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("kvr-quickpatch.ini"));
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
    s.endpoint = orDefault(env("KVR_S3_ENDPOINT"),
                           QStringLiteral("https://s3.%1.amazonaws.com").arg(s.region));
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

    s.accessKeyId = env("KVR_S3_ACCESS_KEY_ID");
    s.secretAccessKey = env("KVR_S3_SECRET_ACCESS_KEY");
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
