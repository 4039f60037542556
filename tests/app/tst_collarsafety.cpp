// What an update promises the collar, seen from the window: the device written is the
// device that was checked, and a write that fails in the page holding the image's end
// leaves the collar with its old firmware, says so, and can be retried. Real main
// window, virtual DFU devices (kvr-vdev), the local S3 repository; every box answered
// and asserted.
#include <QtTest>
#include <QLabel>
#include <QPushButton>

#include "windowprobe.h"
#include "appbench.h"
#include "mainwindow.h"

using namespace appbench;

namespace {

bool noDevicePanel(QWidget &w)
{
    return !child<QPushButton>(w, "UpDateFirmware")->isEnabled() && child<QLabel>(w, "FwVersion")->text() == H19;
}

QByteArray flashOf(const Bench &bench, const QString &name)
{
    return bench.virtualDevices.flash(name);
}

// Runs an action at the first object the window takes as its child: the update's
// download worker, made when the fetch starts.
class AtFetchStart : public QObject
{
public:
    std::function<void()> action;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && action
            && !static_cast<QChildEvent *>(event)->child()->isWidgetType()) {
            auto run = std::move(action);
            action = nullptr;
            run();
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestCollarSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void swappedDeviceIsNotWritten_data();
    void swappedDeviceIsNotWritten();
    void lastPageFailureKeepsOldFirmware_data();
    void lastPageFailureKeepsOldFirmware();

private:
    bool createDevice(Bench &bench, const QString &name, const QString &preset, const QStringList &options)
    {
        return bench.vdev(QStringList{"create", preset, name} + options)
               && bench.vdev({"set", name, "busy_erase_ms=0", "busy_program_ms=0"});
    }

    QTemporaryDir fixtures;
    LocalRepository repository;
};

void TestCollarSafety::initTestCase()
{
    QVERIFY(fixtures.isValid());
    const QString folder = fixtures.filePath(QStringLiteral("KVR7000/H23KB"));
    QVERIFY(QDir().mkpath(folder));
    QString error;
    QVERIFY2(runProgram(binDir() + QStringLiteral("/kvr-vimage"),
                        {"KVR7000", folder + QStringLiteral("/image.bin"), "--version", "3.20", "--micro", "H23KB",
                         "--date", "NEW"},
                        nullptr, &error, 30000),
             qPrintable(error));
    QVERIFY2(repository.start(fixtures.path()), qPrintable(repository.error));
}

void TestCollarSafety::cleanupTestCase()
{
    QVERIFY2(repository.stop(), qPrintable(repository.error));
}

void TestCollarSafety::swappedDeviceIsNotWritten_data()
{
    QTest::addColumn<QStringList>("replacement"); // preset and kvr-vdev options
    QTest::addColumn<bool>("duringFetch");        // else while the panel shows the collar
    QTest::addColumn<QString>("serial");          // what the panel shows for the newcomer

    const QStringList kvr8{"KVR8000", "--fw-version", "1.0", "--serial", "77"};
    const QStringList otherKvr7{"KVR7000", "--micro", "H23KB", "--fw-version", "3.12", "--serial", "5151"};
    QTest::newRow("KVR8000 during the fetch") << kvr8 << true << "77";
    QTest::newRow("KVR8000 before the press") << kvr8 << false << "77";
    QTest::newRow("other KVR7000 during the fetch") << otherKvr7 << true << "5151";
    QTest::newRow("other KVR7000 before the press") << otherKvr7 << false << "5151";
}

// The collar whose panel is shown is replaced by another device that the window does
// not notice (while it fetches, or between two polls with a device always present):
// nothing is written to the newcomer, the window says why, no success box, and the
// newcomer is then recognised and shown on its own.
void TestCollarSafety::swappedDeviceIsNotWritten()
{
    QFETCH(QStringList, replacement);
    QFETCH(bool, duringFetch);
    QFETCH(QString, serial);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "dev", "KVR7000", {"--micro", "H23KB", "--fw-version", "3.12", "--serial", "4242"}),
             qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QCOMPARE(child<QLabel>(w, "SerialNumber")->text(), QStringLiteral("4242"));

    // Newcomer first, then the collar goes: the device list is never empty.
    QByteArray made;
    auto swap = [&] {
        QVERIFY(createDevice(bench, "other", replacement[0], replacement.mid(1)));
        made = flashOf(bench, "other");
        QVERIFY(bench.vdev({"unplug", "dev"}));
    };
    AtFetchStart atFetch;
    if (duringFetch) {
        atFetch.action = swap;
        w.installEventFilter(&atFetch);
    } else {
        swap();
        QTest::qWait(1200);
        QCOMPARE(child<QLabel>(w, "SerialNumber")->text(), QStringLiteral("4242"));
    }

    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    w.removeEventFilter(&atFetch);
    QVERIFY(!atFetch.action);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("USB | Il dispositivo collegato non è quello controllato")});
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);

    // Nothing reached the newcomer, which is then announced and shown as itself.
    QVERIFY(!made.isEmpty());
    QVERIFY(flashOf(bench, "other") == made);
    QVERIFY(
        QTest::qWaitFor([&] { return identityShown(w) && child<QLabel>(w, "SerialNumber")->text() == serial; }, 20000));
    QVERIFY(flashOf(bench, "other") == made);
    QCOMPARE(boxes.seen.size(), 1);
}

void TestCollarSafety::lastPageFailureKeepsOldFirmware_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("clearFault");
    QTest::newRow("verify mismatch in the last page") << "fault_verify_mismatch_addr=0x0807E810"
                                                      << "fault_verify_mismatch_addr=none";
    QTest::newRow("write error in the last page") << "fault_write_error_addr=0x0807E820"
                                                  << "fault_write_error_addr=none";
}

// A failure inside the page that holds the image's end: "Aggiornamento non riuscito",
// and after a replug the collar still shows its old firmware, so the retry is offered
// and succeeds; the pages outside the application area never change.
void TestCollarSafety::lastPageFailureKeepsOldFirmware()
{
    QFETCH(QString, fault);
    QFETCH(QString, clearFault);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "dev", "KVR7000", {"--micro", "H23KB", "--fw-version", "3.12", "--date", "OLD"}),
             qPrintable(bench.error));
    // A glitch that strikes once: the new content fails, the old one goes back in.
    QVERIFY(bench.vdev({"set", "dev", fault, "fault_once=1"}));
    const QByteArray start = flashOf(bench, "dev");
    const auto outside = [](const QByteArray &flash) { return flash.left(0x19000) + flash.mid(0x7F000); };

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Aggiornamento | Aggiornamento non riuscito")});
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QVERIFY(outside(flashOf(bench, "dev")) == outside(start));

    QVERIFY(bench.vdev({"unplug", "dev"}));
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
    QVERIFY(bench.vdev({"set", "dev", clearFault}));
    QVERIFY(bench.vdev({"plug", "dev"}));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QVERIFY2(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("3.12 OLD ")),
             qPrintable(child<QLabel>(w, "FwVersion")->text()));

    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QCOMPARE(boxes.describe(), (QStringList{QStringLiteral("Aggiornamento | Aggiornamento non riuscito"),
                                            QStringLiteral("Info | Aggiornamento Fatto!")}));
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
    QVERIFY(bench.vdev({"set", "dev", "dfu_mode=1"}));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QVERIFY2(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("3.20 NEW ")),
             qPrintable(child<QLabel>(w, "FwVersion")->text()));
    QVERIFY(outside(flashOf(bench, "dev")) == outside(start));
}

QTEST_MAIN(TestCollarSafety)
#include "tst_collarsafety.moc"
