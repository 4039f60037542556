#ifndef REPOSITORYSETTINGS_H
#define REPOSITORYSETTINGS_H

#include <QString>

// How the program reaches the firmware repository. Every value comes from an environment
// variable when it is set and not empty; otherwise the built-in default applies, except for
// the access key pair, whose defaults are read from the settings file "kvr-quickpatch.ini"
// in the working folder or beside the program (section [repository], keys access_key_id and secret_access_key).
//
//   KVR_S3_ENDPOINT           https://s3.<region>.amazonaws.com
//   KVR_S3_BUCKET             kolvane-fwrepository
//   KVR_S3_REGION             eu-central-1
//   KVR_S3_ACCESS_KEY_ID      from the settings file
//   KVR_S3_SECRET_ACCESS_KEY  from the settings file
//   KVR_S3_CA_FILE            none (the system's certificate store)
//
// The secret is never written to the log.
class RepositorySettings
{
public:
    QString endpoint;
    QString bucket;
    QString region;
    QString accessKeyId;
    QString secretAccessKey;
    QString caFile;

    // Settings for this process: environment over the settings file over the defaults.
    static RepositorySettings load();
    // The same with an explicit settings file.
    static RepositorySettings load(const QString &iniPath);

    // "kvr-quickpatch.ini" in the working folder when it is there, else in the program's
    // folder (an installed program keeps it there; a per-user copy in the working folder wins).
    static QString defaultIniPath();
};

#endif // REPOSITORYSETTINGS_H
