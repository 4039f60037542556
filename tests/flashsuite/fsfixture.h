// Shared helpers of the flash library tests: virtual devices in a temporary folder,
// direct access to their files, and standard tools run under a time limit.
#ifndef FSFIXTURE_H
#define FSFIXTURE_H

#include "FlashSuite_API.h"
#include "dfudevicemodel.h"
#include "vdevpresets.h"
#include "virtualdevicefile.h"
#include "virtualdevices.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

namespace fs {

inline std::wstring wide(const QString &s)
{
    return s.toStdWString();
}

// Points the library at a folder of virtual devices.
inline void useVirtualDevices(const QString &dir)
{
    QVERIFY(VirtualDevices::select(dir));
}

inline QString devicePath(const QString &dir, const QString &name)
{
    return dir + "/" + name + VirtualDeviceFile::SUFFIX;
}

inline bool createDevice(const QString &dir, const QString &name, vdev::Options options)
{
    VirtualDeviceState st;
    std::vector<uint8_t> flash;
    std::string error;
    if (!vdev::makeDevice(options, &st, &flash, &error)
        || !VirtualDeviceFile::create(devicePath(dir, name).toStdString(), st, flash, true, &error)) {
        qWarning("createDevice: %s", error.c_str());
        return false;
    }
    return true;
}

inline bool createDevice(const QString &dir, const QString &name, const char *preset)
{
    vdev::Options o;
    o.preset = preset;
    return createDevice(dir, name, o);
}

inline VirtualDeviceState deviceState(const QString &path)
{
    VirtualDeviceState st;
    DfuDeviceModel(path.toStdString()).readState(&st);
    return st;
}

// Changes settings of a device file the way kvr-vdev set does.
inline bool changeDevice(const QString &path, const std::function<void(VirtualDeviceState &)> &change)
{
    return VirtualDeviceFile::editState(path.toStdString(), change, nullptr);
}

inline QByteArray flashBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    f.seek(VirtualDeviceFile::HEADER_SIZE);
    return f.readAll();
}

inline QByteArray flashAt(const QString &path, uint32_t address, int length)
{
    return flashBytes(path).mid(int(address - 0x08000000), length);
}

// Puts bytes straight into a device's flash, as an earlier write would have left them.
inline bool setFlashAt(const QString &path, uint32_t address, const QByteArray &bytes)
{
    return VirtualDeviceFile::withLocked(
        path.toStdString(),
        [&](VirtualDeviceFile &f) {
            return f.writeFlash(address - 0x08000000, reinterpret_cast<const uint8_t *>(bytes.constData()),
                                size_t(bytes.size()));
        },
        nullptr);
}

// Runs a program to its end (30 s at most); true when it exits with status 0.
inline bool run(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return false;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QString tool(const char *name)
{
    return QCoreApplication::applicationDirPath() + "/" + name;
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists the devices and attaches to the first one.
inline bool attachFirst()
{
    dfuDeviceInfo *list = nullptr;
    return getDfuDeviceList(&list, 0xDF11, 0x0483) > 0 && connectDfuBootloader(list[0].usbIndex) == 0;
}

inline QByteArray pseudoRandom(int size, uint32_t seed)
{
    QByteArray b(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x >> 7);
    }
    return b;
}

} // namespace fs

#endif
