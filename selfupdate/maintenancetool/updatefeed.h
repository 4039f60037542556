#ifndef UPDATEFEED_H
#define UPDATEFEED_H

#include <QByteArray>
#include <QString>
#include <QVector>

// The list of published releases of the program for one platform, an XML object in the
// firmware repository ("QuickPatch/<platform>/feed.xml"):
//
//   <feed platform="debian-amd64">
//     <release version="0.9" key="QuickPatch/debian-amd64/kvr-quickpatch_0.9_amd64.deb"
//              size="123456" sha256="<64 hex digits>"/>
//   </feed>
//
// Every release needs all four attributes: a dotted decimal version, the object key of its
// package, the package's length in bytes and the SHA-256 of its content. A feed with any
// faulty release is refused as a whole, so that a damaged feed never offers an update.
class UpdateFeed
{
public:
    struct Release {
        QString version;
        QString key;
        qint64 size = 0;
        QByteArray sha256; // lower-case hex
    };

    // Reads a feed. False, with the reason in *error, when it is not a valid feed.
    static bool parse(const QByteArray &xml, QVector<Release> *releases, QString *error);

    // The releases newer than installedVersion, oldest first (the last is the newest).
    static QVector<Release> newerThan(const QVector<Release> &releases, const QString &installedVersion);

    // The reply of "--checkupdates": empty when there is nothing newer, else an <updates>
    // element with one <update name version size id/> per newer release.
    static QByteArray updatesReply(const QVector<Release> &newer, const QString &name, const QString &id);

    // <0, 0, >0 as a is older than, the same as or newer than b, comparing the dotted
    // components as numbers ("0.10" is newer than "0.9"; a missing component counts as 0).
    static int compareVersions(const QString &a, const QString &b);
    // Dotted decimal: "1", "0.8", "1.2.3".
    static bool isVersion(const QString &text);

    // "QuickPatch/<platform>/feed.xml"
    static QString feedKey(const QString &platform);
};

#endif // UPDATEFEED_H
