#include "imagecache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcRepository)

namespace {

constexpr qint64 copyChunk = 1024 * 1024;

bool isPlainMd5(const QString &etag)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return md5.match(etag).hasMatch();
}

// Copies all of in to out, hashing what passes; false on a read or write error.
bool copyHashed(QFileDevice *in, QFileDevice *out, QCryptographicHash *md5)
{
    QByteArray buffer;
    for (;;) {
        buffer = in->read(copyChunk);
        if (buffer.isEmpty())
            return in->atEnd() && in->error() == QFileDevice::NoError;
        md5->addData(buffer);
        if (out->write(buffer) != buffer.size())
            return false;
    }
}

// A second name for the file at from (no data copied), where the file system allows it.
bool hardLink(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                           reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()), nullptr);
#else
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

} // namespace

ImageCache::ImageCache(const QString &folder, qint64 maxBytes)
    : mFolder(folder)
    , mMaxBytes(std::max<qint64>(0, maxBytes))
{}

QString ImageCache::entryId(const QString &key, const QString &etag, qint64 size) const
{
    QCryptographicHash id(QCryptographicHash::Sha256);
    id.addData(key.toUtf8());
    id.addData("\0", 1);
    id.addData(etag.toUtf8());
    id.addData("\0", 1);
    id.addData(QByteArray::number(size));
    return QString::fromLatin1(id.result().toHex().left(40));
}

QString ImageCache::entryPath(const QString &key, const QString &etag, qint64 size) const
{
    return QDir(mFolder).filePath(entryId(key, etag, size) + QStringLiteral(".img"));
}

void ImageCache::remove(const QString &id)
{
    const QDir dir(mFolder);
    QFile::remove(dir.filePath(id + QStringLiteral(".img")));
    QFile::remove(dir.filePath(id + QStringLiteral(".md5")));
}

bool ImageCache::copyTo(const QString &key, const QString &etag, qint64 size, QFileDevice *out)
{
    if (!enabled() || size < 0 || etag.isEmpty())
        return false;
    const QString id = entryId(key, etag, size);
    const QDir dir(mFolder);
    QFile image(dir.filePath(id + QStringLiteral(".img")));
    if (!image.exists())
        return false;

    QByteArray expected;
    if (isPlainMd5(etag)) {
        expected = etag.toLower().toLatin1();
    } else {
        QFile md5File(dir.filePath(id + QStringLiteral(".md5")));
        if (md5File.open(QIODevice::ReadOnly))
            expected = md5File.read(64).trimmed().toLower();
    }

    QCryptographicHash md5(QCryptographicHash::Md5);
    bool good = expected.size() == 32 && image.size() == size && image.open(QIODevice::ReadOnly);
    if (good && !copyHashed(&image, out, &md5)) {
        // Our side failed (a full disk, say): the entry may be fine; just download.
        qCWarning(lcRepository).noquote() << "cannot copy the cached image for" << key << ":" << out->errorString();
        out->resize(0);
        out->seek(0);
        return false;
    }
    good = good && out->flush() && out->size() == size && md5.result().toHex() == expected;
    image.close();
    if (!good) {
        qCWarning(lcRepository) << "cached image for" << key << "is damaged; removed";
        remove(id);
        out->resize(0);
        out->seek(0);
        return false;
    }
    // Recently used entries are the last to go.
    if (image.open(QIODevice::ReadWrite)) {
        image.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        image.close();
    }
    return true;
}

bool ImageCache::store(const QString &key, const QString &etag, qint64 size, const QString &file,
                       const QByteArray &md5Hex)
{
    if (!enabled() || size < 0 || size > mMaxBytes || etag.isEmpty() || md5Hex.size() != 32)
        return false;
    if (!QDir().mkpath(mFolder)) {
        qCWarning(lcRepository).noquote() << "cannot create the image cache" << mFolder;
        return false;
    }
    const QString id = entryId(key, etag, size);
    const QDir dir(mFolder);
    const QString image = dir.filePath(id + QStringLiteral(".img"));
    // Linked or copied under a name of this process, then renamed: a reader never sees half
    // an image. A link shares the data with the file in fw/; whatever happens to that file
    // later, the entry is checked before every use.
    const QString part = dir.filePath(id + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(part);

    // The checksum first: an image is never there without it. It is not forced to disk: one
    // lost or torn by a crash fails the check before use, and the image is downloaded again.
    const QString md5Path = dir.filePath(id + QStringLiteral(".md5"));
    const QString md5Part = md5Path + QStringLiteral(".part-%1").arg(QCoreApplication::applicationPid());
    QFile md5File(md5Part);
    bool ok = (hardLink(file, part) || QFile::copy(file, part)) && QFileInfo(part).size() == size
              && md5File.open(QIODevice::WriteOnly) && md5File.write(md5Hex.toLower() + '\n') == 33;
    md5File.close();
    if (ok) {
        QFile::remove(md5Path);
        ok = QFile::rename(md5Part, md5Path);
    }
    if (ok) {
        QFile::remove(image);
        ok = QFile::rename(part, image);
    }
    if (!ok) {
        qCWarning(lcRepository).noquote() << "cannot store" << key << "in the image cache" << mFolder;
        QFile::remove(part);
        QFile::remove(md5Part);
        remove(id);
        return false;
    }
    evict();
    return true;
}

void ImageCache::evict()
{
    const QDir dir(mFolder);
    // Copies left behind by a process that ended while storing.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QFileInfo &part : dir.entryInfoList({QStringLiteral("*.part-*")}, QDir::Files)) {
        if (part.lastModified().toUTC() < stale)
            QFile::remove(part.absoluteFilePath());
    }
    QFileInfoList images = dir.entryInfoList({QStringLiteral("*.img")}, QDir::Files,
                                             QDir::Time); // newest first
    qint64 total = 0;
    for (const QFileInfo &image : qAsConst(images)) {
        total += image.size();
        if (total > mMaxBytes) {
            qCDebug(lcRepository) << "image cache full: removing" << image.fileName();
            remove(image.completeBaseName());
            total -= image.size();
        }
    }
}
