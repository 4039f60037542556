#include "s3listing.h"

#include <QXmlStreamReader>

namespace {

// The value of a well-formed strong entity tag: a double quote, printable ASCII characters
// other than the double quote, a double quote. Anything else (a weak tag, control characters,
// line breaks) gives an empty tag, which is never sent back to the server.
QString entityTag(const QString &text)
{
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')) || !text.endsWith(QLatin1Char('"')))
        return QString();
    const QString value = text.mid(1, text.size() - 2);
    for (const QChar c : value) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E || c == QLatin1Char('"'))
            return QString();
    }
    return value;
}

} // namespace

bool S3Listing::parse(const QByteArray &xml)
{
    objects.clear();
    truncated = false;

    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("ListBucketResult"))
        return false;

    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Contents")) {
            Object object;
            bool haveKey = false;
            while (reader.readNextStartElement()) {
                const QStringRef name = reader.name();
                if (name == QLatin1String("Key")) {
                    object.key = reader.readElementText();
                    haveKey = true;
                } else if (name == QLatin1String("Size")) {
                    bool ok = false;
                    const qint64 size = reader.readElementText().trimmed().toLongLong(&ok);
                    object.size = ok && size >= 0 ? size : -1;
                } else if (name == QLatin1String("ETag")) {
                    object.etag = entityTag(reader.readElementText().trimmed());
                } else {
                    reader.skipCurrentElement();
                }
            }
            if (haveKey)
                objects.append(object);
        } else if (reader.name() == QLatin1String("IsTruncated")) {
            truncated = reader.readElementText().trimmed() == QLatin1String("true");
        } else {
            reader.skipCurrentElement();
        }
    }
    if (reader.hasError())
        return false;
    // Nothing may follow the root element but the end of the document.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    return !reader.hasError();
}
