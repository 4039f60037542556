#include "repositorysettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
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
    s.endpoint = orDefault(env("KVR_S3_ENDPOINT"),
                           QStringLiteral("https://s3.%1.amazonaws.com").arg(s.region));
    s.caFile = env("KVR_S3_CA_FILE");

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
