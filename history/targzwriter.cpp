/*
 * Streams a ustar archive through zlib into a QSaveFile. open() starts a gzip deflate stream, and
 * each addFile() builds a 512-byte header plus its data padded to a block multiple, then pushes
 * both through put(). close() appends the two zero end blocks, finishes the stream and commits the
 * file. Calls must come in that order, and put() refuses before open().
 */
#include "targzwriter.h"

#include <cstring>

namespace {

const int kBlock = 512;

// Octal number of `width` - 1 digits and a NUL.
void octal(char *field, int width, quint64 value)
{
    // For width 8 and value 0644 this gives "0000644" followed by a NUL.
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    std::memcpy(field, digits.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

} // namespace

TarGzWriter::TarGzWriter(const QString &fileName)
    : mFile(fileName)
{}

TarGzWriter::~TarGzWriter()
{
    if (mStreamOpen)
        deflateEnd(&mZ);
    // An archive not closed is not left behind.
    mFile.cancelWriting();
}

bool TarGzWriter::fail(const QString &why)
{
    mError = why;
    return false;
}

bool TarGzWriter::open()
{
    if (!mFile.open(QIODevice::WriteOnly))
        return fail(mFile.errorString());
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&mZ, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(QStringLiteral("zlib: cannot start compression"));
    mStreamOpen = true;
    return true;
}

bool TarGzWriter::put(const QByteArray &bytes, int flush)
{
    if (!mStreamOpen)
        return fail(QStringLiteral("archive not open"));
    // zlib's next_in is non-const in its interface, hence the cast; deflate only reads the input.
    mZ.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    mZ.avail_in = uInt(bytes.size());
    char out[16384];
    int rc;
    // deflate runs again while the 16 KiB buffer comes back full, since more output may be
    // pending. With Z_FINISH it also goes on until Z_STREAM_END, so the gzip trailer gets written.
    do {
        mZ.next_out = reinterpret_cast<Bytef *>(out);
        mZ.avail_out = sizeof out;
        rc = deflate(&mZ, flush);
        if (rc == Z_STREAM_ERROR)
            return fail(QStringLiteral("zlib: compression failed"));
        const qint64 produced = qint64(sizeof out) - mZ.avail_out;
        if (produced > 0 && mFile.write(out, produced) != produced)
            return fail(mFile.errorString());
    } while (mZ.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}

bool TarGzWriter::addFile(const QString &name, const QByteArray &data, const QDateTime &modified)
{
    const QByteArray path = name.toUtf8();
    QByteArray prefix;
    QByteArray base = path;
    // A name over 100 bytes is split at the last "/" at or before index 155. The part before the
    // slash goes into the prefix field, which takes at most 155 bytes, and the rest must fit the
    // 100-byte name field.
    if (base.size() > 100) {
        const int cut = path.lastIndexOf('/', 155);
        if (cut <= 0 || path.size() - cut - 1 > 100)
            return fail(QStringLiteral("name too long for the archive: ") + name);
        prefix = path.left(cut);
        base = path.mid(cut + 1);
    }
    // Refused: an empty final name part, a leading "/", and ".." anywhere in the path, including
    // inside a name such as "a..b".
    if (base.isEmpty() || path.startsWith('/') || path.contains(".."))
        return fail(QStringLiteral("unusable name in the archive: ") + name);

    char h[kBlock];
    std::memset(h, 0, sizeof h);
    std::memcpy(h, base.constData(), size_t(base.size()));
    octal(h + 100, 8, 0644);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, quint64(data.size()));
    // Times before 1970 are stored as 0.
    octal(h + 136, 12, quint64(qMax<qint64>(0, modified.toSecsSinceEpoch())));
    std::memset(h + 148, ' ', 8); // the checksum counts its own field as blanks
    h[156] = '0';                 // regular file
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, prefix.constData(), size_t(prefix.size()));
    // The checksum is the plain byte sum of the whole header, with the checksum field counted as
    // eight spaces. It is stored as six octal digits, a NUL and a space.
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    octal(h + 148, 7, sum);
    h[155] = ' ';

    QByteArray entry(h, kBlock);
    entry += data;
    // Data of 700 bytes gives (512 - 188) % 512 = 324 zero bytes; 1024 bytes gives 0.
    const int pad = (kBlock - data.size() % kBlock) % kBlock;
    entry += QByteArray(pad, '\0');
    return put(entry);
}

bool TarGzWriter::close()
{
    // Two zero blocks end a tar archive.
    if (!put(QByteArray(2 * kBlock, '\0'), Z_FINISH))
        return false;
    deflateEnd(&mZ);
    mStreamOpen = false;
    // commit() replaces fileName with the temporary file; until this point nothing exists under
    // that name.
    if (!mFile.commit())
        return fail(mFile.errorString());
    return true;
}
