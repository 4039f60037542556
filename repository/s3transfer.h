#ifndef S3TRANSFER_H
#define S3TRANSFER_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

#include "repositorysettings.h"

class CurlShare;
class QFileDevice;
struct S3TransferPart;
struct S3Download;

// Signed HTTPS requests to the bucket on libcurl (SigV4 by libcurl, unsigned payload, peer
// and host verification on). All requests of one fetch share one multi handle and one
// CurlShare: the download's first request goes over the listing's connection, further
// connections resume its TLS session.
//
// Objects up to singleGetLimit bytes come in one GET; larger ones in ranged GETs of partSize
// bytes, up to maxParallel at a time. (Up to that size, parallel ranges gain nothing on a
// link whose bandwidth is the limit, and the parts held back for their turn are written
// and hashed only after the transfer, instead of while it runs.) The file is written in order by a writer thread, which
// also computes the MD5 while the data is still arriving; parts that arrive ahead of their
// turn wait in memory (at most maxParallel parts). Every download is checked against the
// listing: exact length and, for a single-part ETag, the MD5 of the content (which is
// computed for every download and kept for the caller).
class S3Transfer
{
public:
    static constexpr qint64 singleGetLimit = 16 * 1024 * 1024;
    static constexpr qint64 partSize = 8 * 1024 * 1024;
    static constexpr int maxParallel = 4;
    // No firmware image, package or flashing program comes near this; a listed size above it
    // is refused before anything is set up for the transfer.
    static constexpr qint64 maxObjectSize = 256 * 1024 * 1024;

    explicit S3Transfer(const RepositorySettings &settings);
    ~S3Transfer();
    S3Transfer(const S3Transfer &) = delete;
    S3Transfer &operator=(const S3Transfer &) = delete;

    // GET url; true with the body when the answer is 200 OK.
    bool get(const QByteArray &url, QByteArray *body);

    // GET the object at url (size bytes, ETag etag as listed) into file, which must be open
    // for writing and empty. True when all of it arrived and passed the checks. The download
    // is bound to the listed version (If-Match) when etag is a valid entity tag value; its
    // length is always checked, its MD5 when the ETag is one.
    bool download(const QByteArray &url, qint64 size, const QString &etag, QFileDevice *file);

    // Called on the downloading thread as the object's bytes arrive (received so far, size).
    void setProgress(std::function<void(qint64, qint64)> progress) { mProgress = std::move(progress); }

    // The MD5 (hex) of what the last successful download wrote.
    QByteArray contentMd5() const { return mContentMd5; }

    // What went wrong last, for the log (never holds a credential).
    QString lastError() const { return mError; }
    // The unexpected HTTP status of the last failed request; 0 when it got no answer.
    long lastHttpStatus() const { return mStatus; }

private:
    bool runParts(const QVector<S3TransferPart *> &parts, S3Download *download);
    bool setUp(S3TransferPart *part, const QByteArray &url);

    RepositorySettings mSettings;
    QByteArray mScope;
    void *mMulti = nullptr;
    CurlShare *mShare = nullptr;
    QString mError;
    QByteArray mContentMd5;
    std::function<void(qint64, qint64)> mProgress;
    long mStatus = 0;
};

#endif // S3TRANSFER_H
