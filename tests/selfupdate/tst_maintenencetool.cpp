#include <QtTest>
#include <QLabel>
#include <QPushButton>

#include "maintenencetool.h"
#include "standintool.h"

// The start-up dialog: what it shows for each answer of the tool, what its
// button and the title bar do, closing it while the check still runs, and the
// real program end in a child process.
class TestMaintenenceTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void initialState();
    void outcomes_data();
    void outcomes();
    void closedWhileChecking();
    void programEnd_data();
    void programEnd();

private:
    QByteArray savedPath;
};

namespace {

// Records the program end instead of performing it.
class TestableDialog : public MaintenenceTool
{
public:
    QList<int> endedWith;

protected:
    void endProgram(int status) override { endedWith << status; }
};

enum Action {
    WaitOnly,
    ClickButton,
    CloseWindow
};

const QByteArray NetworkErrorReply =
    "[0] Warning: Network error while downloading 'https://example.invalid/Updates.xml': Host not found\n"
    "<updates>\n  <update name=\"A\" version=\"9\" size=\"1\" id=\"a\"/>\n</updates>\n";
const QByteArray TwoUpdatesReply =
    "[0] Checking for updates...\n[25] Loading component scripts...\n"
    "<updates>\n"
    "    <update name=\"KVR QuickPatch\" version=\"00.08\" size=\"1024\" id=\"kvr.quickpatch\"/>\n"
    "    <update name=\"Driver USB\" version=\"1.2.3\" size=\"2048\" id=\"kvr.drivers\"/>\n"
    "</updates>\n";

QLabel *statusLabel(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("StatusLabel"));
}
QPushButton *button(QWidget *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("pushButton"));
}

} // namespace

Q_DECLARE_METATYPE(Action)

void TestMaintenenceTool::initTestCase()
{
    savedPath = qgetenv("PATH");
}

void TestMaintenenceTool::cleanup()
{
    qputenv("PATH", savedPath);
}

void TestMaintenenceTool::initialState()
{
    NoTool none;
    none.use();
    TestableDialog dialog;
    QVERIFY(statusLabel(&dialog) && button(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Verifica Aggiornamento"));
    QCOMPARE(statusLabel(&dialog)->text(), QStringLiteral("Attendere.....(fino a 1 minuto)"));
    QCOMPARE(button(&dialog)->text(), QStringLiteral("Continua"));
    QVERIFY(!button(&dialog)->isEnabled());
    // The form leaves the dialog non-modal; its user makes it modal.
    QVERIFY(!dialog.isModal());
    // Both argument types of the answer can travel through a queued signal by name.
    QVERIFY(QMetaType::type("VersionList") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("mtoolErrorCode_TypeDef") != QMetaType::UnknownType);
}

void TestMaintenenceTool::outcomes_data()
{
    QTest::addColumn<bool>("toolInstalled");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("programEnded");
    QTest::addColumn<bool>("updaterStarted");

    const int noUpdate = mtool::ERROR_NO_UPDATE_AVAILABLE;
    const QString none = QStringLiteral("Nessun Aggiornamento disponibile");
    const QString found = QStringLiteral("Driver USB Version: 1.2.3");

    // These close by themselves; the button then just closes the dialog again.
    QTest::newRow("tool prints nothing") << true << QByteArray() << WaitOnly << noUpdate << none << false << false;
    QTest::newRow("tool missing") << false << QByteArray() << WaitOnly << noUpdate << none << false << false;
    QTest::newRow("empty updates element")
        << true << QByteArray("<updates>\n</updates>\n") << WaitOnly << noUpdate << none << false << false;

    QTest::newRow("network error, button") << true << NetworkErrorReply << ClickButton << int(mtool::ERROR_BACKEND)
                                           << QStringLiteral("Errore di rete") << true << false;
    QTest::newRow("network error, title bar") << true << NetworkErrorReply << CloseWindow << int(mtool::ERROR_BACKEND)
                                              << QStringLiteral("Errore di rete") << false << false;
    QTest::newRow("update found, button")
        << true << TwoUpdatesReply << ClickButton << int(mtool::ERROR_NULL) << found << true << true;
    QTest::newRow("update found, title bar")
        << true << TwoUpdatesReply << CloseWindow << int(mtool::ERROR_NULL) << found << false << false;
}

// Runs the dialog the way the main window does (modal, exec to the end) and
// acts once the answer is shown.
void TestMaintenenceTool::outcomes()
{
    QFETCH(bool, toolInstalled);
    QFETCH(QByteArray, reply);
    QFETCH(Action, action);
    QFETCH(int, code);
    QFETCH(QString, label);
    QFETCH(bool, programEnded);
    QFETCH(bool, updaterStarted);

    StandInTool tool;
    NoTool noTool;
    if (toolInstalled) {
        QVERIFY(tool.write(reply));
        tool.use();
    } else {
        noTool.use();
    }

    TestableDialog dialog;
    bool acted = false;
    bool openAfterAction = false;
    QString shownLabel;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (acted || action == WaitOnly || !button(&dialog)->isEnabled())
            return;
        acted = true;
        shownLabel = statusLabel(&dialog)->text();
        if (action == ClickButton)
            QTest::mouseClick(button(&dialog), Qt::LeftButton);
        else
            dialog.close();
        openAfterAction = dialog.isVisible();
        if (openAfterAction)
            dialog.reject(); // the program would have ended here
    });
    bool gaveUp = false;
    QTimer::singleShot(30000, &dialog, [&] {
        gaveUp = true;
        dialog.reject();
    });
    poll.start();

    dialog.setModal(true);
    dialog.show();
    dialog.exec();
    poll.stop();

    QVERIFY(!gaveUp);
    QCOMPARE(int(dialog.MToolErrorCode), code);
    QVERIFY(button(&dialog)->isEnabled());
    if (action == WaitOnly) {
        // Closed by itself with the result shown.
        QCOMPARE(statusLabel(&dialog)->text(), label);
        QVERIFY(!acted);
        dialog.show();
        QTest::mouseClick(button(&dialog), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    } else {
        QVERIFY(acted);
        QCOMPARE(shownLabel, label);
        QCOMPARE(openAfterAction, programEnded);
    }
    QCOMPARE(dialog.endedWith, programEnded ? QList<int>{0} : QList<int>{});

    if (!toolInstalled)
        return;
    if (updaterStarted)
        QTRY_COMPARE(tool.calls(), QStringList() << "--checkupdates"
                                                 << "--su");
    else
        QCOMPARE(tool.calls(), QStringList() << "--checkupdates");
}

// Closing the dialog while the tool is still working lets the program go on at
// once: the check is abandoned, the tool stopped, and the dialog can be
// destroyed without pulling its running thread down with it.
void TestMaintenenceTool::closedWhileChecking()
{
    StandInTool tool;
    QVERIFY(tool.write(TwoUpdatesReply, StandInTool::SleepAfterReply));
    tool.use();

    auto *dialog = new TestableDialog;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, dialog, [&] {
        if (tool.checkPid() > 0)
            dialog->close();
    });
    poll.start();
    dialog->setModal(true);
    dialog->show();
    dialog->exec();
    poll.stop();

    QVERIFY(!button(dialog)->isEnabled());
    QCOMPARE(statusLabel(dialog)->text(), QStringLiteral("Attendere.....(fino a 1 minuto)"));
    QVERIFY(tool.checkStillRunning());
    delete dialog;
    QVERIFY(!tool.checkStillRunning());
    QTest::qWait(50); // nothing left to deliver to the dead dialog
    QCOMPARE(tool.calls(), QStringList() << "--checkupdates");
}

void TestMaintenenceTool::programEnd_data()
{
    QTest::addColumn<bool>("toolInstalled");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("no update: goes on") << false << QByteArray() << 3 << QByteArray("went on\n") << QStringList();
    QTest::newRow("network error: ends") << true << NetworkErrorReply << 0 << QByteArray()
                                         << (QStringList() << "--checkupdates");
    QTest::newRow("update found: updater started, ends") << true << TwoUpdatesReply << 0 << QByteArray()
                                                         << (QStringList() << "--checkupdates"
                                                                           << "--su");
}

// The real end of the program, in a child process that runs the dialog as the
// main window does and presses the button as soon as it can.
void TestMaintenenceTool::programEnd()
{
    QFETCH(bool, toolInstalled);
    QFETCH(QByteArray, reply);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QStringList, calls);

    StandInTool tool;
    NoTool noTool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (toolInstalled) {
        QVERIFY(tool.write(reply));
        env.insert(QStringLiteral("PATH"), QString::fromUtf8(tool.path()));
    } else {
        env.insert(QStringLiteral("PATH"), QDir(noTool.dir.path()).absolutePath() + QStringLiteral(":/usr/bin:/bin"));
    }

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/selfupdateprobe"), QStringList());
    QVERIFY2(probe.waitForStarted(30000), qPrintable(probe.errorString()));
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), exitCode);
    QCOMPARE(probe.readAllStandardOutput(), output);
    if (toolInstalled)
        QTRY_COMPARE(tool.calls(), calls);
}

QTEST_MAIN(TestMaintenenceTool)
#include "tst_maintenencetool.moc"
