#ifndef S3URL_H
#define S3URL_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class RepositorySettings;

// Request addresses for the S3 bucket, written exactly as they must be signed: libcurl's
// signer takes the path and the query string as they stand, so every key segment and every
// query value is percent-encoded here (only A-Z a-z 0-9 - . _ ~ left as they are, upper-case
// hex) and the query parameters are sorted by name.
class S3Url
{
public:
    using Query = QList<QPair<QByteArray, QByteArray>>;

    // Percent-encodes the bytes of text (UTF-8 for QString callers).
    static QByteArray encode(const QByteArray &text);
    // "/" followed by the key with each "/"-separated segment encoded.
    static QByteArray objectPath(const QString &key);
    // "name=value&..." sorted by name (then value), names and values encoded.
    static QByteArray queryString(Query query);

    // "https://<bucket>.<endpoint host>[:port]" (virtual-host addressing), or an empty
    // string when the endpoint is not an https:// URL with a host name.
    static QByteArray bucketBase(const RepositorySettings &settings);
    static QByteArray listUrl(const RepositorySettings &settings, const QString &prefix);
    static QByteArray objectUrl(const RepositorySettings &settings, const QString &key);

    // The signing scope handed to libcurl: "aws:amz:<region>:s3".
    static QByteArray signingScope(const QString &region);
};

#endif // S3URL_H
