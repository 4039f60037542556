// The main window as built from its layout: fixed geometry, texts, stacking,
// the no-device panel, the instruction dialogs and the firmware folder clean-up.
#include <QtTest>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "firmwarefolder.h"
#include "writeprogress.h"
#include "messageboxanswerer.h"
#include "mainwindow.h"
#include "qled.h"
#include "readonlyfolder.h"

namespace {

// Placeholder texts of 19 and 9 hyphens that the panel fields show with no device. Localizzatore
// gets the short one, the other fields the long one.
const QString H19 = QStringLiteral("-------------------");
const QString H9 = QStringLiteral("---------");

// Returns the object names of the widget children only, in children() order, so layouts, actions
// and other non-widget children do not appear. Raising or lowering a sibling moves it within that
// order.
QStringList widgetNames(const QObject *parent)
{
    QStringList names;
    for (const QObject *child : parent->children()) {
        if (child->isWidgetType())
            names << child->objectName();
    }
    return names;
}

// Collects every message text in a function-local static list, because a message handler must be a
// plain function pointer. Callers clear the list first and put the previous handler back
// afterwards.
struct Messages {
    static QStringList &list()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) { list() << msg; }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowIsFixedAndTitled();
    void widgetsAsLaidOut_data();
    void widgetsAsLaidOut();
    void stateAfterConstruction();
    void stackingOrder();
    void instructionsMenu();
    void instructionDialogs_data();
    void instructionDialogs();
    void noDevicePanel();
    void deleteFilesInFolder();
    void deleteFilesInMissingFolder();
    void deleteFilesThatCannotBeRemoved();
    void slotsInOrder();
    void handheldDecisionsOnTheWindow();
    void repositoryFolder_data();
    void repositoryFolder();
    void firstFileOfFolder_data();
    void firstFileOfFolder();
    void writeProgress_data();
    void writeProgress();
};

void TestMainWindow::windowIsFixedAndTitled()
{
    MainWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("KVR QuickPatch 00.08"));
    QCOMPARE(w.size(), QSize(840, 449));
    QCOMPARE(w.minimumSize(), QSize(840, 449));
    QCOMPARE(w.maximumSize(), QSize(840, 449));
    QCOMPARE(w.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(w.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(!w.windowIcon().isNull());

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Minimum and maximum size are equal, so an explicit resize after showing must still leave
    // 840x449. Fixed size holds after construction too, not only at it.
    w.resize(1000, 700);
    QCOMPARE(w.size(), QSize(840, 449));
}

void TestMainWindow::widgetsAsLaidOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text"); // label text or group box title

    // The widget name serves both as the row tag and as the objectName looked up, so a name may
    // appear only once in the table.
    auto row = [](const char *name, const char *parent, QRect r, const QString &text) {
        QTest::newRow(name) << QString(name) << QString(parent) << r << text;
    };
    // The frame starts at -10,-50, and several pictures have negative y, so parts of them lie
    // outside their parent and are clipped. The rows pin these values exactly.
    row("frame", "centralwidget", QRect(-10, -50, 851, 481), QString());
    row("label", "frame", QRect(520, 50, 321, 61), "Quick Patch");
    row("Info", "frame", QRect(460, 130, 371, 141), "   INFO DISPOSITIVO");
    row("Modello", "Info", QRect(120, 20, 241, 16), H19);
    row("labelModello", "Info", QRect(10, 20, 101, 16), "Modello:");
    row("SerialNumber", "Info", QRect(120, 40, 241, 16), H19);
    row("labelSerialNumber", "Info", QRect(10, 40, 101, 16), "S/N:");
    row("BootVersion", "Info", QRect(120, 60, 241, 16), H19);
    row("labelBootVersion", "Info", QRect(10, 60, 111, 20), "BootLoader Version:");
    row("FwVersion", "Info", QRect(120, 80, 241, 16), H19);
    row("labelFwVersion", "Info", QRect(10, 80, 101, 16), "Firmware Version:");
    row("TabVersion", "Info", QRect(120, 100, 241, 16), H19);
    row("labelTabVersion", "Info", QRect(10, 100, 101, 16), "Table Version:");
    row("HwVersion", "Info", QRect(120, 120, 241, 16), H19);
    row("labelHwVersion", "Info", QRect(10, 120, 101, 16), "HW Version:");
    row("UpDateFirmware", "frame", QRect(30, 360, 801, 41), "AGGIORNA DISPOSITIVO");
    row("progressBarFirmware", "frame", QRect(30, 420, 801, 41), QString());
    row("Associazione", "frame", QRect(460, 290, 371, 41), "   stato registrazione");
    row("LedGSM", "Associazione", QRect(10, 20, 16, 16), QString());
    row("LedRadio", "Associazione", QRect(220, 20, 16, 16), QString());
    row("labelGSM", "Associazione", QRect(30, 20, 32, 16), "GSM");
    row("labelTopic", "Associazione", QRect(70, 20, 32, 16), "Topic:");
    row("Topic", "Associazione", QRect(110, 20, 111, 16), H19);
    row("labelRadio", "Associazione", QRect(240, 20, 32, 16), "Radio");
    row("labelLoc", "Associazione", QRect(290, 20, 32, 16), "Loc:");
    row("Localizzatore", "Associazione", QRect(320, 20, 41, 16), H9);
    row("Logo_KOLVANE", "frame", QRect(20, 60, 201, 51), QString());
    row("label_kvr8", "frame", QRect(110, -240, 301, 721), QString());
    row("label_zr4000", "frame", QRect(150, -234, 201, 701), QString());
    row("label_kvr7", "frame", QRect(110, -20, 421, 521), QString());
    row("label_zr143", "frame", QRect(150, -190, 231, 681), QString());
    row("label_Collegare", "frame", QRect(30, 120, 411, 181), QString());
    row("label_CorniceCollegare", "frame", QRect(30, 130, 411, 201), QString());
    row("label_ScrittaCollegare", "frame", QRect(90, 280, 281, 41), "collegare dispositivo \n per aggiornamento");
    row("Mondo", "centralwidget", QRect(60, -160, 801, 711), QString());
}

void TestMainWindow::widgetsAsLaidOut()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    MainWindow w;
    // findChild searches the whole tree, so each name must be unique in the window. A missing
    // widget fails QVERIFY before parentWidget() is dereferenced.
    auto *widget = w.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    // Text is compared only for labels, group boxes and buttons; other widget types skip the text
    // column.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);

    // Pictures: shown at their own size, which is the label's size.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        // These picture labels must hold a pixmap exactly as large as their geometry and must not
        // scale it. Changing an image's size without the layout, or the other way round, fails
        // here.
        if (name == "Logo_KOLVANE" || name.startsWith("label_kvr") || name.startsWith("label_zr")
            || name == "label_Collegare" || name == "Mondo") {
            QVERIFY(!pixmap.isNull());
            QCOMPARE(pixmap.size(), geometry.size());
            QVERIFY(!label->hasScaledContents());
        }
    }
}

void TestMainWindow::stateAfterConstruction()
{
    MainWindow w;
    // The window is shown first because isVisible() is true only for a widget whose window is
    // shown. isHidden() reports only an explicit hide().
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // All four model pictures start explicitly hidden, while the connect-device pictures, the
    // logo, the world picture and both group boxes are visible.
    for (const char *picture : {"label_zr143", "label_zr4000", "label_kvr8", "label_kvr7"})
        QVERIFY2(w.findChild<QLabel *>(picture)->isHidden(), picture);
    for (const char *shown : {"label_Collegare", "label_CorniceCollegare", "label_ScrittaCollegare", "Logo_KOLVANE",
                              "Mondo", "label", "Info", "Associazione"})
        QVERIFY2(w.findChild<QWidget *>(shown)->isVisible(), shown);

    auto *button = w.findChild<QPushButton *>("UpDateFirmware");
    // At start the update button is disabled, and the bar is disabled at 0.
    QVERIFY(!button->isEnabled());
    QVERIFY(button->autoDefault());
    QVERIFY(!button->isFlat());
    auto *bar = w.findChild<QProgressBar *>("progressBarFirmware");
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isEnabled());

    // QVERIFY2 stops before dereferencing a missing LED. Both LEDs are round, green when on, grey
    // when off, and start off.
    for (const char *name : {"LedGSM", "LedRadio"}) {
        auto *led = w.findChild<QLed *>(name);
        QVERIFY2(led, name);
        QCOMPARE(led->onColor(), QLed::Green);
        QCOMPARE(led->offColor(), QLed::Grey);
        QCOMPARE(led->shape(), QLed::Circle);
        QCOMPARE(led->value(), false);
    }
}

void TestMainWindow::stackingOrder()
{
    MainWindow w;
    // Later entries lie on top.
    QCOMPARE(widgetNames(w.findChild<QWidget *>("frame")),
             (QStringList{"label_CorniceCollegare", "label_zr143", "label_kvr7", "label_zr4000", "label_kvr8", "Info",
                          "UpDateFirmware", "progressBarFirmware", "Associazione", "Logo_KOLVANE", "label_Collegare",
                          "label_ScrittaCollegare", "label"}));
    // Mondo comes before frame in centralwidget, so the world picture lies beneath the whole
    // frame.
    QCOMPARE(widgetNames(w.centralWidget()), (QStringList{"Mondo", "frame"}));
    QCOMPARE(w.centralWidget()->objectName(), QStringLiteral("centralwidget"));
}

void TestMainWindow::instructionsMenu()
{
    MainWindow w;
    QMenuBar *bar = w.menuBar();
    QCOMPARE(bar->objectName(), QStringLiteral("menubar"));
    // "Istruzioni", then the service menu.
    QCOMPARE(bar->actions().size(), 2);
    // The service menu is the second menu-bar action; the instruction menu is the first.
    QMenu *service = bar->actions().at(1)->menu();
    QVERIFY(service);
    QCOMPARE(service->objectName(), QStringLiteral("menuAssistenza"));
    QCOMPARE(service->title(), QStringLiteral("Assistenza"));
    QStringList serviceEntries;
    for (QAction *action : service->actions())
        serviceEntries << action->objectName() + QLatin1Char(' ') + action->text();
    QCOMPARE(serviceEntries,
             (QStringList{"actionStorico Storico",
                          QString::fromUtf8("actionRapportoAssistenza Salva rapporto per l'assistenza…")}));
    QMenu *menu = bar->actions().first()->menu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("menuIstruzioni"));
    QCOMPARE(menu->title(), QStringLiteral("Istruzioni"));

    QStringList names, texts;
    for (QAction *action : menu->actions()) {
        names << action->objectName();
        texts << action->text();
    }
    QCOMPARE(names,
             (QStringList{"actionZR4000_SOLVAK", "actionZR143_MURANE", "actionKVR7000_DASK", "actionKVR8000_KORVEX"}));
    QCOMPARE(texts, (QStringList{"ZR4000 SOLVAK", "ZR143 MURANE", "KVR7000 DASK", "KVR8000 KORVEX"}));
    // The ZR143 entry's tool tip and icon text equal its text, and it has no status tip and no
    // shortcut.
    QAction *murane = menu->actions().at(1);
    QCOMPARE(murane->toolTip(), QStringLiteral("ZR143 MURANE"));
    QCOMPARE(murane->iconText(), QStringLiteral("ZR143 MURANE"));
    QVERIFY(murane->statusTip().isEmpty());
    QVERIFY(murane->shortcut().isEmpty());
}

void TestMainWindow::instructionDialogs_data()
{
    // One text shared by the KVR7000 and KVR8000 rows; the KVR8000 action shows the same steps
    // under its own title.
    const QString collar = QString::fromUtf8(
        "1. Assicurati che il dispositivo sia spento.\n"
        "2. Collega il dispositivo al PC tramite cavo USB.\n"
        "3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).\n"
        "4. Attendi che venga rilevato da QuickPatch.\n"
        "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("ZR4000") << "actionZR4000_SOLVAK"
                            << "Istruzioni ZR4000 Solvak"
                            << QString::fromUtf8("1. Accendi il dispositivo ZR4000.\n"
                                                 "2. Collega il dispositivo al PC tramite cavo USB.\n"
                                                 "3. Attendi che venga rilevato dal programma QuickPatch.\n"
                                                 "4. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.");
    QTest::newRow("ZR143")
        << "actionZR143_MURANE"
        << "Istruzioni ZR143 MURANE"
        << QString::fromUtf8(
               "1. Accendi il dispositivo ZR143.\n"
               "2. Vai nel MENU > SYSTEM > AGGIORNA > LOCALIZZATORE e seleziona SI per attivare la modalità aggiornamento.\n"
               "   Nota: Dopo la conferma, il dispositivo sembrerà spento.\n"
               "3. Collega il dispositivo al PC tramite cavo USB.\n"
               "4. Attendi che venga rilevato da QuickPatch.\n"
               "5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.");
    QTest::newRow("KVR7000") << "actionKVR7000_DASK"
                             << "Istruzioni KVR7000 DASK" << collar;
    QTest::newRow("KVR8000 shows the KVR7000 text") << "actionKVR8000_KORVEX"
                                                    << "Istruzioni KVR8000 KORVEX" << collar;
}

void TestMainWindow::instructionDialogs()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    QFETCH(QString, text);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The answerer must exist before the action fires. Its seen list holds one Box per message
    // box, with title, text, icon, buttons, button count and parent.
    MessageBoxAnswerer boxes;
    w.findChild<QAction *>(action)->trigger(); // returns once the box is answered
    // Each action must open exactly one box; none or a second one fails.
    QCOMPARE(boxes.seen.size(), 1);
    const MessageBoxAnswerer::Box &box = boxes.seen.first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.buttonCount, 1);
    // The box must be parented to the main window itself.
    QCOMPARE(box.parent, &w);
}

void TestMainWindow::noDevicePanel()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Bring the panel into a "device found" look first.
    const QStringList fields{"FwVersion", "BootVersion", "TabVersion", "SerialNumber",
                             "Modello",   "HwVersion",   "Topic",      "Localizzatore"};
    // Fields, LEDs, button, bar and pictures are first put in the opposite of the no-device state,
    // so every check below proves on_Connection_Null changed it.
    for (const QString &field : fields)
        w.findChild<QLabel *>(field)->setText("1.2.3");
    for (const char *name : {"LedGSM", "LedRadio"})
        w.findChild<QLed *>(name)->setValue(true);
    w.findChild<QPushButton *>("UpDateFirmware")->setEnabled(true);
    w.findChild<QProgressBar *>("progressBarFirmware")->setEnabled(true);
    for (const char *name : {"label_Collegare", "label_CorniceCollegare", "label_ScrittaCollegare"})
        w.findChild<QLabel *>(name)->hide();
    w.findChild<QLabel *>("label_kvr8")->show();
    w.findChild<QLabel *>("label_zr143")->show();

    for (int round = 0; round < 2; ++round) { // runs twice a second while idle
        // The second round starts from the state the first one left, so a repeated call must leave
        // the same panel.
        w.on_Connection_Null();
        for (const QString &field : fields) {
            // Localizzatore takes the 9-hyphen placeholder; every other field takes the 19-hyphen
            // one.
            const QString expected = field == "Localizzatore" ? H9 : H19;
            QCOMPARE(w.findChild<QLabel *>(field)->text(), expected);
        }
        for (const char *name : {"LedGSM", "LedRadio"}) {
            QLed *led = w.findChild<QLed *>(name);
            QCOMPARE(led->value(), false);
            // Turning the LEDs off must not change their off color.
            QCOMPARE(led->offColor(), QLed::Grey);
        }
        QVERIFY(!w.findChild<QPushButton *>("UpDateFirmware")->isEnabled());
        QVERIFY(!w.findChild<QProgressBar *>("progressBarFirmware")->isEnabled());
        for (const char *name : {"label_Collegare", "label_CorniceCollegare", "label_ScrittaCollegare"})
            QVERIFY2(w.findChild<QLabel *>(name)->isVisible(), name);
        for (const char *name : {"label_zr143", "label_zr4000", "label_kvr8", "label_kvr7"})
            QVERIFY2(w.findChild<QLabel *>(name)->isHidden(), name);
    }
}

void TestMainWindow::deleteFilesInFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    QVERIFY(dir.mkpath("fw/sub"));
    for (const char *name : {"fw/KVR7000_0105.hex", "fw/table.bin", "fw/.hidden", "fw/sub/keep.bin"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    Messages::list().clear();
    // The handler is installed only around construction and the call, so any debug or warning text
    // from either is caught. An empty list means a successful clean-up logs nothing.
    QtMessageHandler previous = qInstallMessageHandler(Messages::handler);
    MainWindow w;
    w.deleteAllFilesInDirectory(dir.filePath("fw"));
    // The previous handler is restored before the checks, so QtTest's own output is not captured.
    qInstallMessageHandler(previous);

    QVERIFY(Messages::list().isEmpty());
    QVERIFY(!dir.exists("fw/KVR7000_0105.hex"));
    QVERIFY(!dir.exists("fw/table.bin"));
    QVERIFY(dir.exists("fw/.hidden"));      // hidden files are not listed
    QVERIFY(dir.exists("fw/sub/keep.bin")); // no recursion
    // Only files are removed; the subfolder itself stays.
    QVERIFY(dir.exists("fw/sub"));
}

void TestMainWindow::deleteFilesInMissingFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // A path inside the temporary folder that is never created.
    const QString missing = tmp.filePath("fw");
    MainWindow w;
    // The exact warning, including the path, must be emitted or the test fails.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Directory does not exist: " + missing));
    w.deleteAllFilesInDirectory(missing);
    // The call must not create the missing folder.
    QVERIFY(!QFileInfo::exists(missing));
}

void TestMainWindow::deleteFilesThatCannotBeRemoved()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    for (const char *name : {"a.bin", "b.bin"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    ReadOnlyFolder locked(tmp.path());
    if (!locked.refusesChanges())
        QSKIP("a read-only folder does not keep this user from deleting its files");

    MainWindow w;
    // Every failure is logged and the next file is still tried.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to remove file: " + dir.absoluteFilePath("a.bin")));
    QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to remove file: " + dir.absoluteFilePath("b.bin")));
    w.deleteAllFilesInDirectory(tmp.path());
    // A refused removal leaves the files in place and raises no other error.
    QVERIFY(dir.exists("a.bin"));
    QVERIFY(dir.exists("b.bin"));
}

// The meta-object lists the slots in this order and the window has no signals.
void TestMainWindow::slotsInOrder()
{
    const QMetaObject &mo = MainWindow::staticMetaObject;
    QStringList slotNames;
    // Starting at methodOffset() skips everything inherited from QMainWindow and QObject, so only
    // MainWindow's own methods are listed.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        // Any signal fails and names its signature.
        QVERIFY2(m.methodType() != QMetaMethod::Signal, m.methodSignature().constData());
        if (m.methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(m.methodSignature());
    }
    // Signatures are compared in moc's normalised form and in declaration order. Renaming,
    // reordering or changing a parameter type of a slot breaks this list.
    QCOMPARE(slotNames,
             (QStringList{"onRepositoryMessage(QString)", "on_UpDateFirmware_pressed()",
                          "onFindDeviceType(UsbDfu::usbDfuDevice_TypeDef)", "onPercentageUpDateRadioModule(int)",
                          "on_actionZR4000_SOLVAK_triggered()", "on_actionZR143_MURANE_triggered()",
                          "on_actionKVR7000_DASK_triggered()", "on_actionKVR8000_KORVEX_triggered()"}));
}

// The window's comparisons and radio progress slot are the free functions of
// handheldupdate.h (their tables are in tst_handheldupdate): one case each
// shows the window goes through them.
void TestMainWindow::handheldDecisionsOnTheWindow()
{
    MainWindow w;
    // One row each from the handheld tables: 10 beats 9 piecewise, and 2.1 loses to 2.2 as
    // decimals.
    QCOMPARE(w.compareAppVersion("3.10", "3.9"), 1);
    QCOMPARE(w.compareRadioVersion("2.10", "02.2"), -1);
    // invokeMethod with DirectConnection calls the slot by name synchronously and returns false if
    // no such slot exists. 3 maps to 16 and 100 to 55 on the bar.
    QVERIFY(QMetaObject::invokeMethod(&w, "onPercentageUpDateRadioModule", Qt::DirectConnection, Q_ARG(int, 3)));
    QCOMPARE(w.findChild<QProgressBar *>("progressBarFirmware")->value(), 16);
    QVERIFY(QMetaObject::invokeMethod(&w, "onPercentageUpDateRadioModule", Qt::DirectConnection, Q_ARG(int, 100)));
    QCOMPARE(w.findChild<QProgressBar *>("progressBarFirmware")->value(), 55);
}

void TestMainWindow::repositoryFolder_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("hw");
    QTest::addColumn<QString>("fw");
    QTest::addColumn<QString>("folder");

    // For KVR7 the board code found in hw picks the folder. H23KBZ9Q and H23KB go to the LTE
    // subfolder when hw carries "-LTE" or the firmware major is 4; 14 and a non-number do not
    // count as 4.
    QTest::newRow("Z9Q, LTE line") << "KVR7"
                                   << "2.1-H23KBZ9Q KVR7-LTE"
                                   << "3.12 D H23KBZ9Q"
                                   << "KVR7000/H23KBZ9Q/LTE";
    // hw "2.1-H23KBZ9Q" also contains "H23KB", yet the folder is H23KBZ9Q, so the longer code must
    // be matched first.
    QTest::newRow("Z9Q, major 4") << "KVR7"
                                  << "2.1-H23KBZ9Q KVR7"
                                  << "4.12 D H23KBZ9Q"
                                  << "KVR7000/H23KBZ9Q/LTE";
    QTest::newRow("Z9Q, major 3") << "KVR7"
                                  << "2.1-H23KBZ9Q KVR7"
                                  << "3.12 D H23KBZ9Q"
                                  << "KVR7000/H23KBZ9Q";
    // H21KA gets its folder whatever the hardware suffix or firmware; no LTE split applies.
    QTest::newRow("H21KA whatever else") << "KVR7"
                                         << "2.1-H21KA KVR7-LTE"
                                         << "4.1"
                                         << "KVR7000/H21KA";
    QTest::newRow("H23KB, major 4") << "KVR7"
                                    << "2.1-H23KB KVR7"
                                    << "4.0"
                                    << "KVR7000/H23KB/LTE";
    QTest::newRow("H23KB, major 14") << "KVR7"
                                     << "2.1-H23KB KVR7"
                                     << "14.0"
                                     << "KVR7000/H23KB";
    QTest::newRow("H23KB, major no number") << "KVR7"
                                            << "2.1-H23KB KVR7"
                                            << "x.1"
                                            << "KVR7000/H23KB";
    // An unknown board, or a known code in other letter case, gives an empty folder.
    QTest::newRow("KVR7 unknown board") << "KVR7"
                                        << "2.1-ABC KVR7"
                                        << "4.1"
                                        << "";
    QTest::newRow("codes are case-sensitive") << "KVR7"
                                              << "2.1-h23kb KVR7"
                                              << "3.1"
                                              << "";
    // For ZR143, H23KB wins when both codes occur, even though H21KB comes first in the text.
    // H21KA is not a ZR143 code and gives empty.
    QTest::newRow("ZR143 H23KB before H21KB") << "ZR143"
                                              << "2.1-H21KB H23KB"
                                              << ""
                                              << "ZR143/H23KB";
    QTest::newRow("ZR143 H21KB") << "ZR143"
                                 << "2.1-H21KB"
                                 << ""
                                 << "ZR143/H21KB";
    QTest::newRow("ZR143 H21KA") << "ZR143"
                                 << "2.1-H21KA"
                                 << ""
                                 << "";
    // KVR8 knows only W902RQX; any other board gives empty.
    QTest::newRow("KVR8 W902RQX") << "KVR8"
                                  << "2.1-W902RQX"
                                  << ""
                                  << "KVR8000/W902RQX";
    QTest::newRow("KVR8 other board") << "KVR8"
                                      << "2.1-H23KB"
                                      << ""
                                      << "";
}

void TestMainWindow::repositoryFolder()
{
    QFETCH(QString, model);
    QFETCH(QString, hw);
    QFETCH(QString, fw);
    QFETCH(QString, folder);
    // The model column picks the function to call. The fw column is read only for KVR7.
    if (model == "KVR7")
        QCOMPARE(FirmwareFolder::kvr7(hw, fw), folder);
    else if (model == "ZR143")
        QCOMPARE(FirmwareFolder::zr143(hw), folder);
    else
        QCOMPARE(FirmwareFolder::kvr8(hw), folder);
}

void TestMainWindow::firstFileOfFolder_data()
{
    // A trailing "/" makes a folder, "@" a symbolic link (named .lnk: on Windows a link is a
    // shortcut file of that suffix).
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("first");

    // The rows show that firstFile returns the bare name of the first plain file, sorted without
    // regard to case, or empty if there is none. Folders, links and hidden files are skipped, and
    // patterns match without regard to case.
    QTest::newRow("two files, case ignored") << QStringList{"b.bin", "A.bin"} << ""
                                             << "A.bin";
    QTest::newRow("lower case first") << QStringList{"B.bin", "a.BIN"} << ""
                                      << "a.BIN";
    QTest::newRow("no folders, links or hidden files") << QStringList{"0dir/", "@0link.lnk", ".0hidden", "z.bin"} << ""
                                                       << "z.bin";
    QTest::newRow("pattern ignores case") << QStringList{"a.txt", "x.APK", "b.apk"} << "*.apk"
                                          << "b.apk";
    QTest::newRow("nothing") << QStringList{"a.txt"} << "*.apk"
                             << "";
}

void TestMainWindow::firstFileOfFolder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, pattern);
    QFETCH(QString, first);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    for (const QString &f : files) {
        if (f.endsWith('/')) {
            // A trailing "/" is accepted by mkdir as it stands.
            QVERIFY(dir.mkdir(f));
        } else if (!f.startsWith('@')) {
            QFile file(dir.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    // Links point at the last plain file.
    for (const QString &f : files) {
        // Links are made after all files exist and point at files.last(), so the last entry must
        // be a plain file. mid(1) drops the "@".
        if (f.startsWith('@'))
            QVERIFY(QFile::link(dir.filePath(files.last()), dir.filePath(f.mid(1))));
    }
    // An empty pattern becomes an empty list, which here stands for no filter.
    const QStringList patterns = pattern.isEmpty() ? QStringList() : QStringList{pattern};
    QCOMPARE(FirmwareFolder::firstFile(tmp.path(), patterns), first);
}

void TestMainWindow::writeProgress_data()
{
    // Events in the order the flash library sends them: a status text, "%N" a
    // load-bar value, "ok"/"fail" the end of the write. After each event, what
    // the bar shows: "wait K" (erasing page K) or the percentage.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("shown");

    // Four pages; the last one, holding the image's end, is erased in the
    // middle of the write phase.
    const QStringList erase{"Erasing 3 pages\n",
                            "erasing sector 50 at 0x08019000\n",
                            "%33",
                            "erasing sector 51 at 0x08019800\n",
                            "%66",
                            "erasing sector 52 at 0x0801A000\n",
                            "%100"};
    const QStringList erased{"0%", "wait 50", "wait 50", "wait 51", "wait 51", "wait 52", "wait 52"};
    // After the write title the bar shows percentages. A later "erasing sector 53" line does not
    // bring back a wait text, and 74% stays 74%.
    const QStringList write{"Writing and verifying 6202 bytes\n", "%1",  "%20", "%50", "%74",
                            "erasing sector 53 at 0x0801A800\n",  "%74", "%87"};
    const QStringList written{"0%", "1%", "20%", "50%", "74%", "74%", "74%", "87%"};

    // A load bar at 100 shows only 99% until the verified line arrives. Then 100% shows, and "ok"
    // keeps it.
    QTest::newRow("whole image written and verified")
        << erase + write + QStringList{"%100", "Download verified successfully\n", "ok"}
        << erased + written + QStringList{"99%", "100%", "100%"};
    QTest::newRow("load bar at its end before the verify is reported")
        << QStringList{"Writing and verifying 6202 bytes\n", "%100", "ok"} << QStringList{"0%", "99%", "100%"};
    // After the mismatch the bar holds 87%. The new write title and "%30" do not lower it, "%100"
    // shows 99, and the verified line shows 100. The final "fail" drops it back to 99%, so a
    // failed write never ends on 100.
    QTest::newRow("verify mismatch in the last page, old content written back")
        << erase + write
               + QStringList{"verify failed at 0x0801A810: wrote 0x00, read 0xFF\n",
                             "erasing sector 53 at 0x0801A800\n",
                             "Writing and verifying 2048 bytes\n",
                             "%30",
                             "%100",
                             "Download verified successfully\n",
                             "fail"}
        << erased + written + QStringList{"87%", "87%", "87%", "87%", "99%", "100%", "99%"};
    // Failing while a sector is shown clears the wait text, and the bar shows 0%.
    QTest::newRow("unplugged while erasing")
        << QStringList{"Erasing 3 pages\n", "erasing sector 50 at 0x08019000\n", "%33", "fail"}
        << QStringList{"0%", "wait 50", "wait 50", "0%"};
    // A write failure keeps the percentage reached; it does not reset to 0.
    QTest::newRow("write error part way")
        << QStringList{"Writing and verifying 6202 bytes\n", "%40", "fail"} << QStringList{"0%", "40%", "40%"};
    // The sector number is read after "erasing sector" whatever separators follow, and with a CRLF
    // ending. No erase title needs to come first.
    QTest::newRow("erase text without a title, with other separators")
        << QStringList{"erasing sector 12 @: 0x08019000\r\n"} << QStringList{"wait 12"};
    // Without a number the text is ignored and no wait text appears.
    QTest::newRow("erase text without a sector") << QStringList{"erasing sector"} << QStringList{"0%"};
    // A load-bar value before any write title is ignored, and so is a verified line without a
    // write: both leave 0%.
    QTest::newRow("load bar before the write title") << QStringList{"%50"} << QStringList{"0%"};
    QTest::newRow("verified without a write") << QStringList{"Download verified successfully\n"} << QStringList{"0%"};
}

// The bar during one image write: erase status drives the waiting text,
// writing and verifying one percentage that never goes down, and only a
// verified image shows 100.
void TestMainWindow::writeProgress()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, shown);
    // Events and expected displays must pair one to one, or the comparison at the end is
    // meaningless.
    QCOMPARE(events.size(), shown.size());

    WriteProgress progress;
    // Reset before the first event, so each row starts from the same state.
    progress.reset();
    QStringList seen;
    for (const QString &event : events) {
        if (event == QLatin1String("ok") || event == QLatin1String("fail"))
            progress.finish(event == QLatin1String("ok"));
        else if (event.startsWith(QLatin1Char('%')))
            progress.percent(event.mid(1).toInt());
        else
            progress.text(event);
        // The bar's text after each event: "wait N" while a sector is set, otherwise the value
        // with a percent sign.
        seen << (progress.sector().isEmpty() ? QString::number(progress.value()) + QLatin1Char('%')
                                             : QStringLiteral("wait ") + progress.sector());
    }
    QCOMPARE(seen, shown);
}

// QTEST_MAIN creates a QApplication, which every widget test here needs.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
