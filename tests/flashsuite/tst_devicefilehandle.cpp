// DeviceFileHandle: what the virtual devices need of a shared file, on every platform -
// claims and the exchange lock between handles, reading under another handle's locks,
// moving the file away while it is open, replacing files, the creation stamp.
#include "devicefilehandle.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

class TstDeviceFileHandle : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readWriteAndTruncate();
    void claimsAreExclusiveAndKeepTheBytesReadable();
    void exchangeLockWaitsForTheHolder();
    void movedWhileOpen();
    void replaceFileReplaces();
    void creationStamp();

private:
    // Builds a path inside the current test's temporary folder; init gives every test a fresh
    // folder, so fixed names such as "a.vdev" never meet files from another test.
    std::string path(const char *name) const { return QDir(mDir->path()).filePath(name).toStdString(); }
    // Creates or empties the file, writes the content at offset 0 and closes it; the && chain
    // stops at the first failing step, and closing drops the handle before a test opens its own.
    bool makeFile(const std::string &p, const QByteArray &content)
    {
        DeviceFileHandle h;
        return h.open(p, DeviceFileHandle::Mode::CreateTruncate, nullptr)
               && h.writeAt(0, content.constData(), size_t(content.size())) && h.close();
    }
    // An empty result marks a failed readAt, such as one past the end, so a comparison against the
    // expected bytes fails.
    QByteArray read(const DeviceFileHandle &h, uint64_t offset, int length)
    {
        QByteArray b(length, '\0');
        return h.readAt(offset, b.data(), size_t(length)) ? b : QByteArray();
    }
    std::unique_ptr<QTemporaryDir> mDir;
};

void TstDeviceFileHandle::init()
{
    // Replacing the pointer destroys the previous test's QTemporaryDir and, with it, its folder.
    mDir = std::make_unique<QTemporaryDir>();
    QVERIFY(mDir->isValid());
}

void TstDeviceFileHandle::readWriteAndTruncate()
{
    const std::string p = path("a.vdev");
    QVERIFY(makeFile(p, "0123456789"));
    DeviceFileHandle h;
    std::string error;
    QVERIFY2(h.open(p, DeviceFileHandle::Mode::ReadWrite, &error), error.c_str());
    QVERIFY(h.writeAt(4, "ab", 2));
    // "0123456789" with "ab" written at offset 4 becomes "0123ab6789"; six bytes from offset 2 are
    // "23ab67".
    QCOMPARE(read(h, 2, 6), QByteArray("23ab67"));
    // Four bytes from offset 8 of a 10-byte file cross the end, and readAt fails instead of
    // returning a short read.
    QVERIFY(!h.readAt(8, QByteArray(4, '\0').data(), 4)); // past the end
    uint64_t size = 0;
    QVERIFY(h.size(&size));
    QCOMPARE(size, uint64_t(10));
    QVERIFY(h.close());
    QVERIFY(!h.isOpen());

    QVERIFY(makeFile(p, "xy")); // creating again empties the file
    QVERIFY(h.open(p, DeviceFileHandle::Mode::ReadWrite, nullptr));
    QVERIFY(h.size(&size));
    QCOMPARE(size, uint64_t(2));

    // A failed open leaves the handle closed, and its error text names the missing file.
    QVERIFY(!h.open(path("missing.vdev"), DeviceFileHandle::Mode::ReadWrite, &error));
    QVERIFY(error.find("missing.vdev") != std::string::npos);
    QVERIFY(!h.isOpen());
}

void TstDeviceFileHandle::claimsAreExclusiveAndKeepTheBytesReadable()
{
    const std::string p = path("a.vdev");
    QVERIFY(makeFile(p, QByteArray(4096, 'k')));
    DeviceFileHandle first, second;
    QVERIFY(first.open(p, DeviceFileHandle::Mode::ReadWrite, nullptr));
    QVERIFY(second.open(p, DeviceFileHandle::Mode::ReadWrite, nullptr));

    // Slot 0 goes to the first handle only; the second handle can still take slot 1, and slots -1
    // and 256 are refused.
    QVERIFY(first.tryClaim(0));
    QVERIFY(!second.tryClaim(0));
    QVERIFY(second.tryClaim(1));
    QVERIFY(!first.tryClaim(-1));
    QVERIFY(!first.tryClaim(256));

    // Neither the claims nor the exchange lock keep another handle from the file's bytes.
    QVERIFY(first.lock());
    QCOMPARE(read(second, 0, 4), QByteArray("kkkk"));
    QVERIFY(second.writeAt(1, "x", 1));
    first.unlock();

    QVERIFY(first.close()); // a claim ends with its handle
    QVERIFY(second.tryClaim(0));
}

void TstDeviceFileHandle::exchangeLockWaitsForTheHolder()
{
    const std::string p = path("a.vdev");
    QVERIFY(makeFile(p, "state"));
    DeviceFileHandle holder, waiter;
    QVERIFY(holder.open(p, DeviceFileHandle::Mode::ReadWrite, nullptr));
    QVERIFY(waiter.open(p, DeviceFileHandle::Mode::ReadWrite, nullptr));
    QVERIFY(holder.lock());

    // Set only by the thread and read by the test, so it is atomic.
    std::atomic<bool> acquired{false};
    std::thread t([&]() {
        if (waiter.lock()) {
            acquired = true;
            waiter.unlock();
        }
    });
    // Gives the thread 300 ms to block in lock(); had lock() not waited, acquired would already be
    // true.
    QTest::qWait(300);
    // Read before unlocking, so it tells only what happened while the holder kept the lock.
    const bool whileHeld = acquired;
    holder.unlock();
    t.join();
    QVERIFY(!whileHeld);
    QVERIFY(acquired);
}

void TstDeviceFileHandle::movedWhileOpen()
{
    const std::string p = path("a.vdev");
    const std::string away = path("b.vdev");
    QVERIFY(makeFile(p, "device"));
    DeviceFileHandle h;
    QVERIFY(h.open(p, DeviceFileHandle::Mode::ReadWrite, nullptr));
    // isSameFileAs compares the open file with whatever the name now points to, not just the name.
    QVERIFY(h.isSameFileAs(p));

    std::string error;
    // Moving the file while the handle is open is how a device is unplugged; the handle follows
    // the file to its new name and still reads it.
    QVERIFY2(DeviceFileHandle::replaceFile(p, away, &error), error.c_str()); // unplugged while open
    QVERIFY(!h.isSameFileAs(p));
    QVERIFY(h.isSameFileAs(away));
    QCOMPARE(read(h, 0, 6), QByteArray("device"));

    // A new file under the old name is a different file, so the handle does not match it.
    QVERIFY(makeFile(p, "other")); // another device under the old name
    QVERIFY(!h.isSameFileAs(p));
}

void TstDeviceFileHandle::replaceFileReplaces()
{
    const std::string from = path("new.tmp");
    const std::string to = path("a.vdev");
    QVERIFY(makeFile(to, "old"));
    QVERIFY(makeFile(from, "new"));
    std::string error;
    QVERIFY2(DeviceFileHandle::replaceFile(from, to, &error), error.c_str());
    QVERIFY(!QFile::exists(QString::fromStdString(from)));
    DeviceFileHandle h;
    QVERIFY(h.open(to, DeviceFileHandle::Mode::ReadWrite, nullptr));
    QCOMPARE(read(h, 0, 3), QByteArray("new"));

    QVERIFY(!DeviceFileHandle::replaceFile(path("missing"), to, &error));
    QVERIFY(error.find("a.vdev") != std::string::npos);
}

void TstDeviceFileHandle::creationStamp()
{
    const std::string p = path("a.vdev");
    uint64_t first = 0, again = 0, renewed = 0;
    // Fails while no file exists under the name.
    QVERIFY(!DeviceFileHandle::creationStamp(p, &first));
    QVERIFY(makeFile(p, "1"));
    QVERIFY(DeviceFileHandle::creationStamp(p, &first));
    // CreateTruncate reuses the existing file, so its creation stamp must not change.
    QVERIFY(makeFile(p, "2")); // rewritten in place: the same file
    QVERIFY(DeviceFileHandle::creationStamp(p, &again));
    QCOMPARE(again, first);

    // Created anew: a fresh temporary file put in its place, as kvr-vdev does.
    QTest::qWait(20);
    QVERIFY(makeFile(path("a.tmp"), "3"));
    QVERIFY(DeviceFileHandle::replaceFile(path("a.tmp"), p, nullptr));
    QVERIFY(DeviceFileHandle::creationStamp(p, &renewed));
    QVERIFY(renewed != first);
}

QTEST_GUILESS_MAIN(TstDeviceFileHandle)
#include "tst_devicefilehandle.moc"
