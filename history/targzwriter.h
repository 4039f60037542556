#ifndef TARGZWRITER_H
#define TARGZWRITER_H

#include <QByteArray>
#include <QDateTime>
#include <QSaveFile>
#include <QString>

#include <zlib.h>

// Writes a gzip-compressed POSIX tar archive (ustar) of regular files, read
// by any tar. The archive appears under its name only when close() succeeds;
// until then it is a temporary file beside it.
class TarGzWriter
{
public:
    explicit TarGzWriter(const QString &fileName);
    ~TarGzWriter();
    TarGzWriter(const TarGzWriter &) = delete;
    TarGzWriter &operator=(const TarGzWriter &) = delete;

    bool open();
    // `name` is the path inside the archive ("/"-separated, relative, at most
    // 100 bytes of UTF-8 or split at a "/" into 155 + 100).
    bool addFile(const QString &name, const QByteArray &data,
                 const QDateTime &modified = QDateTime::currentDateTimeUtc());
    // Ends the archive and puts it in place.
    bool close();
    QString error() const { return mError; }

private:
    bool put(const QByteArray &bytes, int flush = Z_NO_FLUSH);
    bool fail(const QString &why);

    QSaveFile mFile;
    z_stream mZ{};
    bool mStreamOpen = false;
    QString mError;
};

#endif // TARGZWRITER_H
