#ifndef S3LISTING_H
#define S3LISTING_H

#include <QByteArray>
#include <QString>
#include <QVector>

// One page of a bucket listing (the answer to GET /?prefix=...), read by element local
// names so that the answer's namespace does not matter.
class S3Listing
{
public:
    struct Object {
        QString key;
        qint64 size = -1; // -1 when the answer gave none
        QString etag;     // without the surrounding quotes; empty unless well-formed
    };

    QVector<Object> objects; // in the order of the answer
    bool truncated = false;

    // False when the text is not a well-formed ListBucketResult.
    bool parse(const QByteArray &xml);
};

#endif // S3LISTING_H
