/*
 * Reads, compares and writes the update feed. parse turns the feed XML into Release records and
 * refuses the whole feed at the first faulty release. newerThan keeps the releases newer than the
 * installed version, merges repeated versions and sorts them oldest first, using compareVersions
 * throughout. updatesReply writes that list as the --checkupdates reply.
 */
#include "updatefeed.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

QVector<qulonglong> components(const QString &version)
{
    QVector<qulonglong> numbers;
    for (const QString &part : version.split(QLatin1Char('.')))
        numbers.append(part.toULongLong());
    return numbers;
}

} // namespace

bool UpdateFeed::isVersion(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return pattern.match(text).hasMatch();
}

int UpdateFeed::compareVersions(const QString &a, const QString &b)
{
    const QVector<qulonglong> x = components(a);
    const QVector<qulonglong> y = components(b);
    // The shorter list counts as padded with zeros, so "1.2" equals "1.2.0", and "0.10" against
    // "0.9" compares 10 with 9 and gives 1.
    for (int i = 0; i < qMax(x.size(), y.size()); ++i) {
        const qulonglong p = i < x.size() ? x.at(i) : 0;
        const qulonglong q = i < y.size() ? y.at(i) : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

QString UpdateFeed::feedKey(const QString &platform)
{
    return QStringLiteral("QuickPatch/%1/feed.xml").arg(platform);
}

bool UpdateFeed::parse(const QByteArray &xml, QVector<Release> *releases, QString *error)
{
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-fA-F]{64}$"));
    QVector<Release> found;
    QXmlStreamReader reader(xml);
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // The first start element must be <feed>; an empty or malformed document fails here with the
    // reader's error when there is one.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("feed")) {
        return fail(reader.hasError() ? reader.errorString() : QStringLiteral("no <feed> element"));
    }
    // Walks the children of <feed>, stopping at its end tag, at the end of the input or at an XML
    // error.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("release")) {
            // Unknown elements are skipped with all their content, so extra children never make a
            // feed invalid.
            reader.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes a = reader.attributes();
        Release r;
        r.version = a.value(QLatin1String("version")).toString().trimmed();
        r.key = a.value(QLatin1String("key")).toString().trimmed();
        bool sizeOk = false;
        // A missing or non-numeric size leaves sizeOk false, and zero or a negative size is
        // refused just after.
        r.size = a.value(QLatin1String("size")).toString().trimmed().toLongLong(&sizeOk);
        const QString sha = a.value(QLatin1String("sha256")).toString().trimmed();
        const int line = int(reader.lineNumber());
        if (!isVersion(r.version))
            return fail(QStringLiteral("line %1: release without a valid version").arg(line));
        // A key ending in "/" names a folder, not a package object.
        if (r.key.isEmpty() || r.key.endsWith(QLatin1Char('/')))
            return fail(QStringLiteral("line %1: release %2 has no object key").arg(line).arg(r.version));
        if (!sizeOk || r.size <= 0)
            return fail(QStringLiteral("line %1: release %2 has no valid size").arg(line).arg(r.version));
        if (!hex64.match(sha).hasMatch())
            return fail(QStringLiteral("line %1: release %2 has no valid sha256").arg(line).arg(r.version));
        // Lower-casing here lets selfUpdate compare the digest directly with toHex output.
        r.sha256 = sha.toLower().toLatin1();
        found.append(r);
        // Moves to the release's end tag, so anything inside a <release> is ignored.
        reader.skipCurrentElement();
    }
    // An XML error after valid releases still refuses the feed; on every failure *releases is left
    // as it was.
    if (reader.hasError())
        return fail(reader.errorString());
    if (releases)
        *releases = found;
    return true;
}

QVector<UpdateFeed::Release> UpdateFeed::newerThan(const QVector<Release> &releases, const QString &installedVersion)
{
    QVector<Release> newer;
    for (const Release &r : releases) {
        // Equal and older versions are dropped; "1.0" counts as equal to an installed "1".
        if (compareVersions(r.version, installedVersion) <= 0)
            continue;
        // A version listed twice counts once (the later entry wins).
        auto same = std::find_if(newer.begin(), newer.end(),
                                 [&](const Release &n) { return compareVersions(n.version, r.version) == 0; });
        // Example: 0.9 with key A, then 0.9.0 with key B, leave a single entry with key B.
        if (same != newer.end())
            *same = r;
        else
            newer.append(r);
    }
    // stable_sort keeps feed order among entries that compare equal.
    std::stable_sort(newer.begin(), newer.end(),
                     [](const Release &x, const Release &y) { return compareVersions(x.version, y.version) < 0; });
    return newer;
}

QByteArray UpdateFeed::updatesReply(const QVector<Release> &newer, const QString &name, const QString &id)
{
    // An empty result lets the caller print nothing instead of an empty <updates/>.
    if (newer.isEmpty())
        return QByteArray();
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartElement(QStringLiteral("updates"));
    for (const Release &r : newer) {
        w.writeEmptyElement(QStringLiteral("update"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeAttribute(QStringLiteral("version"), r.version);
        w.writeAttribute(QStringLiteral("size"), QString::number(r.size));
        w.writeAttribute(QStringLiteral("id"), id);
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}
