// The collars and the tracker end to end: the real main window polls virtual
// DFU devices (kvr-vdev), fetches from the local S3 repository loaded with
// images made by kvr-vimage, checks and writes them; every message box is
// answered here and its title and text asserted.
#include <QRegularExpression>
#include <QtTest>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

#include "windowprobe.h"
#include "appbench.h"
#include "mainwindow.h"
#include "qled.h"
#include "usbdfu.h"
#include "usbdfuevent.h"

using namespace appbench;

namespace {

bool noDevicePanel(QWidget &w)
{
    return !child<QPushButton>(w, "UpDateFirmware")->isEnabled() && child<QLabel>(w, "FwVersion")->text() == H19
           && child<QLabel>(w, "label_Collegare")->isVisible() && child<QLabel>(w, "label_kvr7")->isHidden();
}

// Image of each repository folder; the build date names the folder, so the
// firmware a device reports after the update tells which folder it came from.
struct FolderImage {
    const char *folder;
    const char *preset;
    const char *version;
    const char *micro;
    const char *tag;
};
const FolderImage folderImages[] = {
    {"KVR7000/H21KA", "KVR7000", "5.20", "H21KA", "F-H21KA"},
    {"KVR7000/H23KBZ9Q/LTE", "KVR7000", "5.20", "H23KBZ9Q", "F-Z9Q-LTE"},
    {"KVR7000/H23KBZ9Q", "KVR7000", "5.20", "H23KBZ9Q", "F-Z9Q"},
    {"KVR7000/H23KB/LTE", "KVR7000", "5.20", "H23KB", "F-KB-LTE"},
    {"KVR7000/H23KB", "KVR7000", "5.20", "H23KB", "F-KB"},
    {"ZR143/H23KB", "ZR143", "3.1", nullptr, "F-ZR-H23KB"},
    {"ZR143/H21KB", "ZR143", "3.1", nullptr, "F-ZR-H21KB"},
    {"KVR8000/W902RQX", "KVR8000", "2.1", "W902RQX", "F-W902RQX"},
};

// Records what the progress bar shows while the flash library reports: the
// state left by each report, seen when the next one arrives, and at the end.
class BarRecorder : public QObject
{
public:
    explicit BarRecorder(QWidget &window)
        : window(window)
        , bar(window.findChild<QProgressBar *>("progressBarFirmware"))
    {
        window.installEventFilter(this);
    }
    ~BarRecorder() override { window.removeEventFilter(this); }

    void record()
    {
        const QPair<int, QString> now(bar->value(), bar->format());
        if (shown.isEmpty() || shown.last() != now)
            shown << now;
    }
    QList<int> values() const
    {
        QList<int> v;
        for (const auto &s : shown)
            v << s.first;
        return v;
    }
    QStringList formats() const
    {
        QStringList f;
        for (const auto &s : shown)
            if (f.isEmpty() || f.last() != s.second)
                f << s.second;
        return f;
    }

    QList<QPair<int, QString>> shown;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == USBDFU_EVENT)
            record();
        return false;
    }

private:
    QWidget &window;
    QProgressBar *bar;
};

QString joined(const QList<int> &values)
{
    QStringList texts;
    for (int v : values)
        texts << QString::number(v);
    return texts.join(QLatin1Char(' '));
}

// Counts the events of one type that reach an object while a condition holds.
class EventCounter : public QObject
{
public:
    EventCounter(QObject *target, QEvent::Type type, std::function<bool()> when)
        : type(type)
        , when(std::move(when))
    {
        target->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type && when())
            ++count;
        return false;
    }

private:
    QEvent::Type type;
    std::function<bool()> when;
};

QStringList fwFiles()
{
    return QDir(QStringLiteral("fw")).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

class TestCollarFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void panelShowsIdentity_data();
    void panelShowsIdentity();
    void progressEvents_data();
    void progressEvents();
    void updateWritesFolderImage_data();
    void updateWritesFolderImage();
    void refusedFileWritesNothing();
    void failedWriteKeepsButtonDisabledUntilReplug_data();
    void failedWriteKeepsButtonDisabledUntilReplug();
    void noFolderForBoardWritesNothing_data();
    void noFolderForBoardWritesNothing();
    void slowFetchKeepsWindowAlive();
    void barDuringWrite_data();
    void barDuringWrite();

private:
    // A bench with one plugged device "dev" that writes without busy waits.
    bool createDevice(Bench &bench, const QString &preset, const QStringList &options)
    {
        return bench.vdev(QStringList{"create", preset, "dev"} + options)
               && bench.vdev({"set", "dev", "busy_erase_ms=0", "busy_program_ms=0"});
    }

    QTemporaryDir fixtures;
    LocalRepository repository;
};

void TestCollarFlow::initTestCase()
{
    QVERIFY(fixtures.isValid());
    for (const FolderImage &f : folderImages) {
        const QString folder = fixtures.filePath(QLatin1String(f.folder));
        QVERIFY(QDir().mkpath(folder));
        QStringList args{QLatin1String(f.preset),
                         folder + QStringLiteral("/image.bin"),
                         "--version",
                         QLatin1String(f.version),
                         "--date",
                         QLatin1String(f.tag)};
        if (f.micro)
            args << "--micro" << QLatin1String(f.micro);
        QString error;
        QVERIFY2(runProgram(binDir() + QStringLiteral("/kvr-vimage"), args, nullptr, &error, 30000), qPrintable(error));
    }
    QVERIFY2(repository.start(fixtures.path()), qPrintable(repository.error));
}

void TestCollarFlow::cleanupTestCase()
{
    QVERIFY2(repository.stop(), qPrintable(repository.error));
}

void TestCollarFlow::panelShowsIdentity_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("picture");
    // Field name -> text; "LedGSM"/"LedRadio" -> "on"/"off".
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("KVR7000")
        << "KVR7000" << QStringList{"--fw-version", "4.12",          "--date",  "D1",      "--micro", "H23KB",
                                    "--serial",     "4242",          "--model", "KVR7300", "--gsm",   "--radio-locator",
                                    "77",           "--tab-version", "7",       "--hw",    "2.1"}
        << "label_kvr7"
        << QVariantMap{{"FwVersion", "4.12 D1 H23KB"}, {"BootVersion", "1.0"}, {"TabVersion", "7"},
                       {"SerialNumber", "4242"},       {"Modello", "KVR7300"}, {"HwVersion", "2.1-H23KB KVR7"},
                       {"Localizzatore", "77"},        {"LedGSM", "on"},       {"LedRadio", "on"}};
    QTest::newRow("ZR143 keeps collar fields empty")
        << "ZR143" << QStringList{"--fw-version", "2.3", "--date", "D2", "--device-id", "0x461", "--serial", "99"}
        << "label_zr143"
        << QVariantMap{{"FwVersion", "2.3 D2"},        {"BootVersion", H19},       {"SerialNumber", "99"},
                       {"Modello", "ZR143"},           {"HwVersion", "2.1-H23KB"}, {"Topic", H19},
                       {"Localizzatore", "---------"}, {"LedGSM", "off"},          {"LedRadio", "off"}};
    QTest::newRow("KVR8000") << "KVR8000" << QStringList{"--fw-version", "1.5", "--date",  "D3",
                                                         "--serial",     "7",   "--model", "KVR8000H"}
                             << "label_kvr8"
                             << QVariantMap{{"FwVersion", "1.5 D3 W902RQX"},
                                            {"Modello", "KVR8000H"},
                                            {"HwVersion", "2.1-W902RQX"},
                                            {"SerialNumber", "7"},
                                            {"LedRadio", "off"}};
}

// Polling finds the device, the panel shows its picture only and its identity,
// and the button is enabled with its text.
void TestCollarFlow::panelShowsIdentity()
{
    QFETCH(QString, preset);
    QFETCH(QStringList, options);
    QFETCH(QString, picture);
    QFETCH(QVariantMap, expected);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, preset, options), qPrintable(bench.error));
    BoxAnswerer boxes;
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    for (const char *name : {"label_kvr7", "label_kvr8", "label_zr143", "label_zr4000"})
        QCOMPARE(child<QLabel>(w, name)->isVisible(), picture == QLatin1String(name));
    for (const char *name : {"label_Collegare", "label_CorniceCollegare", "label_ScrittaCollegare"})
        QVERIFY2(child<QLabel>(w, name)->isHidden(), name);
    QCOMPARE(child<QPushButton>(w, "UpDateFirmware")->text(), QStringLiteral("AGGIORNA DISPOSITIVO"));
    QVERIFY(child<QProgressBar>(w, "progressBarFirmware")->isEnabled());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        if (it.key().startsWith(QLatin1String("Led")))
            QCOMPARE(child<QLed>(w, name.constData())->value(), it.value().toString() == QLatin1String("on"));
        else if (it.key() == QLatin1String("FwVersion") || it.key() == QLatin1String("BootVersion"))
            QVERIFY2(child<QLabel>(w, name.constData())->text().startsWith(it.value().toString()),
                     qPrintable(child<QLabel>(w, name.constData())->text()));
        else
            QCOMPARE(child<QLabel>(w, name.constData())->text(), it.value().toString());
    }
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join('\n')));

    // Unplugged: back to the no-device panel.
    QVERIFY(bench.vdev({"unplug", "dev"}));
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
    QVERIFY(!child<QLed>(w, "LedGSM")->value());
}

void TestCollarFlow::progressEvents_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<QString>("format");

    QTest::newRow("erase text") << true << int(usbdfuEvent::STR) << 0 << "erasing sector 12 @: 0x08019000\r\n"
                                << true << "Attendere..12";
    QTest::newRow("other status text") << true << int(usbdfuEvent::STR) << 0 << "Download verified successfully\n"
                                       << false << "";
    QTest::newRow("erase text without a number")
        << true << int(usbdfuEvent::STR) << 0 << "erasing sector" << false << "";
    QTest::newRow("case matters") << true << int(usbdfuEvent::STR) << 0 << "Erasing Sector 12 x" << false << "";
    QTest::newRow("load bar while no firmware is written") << true << int(usbdfuEvent::LBAR) << 50 << "" << false << "";
    QTest::newRow("reserved kind") << true << int(usbdfuEvent::PBAR) << 50 << "" << false << "";
    QTest::newRow("erase text, not connected")
        << false << int(usbdfuEvent::STR) << 0 << "erasing sector 12 x" << false << "";
}

// What the flash library's reports do to the progress bar.
void TestCollarFlow::progressEvents()
{
    QFETCH(bool, connected);
    QFETCH(int, kind);
    QFETCH(int, percent);
    QFETCH(QString, text);
    QFETCH(bool, changes);
    QFETCH(QString, format);

    Bench bench(false);
    QVERIFY(bench.ready);
    if (connected)
        QVERIFY2(createDevice(bench, "KVR7000", {}), qPrintable(bench.error));
    MainWindow w;
    w.show();
    if (connected)
        QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    QProgressBar *bar = child<QProgressBar>(w, "progressBarFirmware");
    bar->setValue(37);
    bar->setFormat(QStringLiteral("before"));
    bar->setAlignment(Qt::AlignLeft);
    bar->setTextVisible(false);

    QString message = text;
    usbdfuEvent event(percent, kind, text.isEmpty() ? nullptr : &message);
    QCoreApplication::sendEvent(&w, &event);

    if (changes) {
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->format(), format);
        QCOMPARE(bar->alignment(), Qt::AlignCenter);
        QVERIFY(bar->isTextVisible());
    } else {
        QCOMPARE(bar->value(), 37);
        QCOMPARE(bar->format(), QStringLiteral("before"));
        QCOMPARE(bar->alignment(), Qt::AlignLeft);
        QVERIFY(!bar->isTextVisible());
    }
}

void TestCollarFlow::updateWritesFolderImage_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("tag"); // build date of the folder's image

    QTest::newRow("H21KA wins over LTE") << "KVR7000" << QStringList{"--micro",  "H21KA",        "--line",
                                                                     "KVR7-LTE", "--fw-version", "4.12"}
                                         << "F-H21KA";
    QTest::newRow("H23KBZ9Q, LTE line") << "KVR7000" << QStringList{"--micro",  "H23KBZ9Q",     "--line",
                                                                    "KVR7-LTE", "--fw-version", "3.12"}
                                        << "F-Z9Q-LTE";
    QTest::newRow("H23KBZ9Q, major 4") << "KVR7000" << QStringList{"--micro", "H23KBZ9Q", "--fw-version", "4.12"}
                                       << "F-Z9Q-LTE";
    QTest::newRow("H23KBZ9Q") << "KVR7000" << QStringList{"--micro", "H23KBZ9Q", "--fw-version", "3.12"} << "F-Z9Q";
    QTest::newRow("H23KB, major 4") << "KVR7000" << QStringList{"--micro", "H23KB", "--fw-version", "4.12"}
                                    << "F-KB-LTE";
    QTest::newRow("H23KB") << "KVR7000" << QStringList{"--micro", "H23KB", "--fw-version", "3.12"} << "F-KB";
    QTest::newRow("ZR143 H23KB") << "ZR143" << QStringList{"--device-id", "0x461"} << "F-ZR-H23KB";
    QTest::newRow("ZR143 H21KB") << "ZR143" << QStringList{"--device-id", "0x415", "--flash-kib", "1024"}
                                 << "F-ZR-H21KB";
    QTest::newRow("KVR8000 W902RQX") << "KVR8000" << QStringList{} << "F-W902RQX";
}

// A successful update: the folder that fits the board is fetched, the image
// is written with the progress reaching 100, "Aggiornamento Fatto!" is shown,
// fw is emptied, the device restarts out of DFU mode (no-device panel) and,
// back in its boot loader, reports the new firmware: the window is still
// subscribed to detection after the write dropped the subscriptions.
void TestCollarFlow::updateWritesFolderImage()
{
    QFETCH(QString, preset);
    QFETCH(QStringList, options);
    QFETCH(QString, tag);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, preset, options + QStringList{"--date", "OLD"}), qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    QProgressBar *bar = child<QProgressBar>(w, "progressBarFirmware");
    QList<int> progress;
    QObject recording; // ends the connection before the list goes
    connect(bar, &QProgressBar::valueChanged, &recording, [&](int v) { progress << v; });
    // A file already in fw is removed before the fetch; one in a sub-folder stays.
    QVERIFY(writeFile(QStringLiteral("fw/0-stale.bin"), "stale"));
    QVERIFY(QDir().mkpath(QStringLiteral("fw/keep")));
    QVERIFY(writeFile(QStringLiteral("fw/keep/a.bin"), "kept"));

    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);

    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Info | Aggiornamento Fatto!")});
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Information);
    QCOMPARE(boxes.seen[0].parent, &w);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(*std::max_element(progress.begin(), progress.end()), 100);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(bar->format(), QStringLiteral("%p%"));
    QCOMPARE(fwFiles(), QStringList());
    QVERIFY(QFileInfo::exists(QStringLiteral("fw/keep/a.bin")));

    // The device runs its new code: no DFU device, the no-device panel.
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));

    QVERIFY(bench.vdev({"set", "dev", "dfu_mode=1"}));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    const QString fw = child<QLabel>(w, "FwVersion")->text();
    QVERIFY2(fw.contains(QLatin1Char(' ') + tag + QLatin1Char(' ')) || fw.endsWith(QLatin1Char(' ') + tag),
             qPrintable(fw));
    QCOMPARE(boxes.seen.size(), 1);
}

// The file check refuses an image that is no newer: nothing is written, no
// success box, and the device, still in DFU mode, is found again within a
// tick, attempt after attempt, with one handler run per detection.
void TestCollarFlow::refusedFileWritesNothing()
{
    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "KVR7000", {"--micro", "H23KB", "--fw-version", "5.20", "--date", "OLD"}),
             qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    auto *dfu = w.findChild<UsbDfu *>();
    QVERIFY(dfu);

    for (int attempt = 0; attempt < 3; ++attempt) {
        BoxAnswerer boxes;
        QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
        QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Aggiornamento | Nessun aggiornamento disponibile")});
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Information);
        QVERIFY(!child<QPushButton>(w, "UpDateFirmware")->isEnabled());
        QCOMPARE(fwFiles(), QStringList());
        QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 5000));
        QVERIFY(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("5.20 OLD ")));
        QCOMPARE(child<QProgressBar>(w, "progressBarFirmware")->value(), 0);
    }

    // One detection report reaches the window once: with the device gone,
    // a single run of the connection procedure says so once.
    dfu->SearchDevice(false);
    QVERIFY(bench.vdev({"unplug", "dev"}));
    BoxAnswerer boxes;
    emit dfu->FindDeviceType(UsbDfu::USBDFU_DEVICE_KVR7);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("USB | Dispositivo non trovato")});
}

void TestCollarFlow::failedWriteKeepsButtonDisabledUntilReplug_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("clearFault"); // empty: one-shot fault
    QTest::addColumn<bool>("staysInDfu");

    QTest::newRow("verify mismatch") << "fault_verify_mismatch_addr=0x08030010"
                                     << "fault_verify_mismatch_addr=none" << true;
    QTest::newRow("write error") << "fault_write_error_addr=0x08030000"
                                 << "fault_write_error_addr=none" << true;
    QTest::newRow("unplugged mid-write") << "fault_disconnect_percent=50"
                                         << "" << false;
}

// A write that fails says so and leaves the device in DFU mode and marked as handled: the
// button stays disabled, tick after tick, until the device is replugged. The
// page holding the firmware information record is written last, so the failed
// write leaves the old record: the replugged device is recognised with its old
// firmware and the update, tried again, succeeds. A device that unplugs itself
// part way through shows the no-device panel and, plugged in again, likewise.
void TestCollarFlow::failedWriteKeepsButtonDisabledUntilReplug()
{
    QFETCH(QString, fault);
    QFETCH(QString, clearFault);
    QFETCH(bool, staysInDfu);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "KVR7000", {"--micro", "H23KB", "--fw-version", "3.12", "--date", "OLD"}),
             qPrintable(bench.error));
    QVERIFY(bench.vdev({"set", "dev", fault}));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Aggiornamento | Aggiornamento non riuscito")});
    boxes.seen.clear();
    QCOMPARE(fwFiles(), QStringList());

    if (staysInDfu) {
        int ticks = 0;
        auto *timer = w.findChild<UsbDfu *>()->findChild<QTimer *>();
        QVERIFY(timer && timer->isActive());
        // The counter lives in this block, the timer goes on ticking after it: the context
        // object ends the connection together with the counter.
        QObject counting;
        connect(timer, &QTimer::timeout, &counting, [&] { ++ticks; });
        QVERIFY(QTest::qWaitFor([&] { return ticks >= 4; }, 20000));
        QVERIFY(!child<QPushButton>(w, "UpDateFirmware")->isEnabled());
        QVERIFY(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("3.12 OLD ")));
        QVERIFY(bench.vdev({"unplug", "dev"}));
    }
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
    if (!clearFault.isEmpty())
        QVERIFY(bench.vdev({"set", "dev", clearFault}));
    QVERIFY(bench.vdev({"plug", "dev"}));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.describe().join('\n')));
    QVERIFY(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("3.12 OLD ")));

    // The retry writes the folder's image, resuming at the first page the failed write
    // did not complete (KVR7000 application pages start at page 50); the pages kept count
    // towards the percentage, which never goes down and ends at 100.
    BarRecorder recorder(w);
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    recorder.record();
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Info | Aggiornamento Fatto!")});
    const QStringList formats = recorder.formats();
    const QStringList waiting = formats.filter(QRegularExpression(QStringLiteral("^Attendere\\.\\.\\d+$")));
    QVERIFY2(!waiting.isEmpty(), qPrintable(formats.join(", ")));
    QVERIFY2(waiting.first().mid(11).toInt() > 90, qPrintable(waiting.first()));
    const QList<int> values = recorder.values();
    QVERIFY2(std::is_sorted(values.begin(), values.end()), qPrintable(joined(values)));
    QCOMPARE(values.last(), 100);
    QVERIFY(QTest::qWaitFor([&] { return noDevicePanel(w); }, 20000));
    QVERIFY(bench.vdev({"set", "dev", "dfu_mode=1"}));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QVERIFY2(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("5.20 F-KB ")),
             qPrintable(child<QLabel>(w, "FwVersion")->text()));
}

void TestCollarFlow::noFolderForBoardWritesNothing_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QByteArray>("endpoint"); // empty: the local repository
    QTest::addColumn<QString>("message");

    QTest::newRow("repository holds nothing for the board")
        << "H23KB" << QByteArray() << "Info | Nessun firmware disponibile per questo dispositivo";
    QTest::newRow("repository unreachable")
        << "W902RQX" << QByteArray("https://localhost:1") << "Info | Errore di connessione";
}

// Nothing fetched: a KVR8000 board without W902RQX has no folder, so the
// repository answers but holds no image for it; or the repository cannot be
// reached at all. The download says which, nothing arrives in fw, nothing is
// written, no success box, and polling finds the device again.
void TestCollarFlow::noFolderForBoardWritesNothing()
{
    QFETCH(QString, board);
    QFETCH(QByteArray, endpoint);
    QFETCH(QString, message);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "KVR8000", {"--micro", board, "--fw-version", "1.5", "--date", "OLD"}),
             qPrintable(bench.error));
    const QByteArray repositoryEndpoint = qgetenv("KVR_S3_ENDPOINT");
    const auto restore = qScopeGuard([&] { qputenv("KVR_S3_ENDPOINT", repositoryEndpoint); });
    if (!endpoint.isEmpty())
        qputenv("KVR_S3_ENDPOINT", endpoint);
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QCOMPARE(child<QLabel>(w, "HwVersion")->text(), QStringLiteral("2.1-") + board);

    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));
    QCOMPARE(boxes.describe(), QStringList{message});
    QCOMPARE(boxes.seen[0].parent, &w);
    QVERIFY(child<QLabel>(w, "FwVersion")->text().startsWith(QLatin1String("1.5 OLD ")));
    QCOMPARE(fwFiles(), QStringList());
}

void TestCollarFlow::barDuringWrite_data()
{
    QTest::addColumn<QString>("fault"); // empty: none
    QTest::addColumn<bool>("written");

    QTest::newRow("written and verified") << "" << true;
    QTest::newRow("verify mismatch in the last page") << "fault_verify_mismatch_addr=0x0807E810" << false;
    QTest::newRow("write error") << "fault_write_error_addr=0x08030000" << false;
    QTest::newRow("unplugged mid-write") << "fault_disconnect_percent=60" << false;
}

// The bar during a real write: the erase shows the page being erased, then
// one percentage that never goes down (the last page, erased in the middle of
// the write, does not reset it) and reaches 100 only for a verified image; a
// write that fails never leaves it at 100.
void TestCollarFlow::barDuringWrite()
{
    QFETCH(QString, fault);
    QFETCH(bool, written);

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "KVR7000", {"--micro", "H23KB", "--fw-version", "3.12", "--date", "OLD"}),
             qPrintable(bench.error));
    if (!fault.isEmpty())
        QVERIFY(bench.vdev({"set", "dev", fault}));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    BarRecorder recorder(w);
    BoxAnswerer boxes;
    QTest::mouseClick(child<QPushButton>(w, "UpDateFirmware"), Qt::LeftButton);
    recorder.record();
    QProgressBar *bar = child<QProgressBar>(w, "progressBarFirmware");

    const QStringList formats = recorder.formats();
    QVERIFY2(formats.size() >= 2, qPrintable(formats.join(", ")));
    // KVR7000 application pages start at page 50 (0x08019000).
    QCOMPARE(formats.at(0), QStringLiteral("%p%"));
    QCOMPARE(formats.at(1), QStringLiteral("Attendere..50"));
    int waiting = 0;
    for (const QString &f : formats)
        waiting += f.startsWith(QLatin1String("Attendere..")) ? 1 : 0;

    const QList<int> values = recorder.values();
    QVERIFY2(std::is_sorted(values.begin(), values.end()), qPrintable(joined(values)));
    if (written) {
        // Every page but the last erased before the write, then the percentage.
        QVERIFY2(waiting > 100, qPrintable(QString::number(waiting)));
        QCOMPARE(formats.last(), QStringLiteral("%p%"));
        QVERIFY(values.count(100) >= 1);
        QCOMPARE(recorder.shown.at(recorder.shown.size() - 2).first, 99);
        QCOMPARE(bar->value(), 100);
        QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Info | Aggiornamento Fatto!")});
    } else {
        QVERIFY2(!values.contains(100), qPrintable(joined(values)));
        QVERIFY(bar->value() < 100);
        QVERIFY2(!boxes.describe().contains(QStringLiteral("Info | Aggiornamento Fatto!")),
                 qPrintable(boxes.describe().join('\n')));
    }
}

// Over a slow link the window keeps painting while the image arrives, the bar
// shows the download's percentage, closing the window is refused until the
// fetch is over, and the update ends as it would otherwise.
void TestCollarFlow::slowFetchKeepsWindowAlive()
{
    // The link model between the program and the repository: about two seconds
    // for the image.
    const QByteArray endpoint = qgetenv("KVR_S3_ENDPOINT");
    const QByteArray gatewayPort = endpoint.mid(endpoint.lastIndexOf(':') + 1);
    const qint64 size = QFileInfo(fixtures.filePath(QStringLiteral("KVR7000/H23KB/image.bin"))).size();
    QVERIFY(size > 0);
    QProcess link;
    link.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    link.start(QStringLiteral(KVR_SOURCE_DIR "/tools/local-repository/link-model"),
               {"--upstream", QString::fromLatin1(gatewayPort), "--delay-ms", "20", "--mbit",
                QString::number(double(size) * 8 / 2e6), "--owner-pid",
                QString::number(QCoreApplication::applicationPid()), "--max-seconds", "300"});
    QVERIFY(link.waitForReadyRead(20000));
    const QByteArray port = link.readLine().trimmed().mid(int(qstrlen("port=")));
    QVERIFY(port.toInt() > 0);
    qputenv("KVR_S3_ENDPOINT", "https://localhost:" + port);
    auto restore = qScopeGuard([&] {
        qputenv("KVR_S3_ENDPOINT", endpoint);
        link.terminate();
        link.waitForFinished(10000);
    });

    Bench bench(false);
    QVERIFY(bench.ready);
    QVERIFY2(createDevice(bench, "KVR7000", {"--micro", "H23KB", "--fw-version", "3.12", "--date", "OLD"}),
             qPrintable(bench.error));
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitFor([&] { return identityShown(w); }, 20000));

    // What the window does while the flow runs: bar texts, paints during the
    // download, and one attempt to close the window once it is under way.
    QProgressBar *bar = child<QProgressBar>(w, "progressBarFirmware");
    auto *button = child<QPushButton>(w, "UpDateFirmware");
    QStringList texts;
    int downloadPaints = 0;
    bool buttonEnabled = false;
    bool closeTried = false;
    bool closed = false;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        const QString text = bar->text();
        if (texts.isEmpty() || texts.constLast() != text)
            texts << text;
        buttonEnabled = buttonEnabled || button->isEnabled();
        if (!closeTried && text.startsWith(QLatin1String("Download "))) {
            closeTried = true;
            closed = w.close();
        }
    });
    EventCounter paints(bar, QEvent::Paint, [&] { return bar->text().startsWith(QLatin1String("Download ")); });

    BoxAnswerer boxes;
    sampler.start(20);
    QTest::mouseClick(button, Qt::LeftButton);
    sampler.stop();

    downloadPaints = paints.count;
    QVERIFY2(closeTried, qPrintable(texts.join(QLatin1String(" / "))));
    QVERIFY(!closed);
    QVERIFY(w.isVisible());
    QVERIFY(!buttonEnabled);
    QVERIFY2(downloadPaints >= 2, qPrintable(QString::number(downloadPaints)));
    // Several percentages on the way, then the bar goes to the write.
    const QRegularExpression percent(QStringLiteral("^Download (\\d+)%$"));
    QStringList downloading = texts.filter(percent);
    QVERIFY2(downloading.size() >= 2, qPrintable(texts.join(QLatin1String(" / "))));
    QCOMPARE(boxes.describe(), QStringList{QStringLiteral("Info | Aggiornamento Fatto!")});
    QCOMPARE(bar->format(), QStringLiteral("%p%"));
    QCOMPARE(bar->value(), 100);
    QCOMPARE(fwFiles(), QStringList());
}

QTEST_MAIN(TestCollarFlow)
#include "tst_collarflow.moc"
