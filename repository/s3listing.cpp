#include "s3listing.h"

#include <QXmlStreamReader>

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
                    QString etag = reader.readElementText().trimmed();
                    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"'))
                        && etag.endsWith(QLatin1Char('"')))
                        etag = etag.mid(1, etag.size() - 2);
                    object.etag = etag;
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
