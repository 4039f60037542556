// The virtual DFU devices of a test: a folder of device files that the flash library is
// pointed at, devices made and changed through kvr-vdev, images made by kvr-vimage, and
// the stored flash read straight from a device file.
#ifndef VIRTUALDEVICES_H
#define VIRTUALDEVICES_H

#include "FlashSuite_API.h"
#include "virtualdevicefile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class VirtualDevices
{
public:
    static constexpr quint32 FlashBase = 0x08000000;

    // Points the flash library at a folder of virtual devices, for the rest of the test
    // program or until the next call (the library reads its settings only once).
    static bool select(const QString &folder)
    {
        return selectTransportForTests("virtual", QFile::encodeName(folder).constData()) == 0;
    }

    // A private folder of its own, made the working directory, so no handheld bridge is
    // found there unless a test puts one in place.
    bool setUp() { return root.isValid() && setUpIn(root.path()) && QDir::setCurrent(root.path()); }

    // devices/ and images/ in a folder the caller owns, which stays where it is.
    bool setUpIn(const QString &folder)
    {
        devices = QDir(folder).filePath(QStringLiteral("devices"));
        images = QDir(folder).filePath(QStringLiteral("images"));
        return QDir().mkpath(devices) && QDir().mkpath(images) && select(devices);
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

    // Runs kvr-vdev on this folder; its output lands in `output`, its complaints in `error`.
    bool vdev(const QStringList &arguments)
    {
        return run(QStringLiteral("kvr-vdev"), QStringList{"--dir", devices} + arguments);
    }

    // `kvr-vdev show` of a device; empty on failure.
    QString show(const QString &name)
    {
        return vdev({QStringLiteral("show"), name}) ? QString::fromUtf8(output) : QString();
    }

    // Writes an image for a preset into images/; returns its path, empty on failure.
    QString vimage(const QString &preset, const QString &name, const QStringList &options)
    {
        const QString path = QDir(images).filePath(name);
        return run(QStringLiteral("kvr-vimage"), QStringList{preset, path} + options) ? path : QString();
    }

    // The file of a plugged-in device.
    QString devicePath(const QString &name) const
    {
        return devices + QLatin1Char('/') + name + QLatin1String(VirtualDeviceFile::SUFFIX);
    }

    // The stored flash of a plugged-in device, all of it or `length` bytes at `address`
    // (fewer past its end); empty when the file cannot be read.
    QByteArray flash(const QString &name) const { return flashAt(name, FlashBase, -1); }
    QByteArray flashAt(const QString &name, quint32 address, int length) const
    {
        QFile f(devicePath(name));
        if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(VirtualDeviceFile::HEADER_SIZE) + (address - FlashBase)))
            return QByteArray();
        return length < 0 ? f.readAll() : f.read(length);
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
        process.start(QDir(QCoreApplication::applicationDirPath()).filePath(tool), arguments);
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
};

#endif // VIRTUALDEVICES_H
