#ifndef UPDATECOMMANDS_H
#define UPDATECOMMANDS_H

#include <QString>
#include <QVector>

#include "repositorysettings.h"
#include "updatefeed.h"

class QTextStream;

// The two jobs of the maintenance tool, against the update feed of one platform in the
// firmware repository (same settings, same signed and verified HTTPS as the firmware).
class UpdateCommands
{
public:
    // The text the program looks for in the reply when the feed could not be fetched.
    static const char NetworkWarning[];

    UpdateCommands(const RepositorySettings &settings, const QString &platform, const QString &installedVersion);

    // "--checkupdates": prints the <updates> reply for the releases newer than the installed
    // version (nothing when there is none, or when the repository has no feed at all) and
    // returns 0. When the feed cannot be fetched it prints the network warning; when the
    // feed is not valid it prints nothing to standard output; both return 1, with the
    // reason on err.
    int checkUpdates(QTextStream &out, QTextStream &err);

    // "--su": downloads the newest release's package into a temporary folder, checks its
    // length and SHA-256 against the feed, and installs it (PackageInstaller). Returns 0 when
    // it was installed or there was nothing newer, 1 on any failure (nothing installed).
    int selfUpdate(QTextStream &out, QTextStream &err);

private:
    enum class FeedResult {
        Ok,
        Missing,
        Unreachable,
        Invalid
    };
    FeedResult fetchFeed(QVector<UpdateFeed::Release> *releases, QString *error);

    RepositorySettings mSettings;
    QString mPlatform;
    QString mInstalled;
};

#endif // UPDATECOMMANDS_H
