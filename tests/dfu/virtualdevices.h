#ifndef VIRTUALDEVICES_H
#define VIRTUALDEVICES_H

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "FlashSuite_API.h"

// A private test folder with a folder of virtual DFU devices, made and changed
// through kvr-vdev, and images made by kvr-vimage. The test's working
// directory moves into the private folder, so no handheld bridge is found
// there unless a test puts one in place.
class VirtualDevices
{
public:
    bool setUp()
    {
        if (!root.isValid())
            return false;
        devices = root.filePath(QStringLiteral("devices"));
        images = root.filePath(QStringLiteral("images"));
        if (!QDir().mkpath(devices) || !QDir().mkpath(images))
            return false;
        toolDir = QCoreApplication::applicationDirPath();
        qputenv("KVR_FLASH_TRANSPORT", "virtual");
        qputenv("KVR_VIRTUAL_DEVICE_DIR", QFile::encodeName(devices));
        return QDir::setCurrent(root.path());
    }

    // Removes every device, plugged in or not. The flash library first lets go of the device
    // it is still attached to (after a failed write, or a connect without an update), as its
    // next scan would: on Windows an open file keeps its name, and so its folder, until closed.
    bool clear()
    {
        deleteInterfaceList();
        QDir dir(devices);
        return dir.removeRecursively() && QDir().mkpath(devices);
    }

    bool vdev(const QStringList &arguments)
    {
        return run(QStringLiteral("kvr-vdev"), QStringList{"--dir", devices} + arguments);
    }

    // Writes an image for a preset; returns its path, empty on failure.
    QString vimage(const QString &preset, const QString &name, const QStringList &options)
    {
        const QString path = QDir(images).filePath(name);
        return run(QStringLiteral("kvr-vimage"), QStringList{preset, path} + options) ? path : QString();
    }

    QByteArray output;
    QString error;
    QString devices;
    QString images;
    QTemporaryDir root;

private:
    bool run(const QString &tool, const QStringList &arguments)
    {
        QProcess process;
        process.start(QDir(toolDir).filePath(tool), arguments);
        if (!process.waitForStarted(30000)) {
            error = tool + QStringLiteral(" did not start: ") + process.errorString();
            return false;
        }
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
            error = tool + QStringLiteral(" did not finish");
            return false;
        }
        output = process.readAllStandardOutput();
        error = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString toolDir;
};

#endif // VIRTUALDEVICES_H
