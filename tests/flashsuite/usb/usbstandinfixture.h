// Fixture for the tests that drive virtual DFU devices through the libusb-1.0 stand-in:
// a private device folder, device files, and dfu-util run as a child under a time limit
// with the stand-in on its library path.
#ifndef USBSTANDINFIXTURE_H
#define USBSTANDINFIXTURE_H

#include "dfudevicemodel.h"
#include "virtualdevicefile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <libusb.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace usbfixture {

inline QString standInDir()
{
    return QStringLiteral(KVR_BINARY_DIR "/lib/libusb-standin");
}

// True when this process runs on the stand-in rather than on the system's libusb-1.0.
inline bool standInLoaded()
{
    const libusb_version *v = libusb_get_version();
    return v && v->describe && std::strstr(v->describe, "stand-in");
}

inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}

struct Device {
    std::string path;

    bool state(VirtualDeviceState *st) const { return DfuDeviceModel(path).readState(st); }
    // Changes the device file's settings under the device's lock.
    bool edit(const std::function<void(VirtualDeviceState &)> &change) const
    {
        return VirtualDeviceFile::editState(path, change, nullptr);
    }
    // Flash contents straight from the device file, host-independent.
    QByteArray flash(uint32_t address, int length) const
    {
        VirtualDeviceState st;
        VirtualDeviceFile f;
        if (!state(&st) || !f.open(path, nullptr) || address < st.flashBase)
            return QByteArray();
        QByteArray out(length, '\0');
        if (!f.readFlash(address - st.flashBase, reinterpret_cast<uint8_t *>(out.data()), size_t(length)))
            return QByteArray();
        return out;
    }
    // The device restarted into its boot loader (after a leave).
    bool enterDfu() const
    {
        return edit([](VirtualDeviceState &st) {
            st.dfuMode = true;
            st.state = 2;
            st.status = 0;
            st.alt = 0;
        });
    }
    // Plugged in again after the device unplugged itself.
    bool replug() const
    {
        const QString p = QString::fromStdString(path);
        const QFileInfo fi(p);
        return QFile::rename(fi.dir().filePath(QStringLiteral("unplugged/") + fi.fileName()), p);
    }
    bool plugged() const { return QFile::exists(QString::fromStdString(path)); }
    uint64_t transfers() const { return DfuDeviceModel(path).transferCount(); }
};

// A device folder of its own, named in KVR_VIRTUAL_DEVICE_DIR of this process (read by the
// stand-in at every device listing) and of the children started through run().
class DeviceFolder
{
public:
    DeviceFolder() { qputenv("KVR_VIRTUAL_DEVICE_DIR", mDir.path().toLocal8Bit()); }
    bool isValid() const { return mDir.isValid(); }
    QString path() const { return mDir.path(); }
    QString filePath(const QString &name) const { return mDir.filePath(name); }

    // An erased 512 KiB device with 2 KiB pages at 0x08000000, unless changed by setup.
    Device add(const QString &name, const std::function<void(VirtualDeviceState &)> &setup = {},
               const QByteArray &flash = QByteArray()) const
    {
        VirtualDeviceState st;
        st.serial = "SN" + name.toStdString();
        if (setup)
            setup(st);
        std::vector<uint8_t> bytes(st.flashBytes(), 0xFF);
        std::memcpy(bytes.data(), flash.constData(), std::min<size_t>(bytes.size(), size_t(flash.size())));
        Device d{filePath(name + QStringLiteral(".vdev")).toStdString()};
        std::string error;
        if (!VirtualDeviceFile::create(d.path, st, bytes, true, &error))
            d.path.clear();
        return d;
    }

    bool writeFile(const QString &name, const QByteArray &data) const
    {
        QFile f(filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }
    QByteArray readFile(const QString &name) const
    {
        QFile f(filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir mDir;
};

struct Run {
    bool finished = false; // ended by itself within the time limit
    int exitCode = -1;
    QString output; // standard output and error together
};

#ifndef KVR_SANITIZER_RUNTIME
#define KVR_SANITIZER_RUNTIME ""
#endif

// The environment of a child that loads the stand-in from the device folder dir. In a
// sanitizer build the stand-in is instrumented, so a program that is not (dfu-util) gets the
// sanitizer's runtime preloaded, and its own leaks are not this project's to report.
inline QProcessEnvironment standInEnvironment(const QString &program, const QString &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), standInDir());
    env.insert(QStringLiteral("KVR_VIRTUAL_DEVICE_DIR"), dir);
    const QString runtime = QStringLiteral(KVR_SANITIZER_RUNTIME);
    if (!runtime.isEmpty() && !program.startsWith(QStringLiteral(KVR_BINARY_DIR "/"))) {
        env.insert(QStringLiteral("LD_PRELOAD"), runtime);
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    }
    return env;
}

// Runs a program with the stand-in as its libusb-1.0 and the folder as its device folder.
inline Run run(const QString &program, const QStringList &args, const DeviceFolder &folder, int limitMs = 60000)
{
    QProcess p;
    QProcessEnvironment env = standInEnvironment(program, folder.path());
    env.insert(QStringLiteral("KVR_FLASH_TRANSPORT"), QStringLiteral("usb"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(folder.path());
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000))
        return r;
    r.finished = p.waitForFinished(limitMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

inline QString dfuUtil()
{
    return QStandardPaths::findExecutable(QStringLiteral("dfu-util"));
}

} // namespace usbfixture

#endif
