/*
 * Builds request URLs for the S3 bucket in the exact byte form the signer takes. encode is the one
 * percent-encoder: objectPath applies it to each key segment, and queryString applies it to each
 * sorted name and value. bucketBase checks the settings and makes the virtual-host prefix that
 * listUrl and objectUrl build on. An empty base from bucketBase becomes an empty URL, which
 * callers treat as an unusable endpoint.
 */
#include "s3url.h"

#include "repositorysettings.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

QByteArray S3Url::encode(const QByteArray &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // Three bytes are reserved per input byte, the worst case where every byte becomes %XX.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Working with an unsigned byte keeps bytes above 0x7F usable as hex indexes, so 0xC3 from
        // UTF-8 becomes "%C3".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray S3Url::objectPath(const QString &key)
{
    QByteArray path;
    // Empty segments are kept, so "a//b" gives "/a//b"; the slashes themselves are never encoded.
    const QList<QByteArray> segments = key.toUtf8().split('/');
    for (const QByteArray &segment : segments) {
        path.append('/');
        path.append(encode(segment));
    }
    return path;
}

QByteArray S3Url::queryString(Query query)
{
    // Pairs sort by name first and then by value, so a repeated name is ordered by its values.
    std::sort(query.begin(), query.end());
    QByteArray out;
    for (const auto &item : qAsConst(query)) {
        if (!out.isEmpty())
            out.append('&');
        out.append(encode(item.first));
        out.append('=');
        out.append(encode(item.second));
    }
    return out;
}

QByteArray S3Url::bucketBase(const RepositorySettings &settings)
{
    // One alphanumeric first character plus 1 to 62 more, so accepted names are 2 to 63 characters
    // long.
    static const QRegularExpression bucketName(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,62}$"));
    const QUrl endpoint(settings.endpoint, QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty()
        || !bucketName.match(settings.bucket).hasMatch())
        return QByteArray();
    // The bucket becomes the first label of the host name.
    QByteArray base = "https://" + settings.bucket.toUtf8() + '.' + endpoint.host(QUrl::FullyEncoded).toUtf8();
    // port() is -1 when the endpoint names no port, and then no ":port" is appended.
    if (endpoint.port() > 0)
        base += ':' + QByteArray::number(endpoint.port());
    return base;
}

QByteArray S3Url::listUrl(const RepositorySettings &settings, const QString &prefix)
{
    const QByteArray base = bucketBase(settings);
    if (base.isEmpty())
        return base;
    return base + "/?" + queryString({{"prefix", prefix.toUtf8()}});
}

QByteArray S3Url::objectUrl(const RepositorySettings &settings, const QString &key)
{
    const QByteArray base = bucketBase(settings);
    if (base.isEmpty())
        return base;
    return base + objectPath(key);
}

QByteArray S3Url::signingScope(const QString &region)
{
    return "aws:amz:" + region.toUtf8() + ":s3";
}
