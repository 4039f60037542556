#ifndef APPBENCH_H
#define APPBENCH_H

// Working bench of the main window's end-to-end tests: a private working
// folder (fw/, the virtual DFU devices the flash library is pointed at, a
// stand-in maintenance tool that reports no update and, for the handheld,
// Debian's adb and aapt as ./adb/adb and ./adb/aapt talking to the emulated
// handheld), the local S3 repository, and an answerer for the message boxes
// the program opens.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "messageboxanswerer.h"
#include "virtualdevices.h"

namespace appbench {

inline QString binDir()
{
    return QStringLiteral(KVR_BINARY_DIR "/bin");
}

// Runs a program under a time limit; the output lands in *out.
inline bool runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr,
                       QString *error = nullptr, int limitMs = 180000,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(30000)) {
        if (error)
            *error = program + QStringLiteral(" did not start: ") + p.errorString();
        return false;
    }
    if (!p.waitForFinished(limitMs)) {
        p.kill();
        p.waitForFinished(5000);
        if (error)
            *error = program + QStringLiteral(" did not finish in time");
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (error)
        *error = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline bool writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    return !executable || f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The working folder of one test: it becomes the current directory while the
// bench lives.
class Bench
{
public:
    explicit Bench(bool withBridgeTools)
        : previousDir(QDir::currentPath())
    {
        if (!dir.isValid())
            return;
        QDir root(dir.path());
        ready = root.mkpath(QStringLiteral("fw")) && virtualDevices.setUpIn(dir.path())
                && root.mkpath(QStringLiteral("home")) && root.mkpath(QStringLiteral("tmp"));
        devices = virtualDevices.devices;
        images = virtualDevices.images;
        // The start-up update check finds this tool in the working folder.
        ready = ready
                && writeFile(root.filePath(QStringLiteral("maintenancetool")),
                             "#!/bin/sh\n[ \"$1\" = --checkupdates ] && echo '<updates/>'\nexit 0\n", true);
        if (withBridgeTools) {
            ready = ready && root.mkpath(QStringLiteral("adb"))
                    && QFile::link(QStringLiteral("/usr/lib/android-sdk/platform-tools/adb"),
                                   root.filePath(QStringLiteral("adb/adb")))
                    && QFile::link(aapt(), root.filePath(QStringLiteral("adb/aapt")));
        }
        qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
        qputenv("TMPDIR", QFile::encodeName(root.filePath(QStringLiteral("tmp"))));
        // Each test starts without fetched images kept from another one.
        qputenv("KVR_IMAGE_CACHE_DIR", QFile::encodeName(root.filePath(QStringLiteral("image-cache"))));
        // Nobody listens here until an emulated handheld runs: the client
        // never reaches (or starts) a real server.
        qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:1");
        ready = ready && QDir::setCurrent(dir.path());
    }

    ~Bench()
    {
        stopHandheld();
        QDir::setCurrent(previousDir);
    }

    static QString aapt()
    {
        for (const char *p : {"/usr/lib/android-sdk/build-tools/debian/aapt", "/usr/bin/aapt"})
            if (QFileInfo::exists(QString::fromLatin1(p)))
                return QString::fromLatin1(p);
        return QString();
    }

    QString path(const QString &relative) const { return dir.filePath(relative); }

    bool vdev(const QStringList &args)
    {
        const bool ok = virtualDevices.vdev(args);
        output = virtualDevices.output;
        error = virtualDevices.error;
        return ok;
    }

    // `kvr-vdev show` of a device.
    QString show(const QString &name)
    {
        return vdev({QStringLiteral("show"), name}) ? QString::fromUtf8(output) : QString();
    }

    bool startHandheld(const QStringList &scenario)
    {
        stopHandheld();
        QFile::remove(path(QStringLiteral("handheld.log")));
        const QStringList args = QStringList{"--port", "0",    "--log",      path(QStringLiteral("handheld.log")),
                                             "--aapt", aapt(), "--lifetime", "280"}
                                 + scenario;
        emulator.start(binDir() + QStringLiteral("/handheld-emulator"), args);
        if (!emulator.waitForStarted(10000)) {
            error = QStringLiteral("emulator did not start: ") + emulator.errorString();
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!emulator.waitForReadyRead(10000)) {
                error = QStringLiteral("emulator printed no port");
                stopHandheld();
                return false;
            }
            line += emulator.readAllStandardOutput();
        }
        const QByteArray prefix = "listening tcp:127.0.0.1:";
        if (!line.startsWith(prefix)) {
            error = QString::fromUtf8(line);
            stopHandheld();
            return false;
        }
        qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:" + line.mid(prefix.size()).trimmed());
        return true;
    }

    void stopHandheld()
    {
        if (emulator.state() != QProcess::NotRunning) {
            emulator.terminate();
            if (!emulator.waitForFinished(5000)) {
                emulator.kill();
                emulator.waitForFinished(5000);
            }
        }
        qputenv("ADB_SERVER_SOCKET", "tcp:127.0.0.1:1");
    }

    // What the emulated handheld recorded, one event per line.
    QStringList handheldLog() const
    {
        QFile f(dir.filePath(QStringLiteral("handheld.log")));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    int countLog(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : handheldLog())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    bool ready = false;
    QByteArray output;
    QString error;
    // The virtual DFU devices (devices/, images/ in the working folder).
    VirtualDevices virtualDevices;
    QString devices;
    QString images;

private:
    QTemporaryDir dir;
    QString previousDir;
    QProcess emulator;
};

// The local S3 repository (tools/local-repository), started once per test
// executable and stopped at its end; its client settings go into this
// process's environment.
class LocalRepository
{
public:
    bool start(const QString &fixtures)
    {
        if (!runDir.isValid())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Should the test die, the repository stops by itself.
        env.insert(QStringLiteral("KVR_LOCAL_REPOSITORY_OWNER_PID"),
                   QString::number(QCoreApplication::applicationPid()));
        env.insert(QStringLiteral("KVR_LOCAL_REPOSITORY_FIXTURES"), fixtures);
        if (!runProgram(tool(QStringLiteral("start")), {runDir.path()}, nullptr, &error, 180000, env))
            return false;
        started = true;
        QFile f(runDir.filePath(QStringLiteral("env")));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0 && line.startsWith("KVR_S3_"))
                qputenv(line.left(eq).constData(), line.mid(eq + 1));
        }
        return true;
    }

    bool load(const QStringList &args)
    {
        return runProgram(tool(QStringLiteral("load")), QStringList{runDir.path()} + args, nullptr, &error, 120000);
    }

    // Stops ("stop") or starts ("start") only the object gateway; the objects stay.
    bool gateway(const QString &command)
    {
        return runProgram(tool(QStringLiteral("gateway")), {command, runDir.path()}, nullptr, &error, 120000);
    }

    // File holding the gateway's process id while it runs.
    QString gatewayPidFile() const { return runDir.filePath(QStringLiteral("pid/client.rgw.gw.pid")); }

    bool stop()
    {
        if (!started)
            return true;
        started = false;
        return runProgram(tool(QStringLiteral("stop")), {runDir.path()}, nullptr, &error, 60000);
    }

    QString error;

private:
    static QString tool(const QString &name)
    {
        return QStringLiteral(KVR_SOURCE_DIR "/tools/local-repository/") + name;
    }

    QTemporaryDir runDir;
    bool started = false;
};

using BoxAnswerer = MessageBoxAnswerer;

} // namespace appbench

#endif // APPBENCH_H
