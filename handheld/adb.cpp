#include "adb.h"

#include <QSet>

#include "updateradiomodule.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// Time limits of every child run, in milliseconds.
constexpr int StartLimitMs = 30000;
constexpr int FinishLimitMs = 30000;
constexpr int ActivityDumpFinishLimitMs = 10000;
constexpr int RadioReplyLimitMs = 10000;
constexpr int RadioQueryDelayMs = 2000;

// Packets written by the flashing program for a complete radio image.
constexpr float RadioImagePackets = 231.0f;
// Allowances of one flashing run: bringing the module into its boot mode,
// then each packet (64 bytes and the module's answer at 57600 baud take
// some 20 ms; a second leaves a wide margin for a slow handheld).
constexpr int RadioFlashStartAllowanceMs = 60000;
constexpr int RadioFlashPacketAllowanceMs = 1000;

const QString StopFlasherLine = QStringLiteral("/busybox killall Boot_BSL");

const QString HandheldSerial = QStringLiteral("9640515612EDDCDD");
const QString ApplicationPackage = QStringLiteral("com.zrorbits.solvak.ad");
const QString PackagePrefix = QStringLiteral("package:");
const QString SuccessAnswer = QStringLiteral("Success");
const QString LauncherIntent = QStringLiteral("android.intent.action.MAIN:");

const QString TtyRadioLine =
    QStringLiteral("/busybox stty -F /dev/ttyS4 57600 -parenb -parodd cs8 -cstopb -parenb -icrnl -ixon -opost "
                   "-isig -icanon -iexten -echo");
const QString RadioLineLow = QStringLiteral("sh -c 'echo 0 > /sys/class/gpio/gpio67/value'");
const QString RadioLineHigh = QStringLiteral("sh -c 'echo 1 > /sys/class/gpio/gpio67/value'");

// A component name as "am start -n" takes it: package, one slash, class.
// Anything else read from the handheld is not handed back to its shell.
bool isComponentName(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_.$]+/[A-Za-z0-9_.$]+$"));
    return shape.match(text).hasMatch();
}

} // namespace

Adb *Adb::instance = nullptr;
const int Adb::DefaultRadioFlashLimitMs =
    RadioFlashStartAllowanceMs + int(RadioImagePackets) * RadioFlashPacketAllowanceMs;

Adb::Adb(QObject *parent)
    : QObject(parent)
{
    queryTimer.setSingleShot(true);
    connect(&queryTimer, SIGNAL(timeout()), this, SLOT(sendCommand()));
}

Adb::~Adb()
{
    queryTimer.stop();
    if (adb.state() != QProcess::NotRunning) {
        adb.kill();
        adb.waitForFinished(FinishLimitMs);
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

bool Adb::run(const QString &tool, const QStringList &arguments, int finishMs, QByteArray *output)
{
    lastErrors.clear();
    // The polling runs the bridge twice a second: a tool that cannot start is logged when it
    // stops starting and when it starts again, not at every attempt.
    static QSet<QString> notStarting;
    adb.start(ToolProgram(tool), arguments, QIODevice::ReadWrite);
    if (!adb.waitForStarted(StartLimitMs)) {
        if (!notStarting.contains(tool)) {
            notStarting.insert(tool);
            qDebug() << "handheld:" << tool << "did not start:" << adb.errorString();
        }
        return false;
    }
    if (notStarting.remove(tool))
        qDebug() << "handheld:" << tool << "starts again";
    if (!adb.waitForFinished(finishMs)) {
        // The shared process object must be free for the next command.
        qDebug() << "handheld:" << tool << arguments.value(0) << "did not finish in time";
        adb.kill();
        adb.waitForFinished(FinishLimitMs);
        adb.readAllStandardOutput();
        adb.readAllStandardError();
        return false;
    }
    const QByteArray out = adb.readAllStandardOutput();
    lastErrors = adb.readAllStandardError();
    if (output)
        *output = out;
    return true;
}

bool Adb::push(const QString &local, const QString &remote)
{
    if (!run(QStringLiteral("adb"), {QStringLiteral("push"), local, remote}, FinishLimitMs, nullptr))
        return false;
    // The client reports a file it cannot read, or one the handheld does not
    // take, on its error output and with a non-zero exit status.
    if (adb.exitStatus() != QProcess::NormalExit || adb.exitCode() != 0 || lastErrors.contains("error")) {
        qDebug() << "handheld: push of" << local << "to" << remote << "failed:" << lastErrors.trimmed();
        return false;
    }
    return true;
}

QStringList Adb::splitLines(const QByteArray &output, LinesMode mode)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'),
                                           mode == KeepEmptyLines ? Qt::KeepEmptyParts : Qt::SkipEmptyParts);
}

bool Adb::IsConnected()
{
    QMutexLocker locker(&adbMutex);
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("devices")}, FinishLimitMs, &out))
        return false;
    const QStringList lines = splitLines(out, DropEmptyLines);
    return lines.size() > 1 && lines.at(1).contains(HandheldSerial);
}

bool Adb::GetAppVersion(QString *version)
{
    QMutexLocker locker(&adbMutex);
    QByteArray out;
    if (!run(QStringLiteral("adb"),
             {QStringLiteral("shell"), QStringLiteral("dumpsys"), QStringLiteral("package"), ApplicationPackage},
             FinishLimitMs, &out))
        return false;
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
    if (!run(QStringLiteral("aapt"), {QStringLiteral("dump"), QStringLiteral("badging"), fileName}, FinishLimitMs,
             &out))
        return -1;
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
               {QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("force-stop"), AppName}, FinishLimitMs,
               nullptr);
}

bool Adb::UnInstallApp(QString AppName)
{
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("uninstall"), AppName}, FinishLimitMs, &out))
        return false;
    return QString::fromUtf8(out).trimmed() == SuccessAnswer;
}

bool Adb::InstallApp(QString AppName)
{
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("install"), AppName}, FinishLimitMs, &out))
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
        FinishLimitMs, nullptr);
}

bool Adb::GetPackageList(QStringList *packageList)
{
    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("pm list packages -3")}, FinishLimitMs,
             &out))
        return false;
    for (const QString &line : splitLines(out, DropEmptyLines)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(PackagePrefix) && packageList)
            packageList->append(trimmed.mid(PackagePrefix.size()));
    }
    return true;
}

bool Adb::SearchMainActivityName(QString *name)
{
    QStringList packages;
    if (!GetPackageList(&packages))
        return false;
    if (packages.size() != 1)
        return false;

    QByteArray out;
    if (!run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("dumpsys package"), packages.constFirst()},
             ActivityDumpFinishLimitMs, &out))
        return false;

    const QStringList lines = splitLines(out, KeepEmptyLines);
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).trimmed().contains(LauncherIntent) || i + 1 >= lines.size())
            continue;
        const QStringList words = lines.at(i + 1).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        if (!isComponentName(words.at(1))) {
            qDebug() << "handheld: launcher entry ignored, not a component name:" << words.at(1);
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
               FinishLimitMs, nullptr);
}

bool Adb::SetTtyRadio()
{
    const QString shell = QStringLiteral("shell");
    return run(QStringLiteral("adb"), {shell, TtyRadioLine}, FinishLimitMs, nullptr)
           && run(QStringLiteral("adb"), {shell, RadioLineLow}, FinishLimitMs, nullptr)
           && run(QStringLiteral("adb"), {shell, RadioLineHigh}, FinishLimitMs, nullptr);
}

bool Adb::UpLoadBootBSL(QString path)
{
    if (!push(path, QStringLiteral("/data/")))
        return false;
    return run(QStringLiteral("adb"), {QStringLiteral("shell"), QStringLiteral("chmod 777 /data/Boot_BSL")},
               FinishLimitMs, nullptr);
}

bool Adb::UpLoadFwRadio(QString path)
{
    return push(path, QStringLiteral("/data/RFM_Palmare.txt"));
}

bool Adb::GetFileRadioVersion(QString *fileName, QString *version)
{
    if (!fileName)
        return false;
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
    connect(&replyLimit, &QTimer::timeout, this, [this]() {
        // The reader may have answered in the same pass of the event loop;
        // its answer (and code) stands.
        if (readerConnection)
            Wait.exit(2);
    });

    readerConnection = connect(&adb, SIGNAL(readyReadStandardOutput()), this, SLOT(handleReadyRead()));

    adb.start(ToolProgram(QStringLiteral("adb")), {QStringLiteral("shell"), QStringLiteral("cat /dev/ttyS4")},
              QIODevice::ReadWrite);
    if (!adb.waitForStarted(StartLimitMs)) {
        disconnect(readerConnection);
        return false;
    }

    queryTimer.start(RadioQueryDelayMs);
    replyLimit.start(RadioReplyLimitMs);
    const int code = Wait.exec();
    queryTimer.stop();
    disconnect(readerConnection);

    if (code == 0) {
        if (version)
            *version = RadioModuleVersion;
        return true;
    }
    if (adb.state() != QProcess::NotRunning) {
        adb.kill();
        adb.waitForFinished(FinishLimitMs);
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
    if (query->waitForStarted(StartLimitMs) && !query->waitForFinished(FinishLimitMs)) {
        query->kill();
        query->waitForFinished(FinishLimitMs);
    }
    delete query;
}

void Adb::handleReadyRead()
{
    // Only the first piece of output decides; killing the reader below may
    // deliver more, which must not come back here.
    disconnect(readerConnection);

    const QString reply = QString::fromUtf8(adb.readAllStandardOutput());
    static const QRegularExpression versionReply(QStringLiteral("^%ZR520,ZR-ORBITS,VER:(\\d{2}),REL:(\\d{2})"));
    const QRegularExpressionMatch match = versionReply.match(reply);
    if (match.hasMatch())
        RadioModuleVersion = match.captured(1) + QLatin1Char('.') + match.captured(2);

    adb.kill();
    adb.waitForFinished(FinishLimitMs);
    adb.readAllStandardOutput();
    Wait.exit(match.hasMatch() ? 0 : 1);
}

int Adb::UpDateRadioModule()
{
    flashEnded = false;
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this, &timedOut]() {
        // A result reported in the same pass of the event loop stands.
        if (flashEnded)
            return;
        flashEnded = true;
        timedOut = true;
        Wait.exit(1);
    });

    mUpDateRadioModule = new ::UpDateRadioModule(this);
    connect(mUpDateRadioModule, SIGNAL(newPacket(int)), this, SLOT(onNewPacketReceived(int)));
    connect(mUpDateRadioModule, SIGNAL(upgradeFinished(bool)), this, SLOT(onUpgradeFinished(bool)));
    limit.start(radioFlashLimitMs);
    const int code = Wait.exec();
    limit.stop();

    if (timedOut) {
        qDebug() << "handheld: radio flashing did not end within" << radioFlashLimitMs << "ms; stopping it";
        // Ends the local bridge client; the program on the handheld is
        // stopped through the shell, so that a retry does not meet it.
        delete mUpDateRadioModule;
        mUpDateRadioModule = nullptr;
        run(QStringLiteral("adb"), {QStringLiteral("shell"), StopFlasherLine}, FinishLimitMs, nullptr);
    }
    return code;
}

void Adb::onNewPacketReceived(int count)
{
    const int percentage = static_cast<int>(static_cast<double>(static_cast<float>(count) / RadioImagePackets) * 100.0);
    emit UpDatePercentage(percentage);
    qDebug() << "Il valore è:" << count;
}

void Adb::onUpgradeFinished(bool success)
{
    // Past the time limit the attempt has already failed.
    if (flashEnded)
        return;
    flashEnded = true;
    if (success) {
        Wait.exit(0);
        return;
    }
    qDebug() << "Finish con errore";
    Wait.exit(1);
}
