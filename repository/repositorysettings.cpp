#include "repositorysettings.h"

#include "settings.h"

#include <QDir>
#include <QStandardPaths>

QString RepositorySettings::defaultIniPath()
{
    return Settings::settingsFilePath();
}

RepositorySettings RepositorySettings::load()
{
    return load(defaultIniPath());
}

RepositorySettings RepositorySettings::load(const QString &iniPath)
{
    RepositorySettings s;
    s.region = Settings::environment("KVR_S3_REGION", QStringLiteral("eu-central-1"));
    s.bucket = Settings::environment("KVR_S3_BUCKET", QStringLiteral("kolvane-fwrepository"));
    s.endpoint = Settings::environment("KVR_S3_ENDPOINT", QStringLiteral("https://s3.%1.amazonaws.com").arg(s.region));
    s.caFile = Settings::environment("KVR_S3_CA_FILE");
    s.imageCacheDir = Settings::environment("KVR_IMAGE_CACHE_DIR");
    if (s.imageCacheDir.isEmpty()) {
        // Without a per-user data folder there is no cache.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (!data.isEmpty())
            s.imageCacheDir = QDir(data).filePath(QStringLiteral("image-cache"));
    }
    bool ok = false;
    const qint64 mib = Settings::environment("KVR_IMAGE_CACHE_MAX_MIB").toLongLong(&ok);
    s.imageCacheMaxBytes = (ok && mib >= 0 ? mib : 256) * 1024 * 1024;

    s.accessKeyId = Settings::secret("KVR_S3_ACCESS_KEY_ID", "access_key_id", iniPath);
    s.secretAccessKey = Settings::secret("KVR_S3_SECRET_ACCESS_KEY", "secret_access_key", iniPath);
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

bool RepositorySettings::takeSecretsFromEnvironment()
{
    return Settings::takeSecretsFromEnvironment();
}

void RepositorySettings::forgetTakenSecrets()
{
    Settings::forgetTakenSecrets();
}
