/*
 * Runs the installer's maintenance tool as a child process to check for updates and to start its
 * updater, and turns the tool's standard output into update records. checkUpdates finds the
 * program, starts it in the chosen environment and waits in short slices until it exits, the time
 * limit passes or checkCancelled asks to stop. It then hands whatever standard output there is to
 * readCheckAnswer, which cuts out the first "<updates>…</updates>" span and gives it to
 * parseUpdates. The chosen environment and the timeout override are file-level state shared by
 * every check and by the updater start.
 */
#include "mtool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <atomic>

// Details of the check are debug output, off unless QT_LOGGING_RULES enables
// "kvr.selfupdate.debug"; problems are warnings.
Q_LOGGING_CATEGORY(lcSelfUpdate, "kvr.selfupdate", QtInfoMsg)

namespace {

// Test override of the wait, in milliseconds; 0 means CheckUpdatesTimeoutMs. It is atomic because
// the check reads it on its worker thread.
std::atomic<int> checkTimeoutOverrideMs{0};

// The tool's own text for a failed download of its update list.
const char NetworkWarning[] = "Warning: Network error while downloading";
// Searched as raw bytes in the output before any XML parsing; readCheckAnswer uses
// sizeof(UpdatesClose) - 1 as the closing marker's length.
const char UpdatesOpen[] = "<updates>";
const char UpdatesClose[] = "</updates>";

// Slice of the wait for the tool, so that a cancel is seen promptly.
constexpr int WaitSliceMs = 100;

int checkTimeoutMs()
{
    const int overrideMs = checkTimeoutOverrideMs.load();
    // For example, an override of 500 gives a 500 ms wait; an override of 0 gives 60000.
    return overrideMs > 0 ? overrideMs : mtool::CheckUpdatesTimeoutMs;
}

// Reads the records of an "<updates>...</updates>" text. Only direct `update`
// children count; other children are skipped. A text that is not well formed
// XML yields no records at all, so a garbled answer never offers an update.
VersionList parseUpdates(const QByteArray &xml)
{
    VersionList records;
    QXmlStreamReader reader(xml);
    // An empty "<updates/>" passes this test and yields an empty list.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("updates"))
        return VersionList();
    // At this depth the loop walks the children of <updates> and stops at its end tag.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("update")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            mtool::mtoolUpdatesInfo_TypeDef record;
            record.Size = attributes.value(QLatin1String("size")).toString();
            record.Version = attributes.value(QLatin1String("version")).toString();
            record.Id = attributes.value(QLatin1String("id")).toString();
            record.Name = attributes.value(QLatin1String("name")).toString();
            records.append(record);
        }
        // Skips the rest of the child, nested elements included, so the next pass sees its next
        // sibling and not a grandchild.
        reader.skipCurrentElement();
    }
    // Anything after </updates> was cut away, so a clean reply ends here.
    if (reader.hasError()) {
        qCWarning(lcSelfUpdate) << "maintenance tool reply is not well formed:" << reader.errorString();
        return VersionList();
    }
    return records;
}

} // namespace

QString mtool::maintenanceToolProgram()
{
#ifdef Q_OS_WIN
    // The name is not checked here, so on Windows the result is never empty; an absent tool shows
    // up as a start failure in checkUpdates.
    return QStringLiteral("maintenancetool.exe");
#else
    const QString name = QStringLiteral("maintenancetool");
    QStringList folders;
    // applicationDirPath needs an application object, so without one only the working folder and
    // PATH are tried.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    folders << QDir::currentPath();
    for (const QString &folder : qAsConst(folders)) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.absoluteFilePath();
    }
    // Empty when the name is not on PATH either, which callers take as no tool.
    return QStandardPaths::findExecutable(name);
#endif
}

namespace {
// Set once at start-up; until then the tool gets the program's environment as it is.
QProcessEnvironment chosenToolEnvironment;
bool toolEnvironmentChosen = false;

QProcessEnvironment toolEnvironment()
{
    return toolEnvironmentChosen ? chosenToolEnvironment : QProcessEnvironment::systemEnvironment();
}
} // namespace

void mtool::setToolEnvironment(const QProcessEnvironment &environment)
{
    chosenToolEnvironment = environment;
    toolEnvironmentChosen = true;
}

void mtool::setCheckUpdatesTimeoutForTesting(int ms)
{
    // Negative values are stored as 0, which restores the default.
    checkTimeoutOverrideMs.store(ms > 0 ? ms : 0);
}

mtool::mtoolErrorCode_TypeDef mtool::checkUpdates(QList<mtoolUpdatesInfo_TypeDef> *Lista)
{
    // Stays empty when no tool is found or it does not start; readCheckAnswer maps that to
    // ERROR_NO_UPDATE_AVAILABLE, so this path never yields ERROR_MTOOL_NOT_FOUND.
    QByteArray output;
    {
        const QString program = maintenanceToolProgram();
        QProcess process;
        if (program.isEmpty()) {
            qCDebug(lcSelfUpdate) << "no maintenance tool found";
        } else {
            process.setProcessEnvironment(toolEnvironment());
            process.start(program, QStringList() << QStringLiteral("--checkupdates"), QIODevice::ReadWrite);
            if (!process.waitForStarted(StartTimeoutMs)) {
                qCDebug(lcSelfUpdate) << "maintenance tool did not start:" << process.errorString();
            } else {
                const int limitMs = checkTimeoutMs();
                QElapsedTimer elapsed;
                elapsed.start();
                // Each slice is at most 100 ms, so checkCancelled is polled about that often. For
                // example, with a 60000 ms limit and 59950 ms gone, the last slice waits 50 ms.
                while (process.state() != QProcess::NotRunning) {
                    if (checkCancelled()) {
                        process.kill();
                        process.waitForFinished(StartTimeoutMs);
                        // A cancelled check kills and reaps the tool, discards its output and
                        // leaves *Lista untouched.
                        return ERROR_NO_UPDATE_AVAILABLE;
                    }
                    const qint64 remaining = limitMs - elapsed.elapsed();
                    if (remaining <= 0)
                        break;
                    process.waitForFinished(int(qMin<qint64>(remaining, WaitSliceMs)));
                }
                if (process.state() != QProcess::NotRunning) {
                    qCDebug(lcSelfUpdate) << "maintenance tool still running after" << limitMs << "ms, stopped";
                    process.kill();
                    process.waitForFinished(StartTimeoutMs);
                }
                // Output is read even after a timeout kill, so a complete "<updates>" element
                // printed before the kill still counts.
                output = process.readAllStandardOutput();
            }
        }
    }

    return readCheckAnswer(output, Lista);
}

mtool::mtoolErrorCode_TypeDef mtool::readCheckAnswer(const QByteArray &output, QList<mtoolUpdatesInfo_TypeDef> *Lista)
{
    if (output.isEmpty())
        return ERROR_NO_UPDATE_AVAILABLE;
    // A network warning anywhere in the output wins over any listing in the same output.
    if (output.contains(NetworkWarning))
        return ERROR_BACKEND;

    const int start = output.indexOf(UpdatesOpen);
    if (start < 0)
        return ERROR_NO_UPDATE_AVAILABLE;
    // The search starts at the opening marker, so a stray end tag before it is not matched.
    const int close = output.indexOf(UpdatesClose, start);
    if (close < 0) {
        // Cut off inside the element (or never closed): not a usable answer.
        qCDebug(lcSelfUpdate) << "maintenance tool reply has no closing </updates>";
        return ERROR_NO_UPDATE_AVAILABLE;
    }
    // For example, with the end tag at offset 40 and a marker length of 10, end is 50: the slice
    // keeps the end tag and drops anything after it.
    const int end = close + int(sizeof(UpdatesClose)) - 1;

    const VersionList records = parseUpdates(output.mid(start, end - start));
    if (Lista)
        Lista->append(records);
    // With a list the result depends on its whole content, so a list that already held records
    // gives ERROR_NULL even when this answer added none.
    return (Lista ? Lista->isEmpty() : records.isEmpty()) ? ERROR_NO_UPDATE_AVAILABLE : ERROR_NULL;
}

void mtool::Updates()
{
    const QString program = maintenanceToolProgram();
    if (program.isEmpty()) {
        qCWarning(lcSelfUpdate) << "no maintenance tool to start the update with";
        return;
    }
    QProcess updater;
    updater.setProgram(program);
    updater.setArguments(QStringList() << QStringLiteral("--su"));
    updater.setProcessEnvironment(toolEnvironment());
    // Detached, so the updater keeps running after this program ends; it gets the same environment
    // as the check.
    if (!updater.startDetached())
        qCWarning(lcSelfUpdate) << "could not start the maintenance tool's updater:" << program;
}
