#ifndef REPOSITORYSETTINGS_H
#define REPOSITORYSETTINGS_H

#include <QString>
#include <QVector>

// How the program reaches the firmware repository, from the deployment settings (settings.h,
// which lists and reads them). Every value comes from an environment variable when it is set
// and not empty; otherwise the built-in default applies, except for the access key pair,
// whose defaults are read from the settings file "kvr-quickpatch.ini" in the working folder
// or beside the program (section [repository], keys access_key_id and secret_access_key).
// Read at each load(): at the start of each fetch.
//
//   KVR_S3_ENDPOINT           https://s3.<region>.amazonaws.com
//   KVR_S3_BUCKET             kolvane-fwrepository
//   KVR_S3_REGION             eu-central-1
//   KVR_S3_ACCESS_KEY_ID      from the settings file
//   KVR_S3_SECRET_ACCESS_KEY  from the settings file
//   KVR_S3_CA_FILE            none (the system's certificate store)
//   KVR_IMAGE_CACHE_DIR       "image-cache" in the per-user data folder of the program
//   KVR_IMAGE_CACHE_MAX_MIB   256 (0 turns the image cache off)
//
// The secret is never written to the log. The key pair, once read from the environment, is
// kept in the process and removed from its environment, so that no child process (the adb
// server, the maintenance tool) inherits it.
class RepositorySettings
{
public:
    QString endpoint;
    QString bucket;
    QString region;
    QString accessKeyId;
    QString secretAccessKey;
    QString caFile;
    // Where verified images are kept for the next fetch of the same object, and how much.
    QString imageCacheDir;
    qint64 imageCacheMaxBytes = 0;

    // Settings for this process: environment over the settings file over the defaults.
    static RepositorySettings load();
    // The same with an explicit settings file.
    static RepositorySettings load(const QString &iniPath);

    // "kvr-quickpatch.ini" in the working folder when it is there, else in the program's
    // folder (an installed program keeps it there; a per-user copy in the working folder wins).
    static QString defaultIniPath();

    // Every value above under its variable's name, with whether it is secret
    // (the access key pair): what a report may show, and what it must mask.
    struct Entry {
        QString variable;
        QString value;
        bool secret;
    };
    QVector<Entry> entries() const;

    // Moves KVR_S3_ACCESS_KEY_ID and KVR_S3_SECRET_ACCESS_KEY, when set, out of the process
    // environment into the process's own keeping; load() does it too. Called at start-up,
    // before any child process is started. True when one of them was set.
    static bool takeSecretsFromEnvironment();
    // Forgets the key pair taken from the environment (tests, a change of deployment).
    static void forgetTakenSecrets();
};

#endif // REPOSITORYSETTINGS_H
