/*
 * Drives a connected handheld through the adb client and the aapt tool kept under ./adb. Every
 * run() call reuses the one QProcess held in adb, so commands go strictly one after another, each
 * with start and finish limits taken from mTimeouts. The query methods parse the tools' text
 * output: the device list, package versions, third-party packages and the launcher activity.
 * Reading the radio module version keeps a `cat` of the serial line running on the shared process.
 * Meanwhile sendCommand, fired by mQueryTimer, writes the query through a separate process, and
 * handleReadyRead ends the nested event loop Wait. UpDateRadioModule also runs Wait, and
 * mFlashEnded lets only the first of its result and its time limit decide.
 */
#include "adb.h"

#include <QSet>

#include "updateradiomodule.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcHandheld, "kvr.handheld")

namespace {

// Packets written by the flashing program for a complete radio image.
constexpr float RadioImagePackets = 231.0f;

// Shell command run only on the time-limit path of UpDateRadioModule.
const QString StopFlasherLine = QStringLiteral("/busybox killall Boot_BSL");

const QString HandheldSerial = QStringLiteral("9640515612EDDCDD");
const QString PackagePrefix = QStringLiteral("package:");
const QString SuccessAnswer = QStringLiteral("Success");
const QString LauncherIntent = QStringLiteral("android.intent.action.MAIN:");

// stty puts the serial line into raw 57600-baud, 8-bit, one-stop-bit mode with no echo, line
// editing, flow control or output processing, so the radio's bytes pass unchanged.
const QString TtyRadioLine =
    QStringLiteral("/busybox stty -F /dev/ttyS4 57600 -parenb -parodd cs8 -cstopb -parenb -icrnl -ixon -opost "
                   "-isig -icanon -iexten -echo");
// SetTtyRadio writes these two values in this order, low first and then high.
const QString RadioLineLow = QStringLiteral("sh -c 'echo 0 > /sys/class/gpio/gpio67/value'");
const QString RadioLineHigh = QStringLiteral("sh -c 'echo 1 > /sys/class/gpio/gpio67/value'");

// A component name as "am start -n" takes it: package, one slash, class.
// Anything else read from the handheld is not handed back to its shell.
bool isComponentName(const QString &text)
{
    // Anchored at both ends, so any text with spaces, quotes or other shell characters fails the
    // match.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_.$]+/[A-Za-z0-9_.$]+$"));
    return shape.match(text).hasMatch();
}

} // namespace

Adb *Adb::instance = nullptr;
const QString Adb::ApplicationPackage = QStringLiteral("com.zrorbits.solvak.ad");
const QString Adb::ApplicationComponent = Adb::ApplicationPackage + QStringLiteral("/com.zrorbits.solvak.MainActivity");
const QString Adb::ApplicationDataFolder = QStringLiteral("/storage/sdcard1/ZR4000");

Adb::Adb(QObject *parent)
    : QObject(parent)
{
    // Single-shot, so each GetRadioVersion call sends the query once.
    mQueryTimer.setSingleShot(true);
    connect(&mQueryTimer, &QTimer::timeout, this, &Adb::sendCommand);
}

Adb::~Adb()
{
    mQueryTimer.stop();
    // A command still running is killed and waited for, so the QProcess member is not destroyed
    // while its child runs.
    if (adb.state() != QProcess::NotRunning) {
        adb.kill();
        adb.waitForFinished(mTimeouts.finishMs);
    }
}

Adb *Adb::GetIstance()
{
    if (!instance)
        instance = new Adb(nullptr);
    return instance;
}

QString Adb::ToolProgram(const QString &tool)
{
#ifdef Q_OS_WIN
    return QStringLiteral("./adb/") + tool + QStringLiteral(".exe");
#else
    return QStringLiteral("./adb/") + tool;
#endif
}

// Succeeds when the tool started and ended within finishMs. Standard output goes to output and
// standard error to mLastErrors, but the exit code is not judged here, which is why push checks it
// itself. Clearing mLastErrors first keeps a failed run from leaving the previous command's errors
// behind.
bool Adb::run(const QString &tool, const QStringList &arguments, int finishMs, QByteArray *output)
{
    mLastErrors.clear();
    // The polling runs the bridge twice a second: a tool that cannot start is logged when it
    // stops starting and when it starts again, not at every attempt.
    static QSet<QString> notStarting;
    adb.start(ToolProgram(tool), arguments, QIODevice::ReadWrite);
    if (!adb.waitForStarted(mTimeouts.startMs)) {
        if (!notStarting.contains(tool)) {
            notStarting.insert(tool);
            qCDebug(lcHandheld) << "handheld:" << tool << "did not start:" << adb.errorString();
        }
        return false;
    }
    // remove() is true only when the tool was in the set, so the "starts again" line is logged
    // once, after a run of failures.
    if (notStarting.remove(tool))
        qCDebug(lcHandheld) << "handheld:" << tool << "starts again";
    if (!adb.waitForFinished(finishMs)) {
        // The shared process object must be free for the next command.
        qCDebug(lcHandheld) << "handheld:" << tool << arguments.value(0) << "did not finish in time";
        adb.kill();
        adb.waitForFinished(mTimeouts.finishMs);
        // Drops the killed command's leftover output so the next command on the shared process
        // does not read it.
        adb.readAllStandardOutput();
        adb.readAllStandardError();
        return false;
    }
    const QByteArray out = adb.readAllStandardOutput();
    mLastErrors = adb.readAllStandardError();
    if (output)
        *output = out;
    return true;
}

bool Adb::push(const QString &local, const QString &remote)
{
    if (!run(QStringLiteral("adb"), {QStringLiteral("push"), local, remote}, mTimeouts.finishMs, nullptr))
        return false;
    // The client reports a file it cannot read, or one the handheld does not
    // take, on its error output and with a non-zero exit status.
    if (adb.exitStatus() != QProcess::NormalExit || adb.exitCode() != 0 || mLastErrors.contains("error")) {
        qCDebug(lcHandheld) << "handheld: push of" << local << "to" << remote << "failed:" << mLastErrors.trimmed();
        return false;
    }
    return true;
}

QStringList Adb::splitLines(const QByteArray &output, LinesMode mode)
{
    // Splits on '\n' only, so any '\r' stays at the end of a line; the callers trim or use
    // contains() for that reason.
    return QString::fromUtf8(output).split(QLatin1Char('\n'),
                                           mode == KeepEmptyLines ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

bool Adb::IsConnected()
{
    QMutexLocker locker(&adbMutex);
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("devices")}, mTimeouts.finishMs, &out))
        return false;
    const QStringList lines = splitLines(out, DropEmptyLines);
    // The first line of "adb devices" is its header, so the serial must appear on the first device
    // line (index 1); with no device listed the result is false.
    return lines.size() > 1 && lines.at(1).contains(HandheldSerial);
}

bool Adb::GetAppVersion(QString *version)
{
    QMutexLocker locker(&adbMutex);
    QByteArray out;
    if (!run(QStringLiteral("adb"),
             {QStringLiteral("shell"), QStringLiteral("dumpsys"), QStringLiteral("package"), ApplicationPackage},
             mTimeouts.finishMs, &out))
        return false;
    // The first line with versionName and exactly one '=' decides, e.g. "versionName=2.3.1" gives
    // "2.3.1". When no line fits, the result is still true and version is left untouched.
    for (const QString &line : splitLines(out, DropEmptyLines)) {
        if (!line.contains(QLatin1String("versionName")))
            continue;
        const QStringList pieces = line.split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (pieces.size() != 2)
            continue;
        if (version)
            *version = pieces.at(1).trimmed();
        break;
    }
    return true;
}

int Adb::GetApkVersion(QString *version, QString fileName)
{
    QMutexLocker locker(&adbMutex);
    QByteArray out;
    // -1 only when aapt could not run in time; 0 otherwise, even if no version was found.
    if (!run(QStringLiteral("aapt"), {QStringLiteral("dump"), QStringLiteral("badging"), fileName}, mTimeouts.finishMs,
             &out))
        return -1;
    // Captures the text between the quotes: versionName='1.4' gives "1.4".
    static const QRegularExpression versionName(QStringLiteral("versionName='([^']+)'"));
    for (const QString &line : splitLines(out, DropEmptyLines)) {
        if (!line.contains(QLatin1String("versionName=")))
            continue;
        const QRegularExpressionMatch match = versionName.match(line);
        if (match.hasMatch()) {
            if (version)
                *version = match.captured(1);
            break;
        }
    }
    return 0;
}

bool Adb::StopApp(QString AppName)
{
    return run(QStringLiteral("adb"),
               {QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("force-stop"), AppName},
               mTimeouts.finishMs, nullptr);
}

bool Adb::UnInstallApp(QString AppName)
{
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("uninstall"), AppName}, mTimeouts.finishMs, &out))
        return false;
    // The uninstall counts only when the whole trimmed output is exactly "Success".
    return QString::fromUtf8(out).trimmed() == SuccessAnswer;
}

bool Adb::InstallApp(QString AppName)
{
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("install"), AppName}, mTimeouts.finishMs, &out))
        return false;
    // The client reports its push ("Performing Push Install", the transfer
    // line) before the package manager's answer, so the answer is the last
    // non-empty line.
    const QStringList lines = splitLines(out, DropEmptyLines);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line == SuccessAnswer;
    }
    return false;
}

bool Adb::StartApp(QString ActivityName)
{
    return run(
        QStringLiteral("adb"),
        {QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("start"), QStringLiteral("-n"), ActivityName},
        mTimeouts.finishMs, nullptr);
}

bool Adb::GetPackageList(QStringList *packageList)
{
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("pm list packages -3")},
             mTimeouts.finishMs, &out))
        return false;
    for (const QString &line : splitLines(out, DropEmptyLines)) {
        const QString trimmed = line.trimmed();
        // Lines look like "package:<name>" and only the name after the prefix is kept; packageList
        // is appended to and not cleared.
        if (trimmed.startsWith(PackagePrefix) && packageList)
            packageList->append(trimmed.mid(PackagePrefix.size()));
    }
    return true;
}

// False on every path, also after a name was found (see adb.h): the name is
// the outcome.
bool Adb::SearchMainActivityName(QString *name)
{
    QStringList packages;
    if (!GetPackageList(&packages))
        return false;
    // The search runs only when exactly one third-party package is installed; none or several give
    // false at once.
    if (packages.size() != 1)
        return false;

    QByteArray out;
    // The package dump can be long, so it gets its own limit, activityDumpMs.
    if (!run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("dumpsys package"), packages.constFirst()},
             mTimeouts.activityDumpMs, &out))
        return false;

    const QStringList lines = splitLines(out, KeepEmptyLines);
    for (int i = 0; i < lines.size(); ++i) {
        // The line after the launcher intent holds the activity, and its second word is the
        // component, e.g. "12ab34 pkg/.Main filter" gives "pkg/.Main". A later valid entry
        // overwrites an earlier one.
        if (!lines.at(i).trimmed().contains(LauncherIntent) || i + 1 >= lines.size())
            continue;
        const QStringList words = lines.at(i + 1).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        if (!isComponentName(words.at(1))) {
            qCDebug(lcHandheld) << "handheld: launcher entry ignored, not a component name:" << words.at(1);
            continue;
        }
        if (name)
            *name = words.at(1);
    }
    return false;
}

bool Adb::DeletingFolder(QString FileName)
{
    return run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("rm"), QStringLiteral("-r"), FileName},
               mTimeouts.finishMs, nullptr);
}

bool Adb::SetTtyRadio()
{
    const QString shell = QStringLiteral("shell");
    // && stops at the first failing command, so the GPIO writes run only after stty succeeded.
    return run(QStringLiteral("adb"), {shell, TtyRadioLine}, mTimeouts.finishMs, nullptr)
           && run(QStringLiteral("adb"), {shell, RadioLineLow}, mTimeouts.finishMs, nullptr)
           && run(QStringLiteral("adb"), {shell, RadioLineHigh}, mTimeouts.finishMs, nullptr);
}

bool Adb::UpLoadBootBSL(QString path)
{
    if (!push(path, QStringLiteral("/data/")))
        return false;
    // The chmod names /data/Boot_BSL, so it takes effect only when the pushed file is named
    // Boot_BSL.
    return run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("chmod 777 /data/Boot_BSL")},
               mTimeouts.finishMs, nullptr);
}

bool Adb::UpLoadFwRadio(QString path)
{
    return push(path, QStringLiteral("/data/RFM_Palmare.txt"));
}

bool Adb::GetFileRadioVersion(QString *fileName, QString *version)
{
    if (!fileName)
        return false;
    // Takes the first "V" followed by two dot-separated digit runs in the name, e.g.
    // "radio_V1.12.txt" gives "1.12".
    static const QRegularExpression fileVersion(QStringLiteral("V(\\d+\\.\\d+)"));
    const QRegularExpressionMatch match = fileVersion.match(*fileName);
    if (!match.hasMatch())
        return false;
    if (version)
        *version = match.captured(1);
    return true;
}

bool Adb::GetRadioVersion(QString *version)
{
    QTimer replyLimit;
    replyLimit.setSingleShot(true);
    // Ends Wait with 2 when the reply time runs out.
    connect(&replyLimit, &QTimer::timeout, this, [this]() {
        // The reader may have answered in the same pass of the event loop;
        // its answer (and code) stands.
        if (mReaderConnection)
            Wait.exit(2);
    });

    // Connected before the reader starts, so no early output is missed.
    mReaderConnection = connect(&adb, &QProcess::readyReadStandardOutput, this, &Adb::handleReadyRead);

    adb.start(ToolProgram(QStringLiteral("adb")), {QStringLiteral("shell"), QStringLiteral("cat /dev/ttyS4")},
              QIODevice::ReadWrite);
    if (!adb.waitForStarted(mTimeouts.startMs)) {
        disconnect(mReaderConnection);
        return false;
    }

    // The query goes out only after a delay, once the reader is already reading the serial line.
    mQueryTimer.start(mTimeouts.radioQueryDelayMs);
    replyLimit.start(mTimeouts.radioReplyMs);
    // Wait returns 0 when a reply matched, 1 when the first reply did not match, and 2 when no
    // reply came in time.
    const int code = Wait.exec();
    mQueryTimer.stop();
    disconnect(mReaderConnection);

    if (code == 0) {
        // The version comes from RadioModuleVersion, which handleReadyRead set just before it
        // ended Wait with 0.
        if (version)
            *version = RadioModuleVersion;
        return true;
    }
    // After code 2 the reader is still running and is stopped here; after code 1, handleReadyRead
    // has already ended it.
    if (adb.state() != QProcess::NotRunning) {
        adb.kill();
        adb.waitForFinished(mTimeouts.finishMs);
    }
    adb.readAllStandardOutput();
    return false;
}

void Adb::sendCommand()
{
    // The reader keeps the shared process object; the query runs on its own.
    QProcess *query = new QProcess(this);
    query->start(ToolProgram(QStringLiteral("adb")),
                 {QStringLiteral("shell"), QStringLiteral("echo '%ZR510\r\n' > /dev/ttyS4")}, QIODevice::ReadWrite);
    // waitForFinished is tried only when the process started; a query that overruns is killed
    // before the delete, so QProcess is not destroyed while its child runs.
    if (query->waitForStarted(mTimeouts.startMs) && !query->waitForFinished(mTimeouts.finishMs)) {
        query->kill();
        query->waitForFinished(mTimeouts.finishMs);
    }
    delete query;
}

void Adb::handleReadyRead()
{
    // Only the first piece of output decides; killing the reader below may
    // deliver more, which must not come back here.
    disconnect(mReaderConnection);

    const QString reply = QString::fromUtf8(adb.readAllStandardOutput());
    // Two two-digit fields become "VER.REL": a reply with VER:01 and REL:07 gives "01.07". The ^
    // anchor means the reply must start with the prefix.
    static const QRegularExpression versionReply(QStringLiteral("^%ZR520,ZR-ORBITS,VER:(\\d{2}),REL:(\\d{2})"));
    const QRegularExpressionMatch match = versionReply.match(reply);
    if (match.hasMatch())
        RadioModuleVersion = match.captured(1) + QLatin1Char('.') + match.captured(2);

    // The reader is stopped after its first reply so the shared process is free for the next
    // command.
    adb.kill();
    adb.waitForFinished(mTimeouts.finishMs);
    adb.readAllStandardOutput();
    Wait.exit(match.hasMatch() ? 0 : 1);
}

int Adb::UpDateRadioModule()
{
    // Reset for each attempt, because the timer lambda and onUpgradeFinished both read it to find
    // out whether the other one already decided.
    mFlashEnded = false;
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this, &timedOut]() {
        // A result reported in the same pass of the event loop stands.
        if (mFlashEnded)
            return;
        mFlashEnded = true;
        timedOut = true;
        Wait.exit(1);
    });

    mUpDateRadioModule = new ::UpDateRadioModule(this);
    connect(mUpDateRadioModule, &::UpDateRadioModule::newPacket, this, &Adb::onNewPacketReceived);
    connect(mUpDateRadioModule, &::UpDateRadioModule::upgradeFinished, this, &Adb::onUpgradeFinished);
    limit.start(mTimeouts.radioFlashMs);
    // Wait returns 0 on a reported success, and 1 on a reported failure or when the time limit ran
    // out.
    const int code = Wait.exec();
    limit.stop();

    if (timedOut) {
        qCDebug(lcHandheld) << "handheld: radio flashing did not end within" << mTimeouts.radioFlashMs
                            << "ms; stopping it";
        // Ends the local bridge client; the program on the handheld is
        // stopped through the shell, so that a retry does not meet it.
        delete mUpDateRadioModule;
        mUpDateRadioModule = nullptr;
        // The result of the stop command is not checked; the call returns the Wait code either
        // way.
        run(QStringLiteral("adb"), {QStringLiteral("shell"), StopFlasherLine}, mTimeouts.finishMs, nullptr);
    }
    return code;
}

void Adb::onNewPacketReceived(int count)
{
    // Scales the packet count to a share of RadioImagePackets: 115 packets give 115 / 231 = 0.498,
    // so 49 after truncation, and 231 packets give 100.
    const int percentage = static_cast<int>(static_cast<double>(static_cast<float>(count) / RadioImagePackets) * 100.0);
    emit UpDatePercentage(percentage);
    qCDebug(lcHandheld) << "Il valore è:" << count;
}

void Adb::onUpgradeFinished(bool success)
{
    // Past the time limit the attempt has already failed.
    if (mFlashEnded)
        return;
    mFlashEnded = true;
    if (success) {
        Wait.exit(0);
        return;
    }
    qCDebug(lcHandheld) << "Finish con errore";
    Wait.exit(1);
}
