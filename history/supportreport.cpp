/*
 * Builds the support archive. The three text builders return plain, unmasked text, and write()
 * runs every text through one masking step before adding it to a TarGzWriter archive, together
 * with recent history rows as CSV and the tail of the diagnostic log. Any file added to the
 * archive later must go through the same text() lambda, or the secret setting values would reach
 * it unmasked.
 */
#include "supportreport.h"

#include "datafolder.h"
#include "diagnosticlog.h"
#include "historycsv.h"
#include "historydatabase.h"
#include "targzwriter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSysInfo>
#include <QtGlobal>

#include <algorithm>

#include <zlib.h>

namespace {

// Joins caption/value pairs into one line each. {"Serial:", "123"} gets a single space and
// {"Serial", "123"} gets ": ", so both give "Serial: 123".
QString pairs(const QVector<QPair<QString, QString>> &lines)
{
    QString out;
    for (const auto &line : lines) {
        // Captions shown in the window end in a colon already.
        const QLatin1String separator(line.first.endsWith(QLatin1Char(':')) ? " " : ": ");
        out += line.first + separator + line.second + QLatin1Char('\n');
    }
    return out;
}

} // namespace

QString SupportReport::suggestedFileName()
{
    return QStringLiteral("kvr-quickpatch-report-%1.tar.gz")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// Only secret settings that hold a value are collected; an empty secret has nothing to mask.
QStringList SupportReport::secrets() const
{
    QStringList values;
    for (const Setting &s : settings) {
        if (s.secret && !s.value.isEmpty())
            values << s.value;
    }
    return values;
}

QString SupportReport::versionsText(HistoryDatabase *history) const
{
    QVector<QPair<QString, QString>> lines = {
        {QStringLiteral("KVR QuickPatch"), programVersion},
        {QStringLiteral("Qt (running)"), QString::fromLatin1(qVersion())},
        {QStringLiteral("Qt (built with)"), QStringLiteral(QT_VERSION_STR)},
        {QStringLiteral("SQLite"), history ? history->sqliteVersion() : QString()},
        {QStringLiteral("zlib"), QString::fromLatin1(zlibVersion())},
    };
    // Caller-supplied library pairs go between the fixed component versions and the system lines,
    // in the caller's order.
    lines += libraries;
    lines += {
        {QStringLiteral("System"), QSysInfo::prettyProductName()},
        {QStringLiteral("Kernel"), QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()},
        {QStringLiteral("CPU"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("Data folder"), DataFolder::path()},
        {QStringLiteral("Report made (UTC)"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    return pairs(lines);
}

QString SupportReport::settingsText() const
{
    QString out;
    for (const Setting &s : settings) {
        QString shown = s.value;
        // A secret's value never enters this text, only whether it is set, so settings.txt holds
        // no secret even before masking.
        if (s.secret)
            shown = s.value.isEmpty() ? QStringLiteral("(empty)") : QStringLiteral("**** (set, masked)");
        else if (shown.isEmpty())
            shown = QStringLiteral("(not set)");
        out += s.name + QLatin1String(" = ") + shown + QLatin1Char('\n');
    }
    return out;
}

QString SupportReport::deviceText() const
{
    return device.isEmpty() ? QStringLiteral("(no device shown)\n") : pairs(device);
}

bool SupportReport::write(const QString &fileName, HistoryDatabase *history, QString *error) const
{
    // Every archive text passes through this lambda: it is masked with the collected secret
    // values, then encoded as UTF-8.
    const QStringList masked = secrets();
    auto text = [&](const QString &t) { return DiagnosticLog::mask(t, masked).toUtf8(); };

    QByteArray csv;
    // open() is called here, so a history not yet opened gets opened. If that fails, or history is
    // null, history.csv holds one comment line with the reason ("none" for null), and the archive
    // is still written.
    if (history && history->open()) {
        QVector<UpdateRecord> rows = history->recent(historyRows);
        // recent() returns the newest rows first.
        std::reverse(rows.begin(), rows.end()); // oldest first, as a log reads
        csv = text(QString::fromUtf8(HistoryCsv::write(rows)));
    } else {
        csv = text(QStringLiteral("# the update history could not be read: %1\n")
                       .arg(history ? history->error() : QStringLiteral("none")));
    }
    // An empty log read becomes a placeholder line; a log with content is decoded as UTF-8 and
    // masked like the other files.
    QByteArray log = DiagnosticLog::recent(logBytes);
    log = log.isEmpty() ? QByteArrayLiteral("(no log file)\n") : text(QString::fromUtf8(log));

    // The entries sit in a folder named after the archive, so "report.tar.gz" gives
    // "report/versions.txt" and so on.
    const QString folder = QFileInfo(fileName).fileName().remove(QStringLiteral(".tar.gz")) + QLatin1Char('/');
    TarGzWriter archive(fileName);
    // && stops at the first failing step. The writer's destructor then cancels its save file, so
    // no partial archive appears under fileName.
    const bool ok = archive.open()
                    && archive.addFile(folder + QStringLiteral("versions.txt"), text(versionsText(history)))
                    && archive.addFile(folder + QStringLiteral("settings.txt"), text(settingsText()))
                    && archive.addFile(folder + QStringLiteral("device.txt"), text(deviceText()))
                    && archive.addFile(folder + QStringLiteral("history.csv"), csv)
                    && archive.addFile(folder + QStringLiteral("kvr-quickpatch.log"), log) && archive.close();
    // *error is written only on failure, and only when a pointer was given.
    if (!ok && error)
        *error = archive.error();
    return ok;
}
