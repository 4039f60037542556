#ifndef IMAGECACHE_H
#define IMAGECACHE_H

#include <QString>

class QFileDevice;

// Verified images kept between fetches, so that the same image fetched again (the next device
// of a batch) is copied locally instead of downloaded. An entry is known by the object's key,
// ETag and size as listed; it is used only while the listing still shows all three, and only
// after its content has been checked again: against the ETag when that is the MD5 of the
// content, else against the MD5 recorded when the entry was stored. An entry that fails the
// check is removed.
//
// The folder holds "<id>.img" (the image) and "<id>.md5" (its MD5 in hex) per entry, <id>
// being a hash of key, ETag and size. The entries together stay within maxBytes: after each
// store the least recently used ones go. A maxBytes of 0 turns the cache off. Every failure
// here only costs a download: nothing is reported to the user.
class ImageCache
{
public:
    ImageCache(const QString &folder, qint64 maxBytes);

    bool enabled() const { return mMaxBytes > 0 && !mFolder.isEmpty(); }

    // Copies the entry for key, etag and size into out (open for writing and empty) and
    // checks the copy. True when out then holds the verified image; otherwise out is empty
    // again and a bad entry is gone.
    bool copyTo(const QString &key, const QString &etag, qint64 size, QFileDevice *out);

    // Stores a copy of the verified image in file (size bytes, MD5 md5Hex) as the entry for
    // key, etag and size, then evicts the least recently used entries beyond the bound.
    // False when nothing was stored.
    bool store(const QString &key, const QString &etag, qint64 size, const QString &file, const QByteArray &md5Hex);

    // The entry's image file (whether or not it exists); for tests and diagnostics.
    QString entryPath(const QString &key, const QString &etag, qint64 size) const;

private:
    QString entryId(const QString &key, const QString &etag, qint64 size) const;
    void remove(const QString &id);
    void evict();

    QString mFolder;
    qint64 mMaxBytes;
};

#endif // IMAGECACHE_H
