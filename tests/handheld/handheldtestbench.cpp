/*
 * Sets up a throwaway working folder for the bridge tests and runs handheld-emulator inside it.
 * The constructor creates the adb, home, tmp and fw subfolders and links the real adb and aapt
 * into adb/. It also points HOME and TMPDIR inside the folder, aims the adb client at a dead port
 * and makes the folder current; the destructor stops the emulator and restores the previous
 * directory. startHandheld launches the emulator, learns its port from the first output line and
 * aims ADB_SERVER_SOCKET at it, and stopHandheld aims it back at the dead port. The emulator's
 * events go to handheld.log, which handheldLog and countLog read back.
 */
#include "handheldtestbench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The adb path is returned without checking that it exists; for aapt, the first of two paths found
// on disk wins, and an empty string means neither was found.
QString realTool(const QString &tool)
{
    if (tool == QLatin1String("adb"))
        return QStringLiteral("/usr/lib/android-sdk/platform-tools/adb");
    for (const char *p : {"/usr/lib/android-sdk/build-tools/debian/aapt", "/usr/bin/aapt"})
        if (QFileInfo::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    return QString();
}

} // namespace

HandheldTestBench::HandheldTestBench()
    : previousDir(QDir::currentPath())
{
    // With no temporary folder, the bench stays not ready and neither the environment nor the
    // current directory is touched.
    if (!dir.isValid())
        return;
    QDir root(dir.path());
    // The chain stops at the first failing step, leaving ready false.
    ready = root.mkpath(QStringLiteral("adb")) && root.mkpath(QStringLiteral("home"))
            && root.mkpath(QStringLiteral("tmp")) && root.mkpath(QStringLiteral("fw"))
            && installTool(QStringLiteral("adb")) && installTool(QStringLiteral("aapt"));
    qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toLocal8Bit());
    // A port nobody listens on until the emulator runs: the client must never
    // reach (or start) a real server.
    qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:1");
    // The folder becomes current only when every step succeeded, so relative paths such as
    // fw/x.apk in the tests resolve inside it.
    ready = ready && QDir::setCurrent(dir.path());
}

HandheldTestBench::~HandheldTestBench()
{
    stopHandheld();
    // The directory is restored here, before the QTemporaryDir member is destroyed and removes the
    // folder.
    QDir::setCurrent(previousDir);
}

QString HandheldTestBench::path(const QString &relative) const
{
    return relative.isEmpty() ? dir.path() : dir.filePath(relative);
}

QString HandheldTestBench::fixture(const QString &name)
{
    return QStringLiteral(KVR_SOURCE_DIR "/tests/handheld/fixtures/") + name;
}

void HandheldTestBench::removeTool(const QString &tool)
{
    QFile::remove(path(QStringLiteral("adb/") + tool));
}

bool HandheldTestBench::installTool(const QString &tool)
{
    const QString source = realTool(tool);
    const QString target = path(QStringLiteral("adb/") + tool);
    QFile::remove(target);
    return !source.isEmpty() && QFile::link(source, target);
}

bool HandheldTestBench::startHandheld(const QStringList &scenario, QString *error)
{
    stopHandheld();
    QFile::remove(path(QStringLiteral("handheld.log")));
    QStringList args{QStringLiteral("--port"),     QStringLiteral("0"),
                     QStringLiteral("--log"),      path(QStringLiteral("handheld.log")),
                     QStringLiteral("--aapt"),     realTool(QStringLiteral("aapt")),
                     QStringLiteral("--lifetime"), QStringLiteral("240")};
    args += scenario;
    emulator.setProcessChannelMode(QProcess::SeparateChannels);
    emulator.start(QStringLiteral(KVR_BINARY_DIR "/bin/handheld-emulator"), args);
    if (!emulator.waitForStarted(10000)) {
        *error = QStringLiteral("emulator did not start: ") + emulator.errorString();
        return false;
    }
    QByteArray line;
    while (!line.contains('\n')) {
        if (!emulator.waitForReadyRead(10000)) {
            *error = QStringLiteral("emulator printed no port: ") + QString::fromUtf8(emulator.readAllStandardError());
            stopHandheld();
            return false;
        }
        line += emulator.readAllStandardOutput();
    }
    const QByteArray prefix = "listening tcp:127.0.0.1:";
    if (!line.startsWith(prefix)) {
        *error = QStringLiteral("unexpected emulator output: ") + QString::fromUtf8(line);
        stopHandheld();
        return false;
    }
    const QByteArray port = line.mid(prefix.size()).trimmed();
    qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:" + port);
    return true;
}

void HandheldTestBench::stopHandheld()
{
    if (emulator.state() == QProcess::NotRunning)
        return;
    emulator.terminate();
    if (!emulator.waitForFinished(5000)) {
        emulator.kill();
        emulator.waitForFinished(5000);
    }
    qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:1");
}

QStringList HandheldTestBench::handheldLog() const
{
    QFile f(path(QStringLiteral("handheld.log")));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int HandheldTestBench::countLog(const QString &prefix) const
{
    int n = 0;
    for (const QString &line : handheldLog())
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}
