// Start-up pieces: the compiled-in Resource bundle, the Azonix font and the
// choice of translation catalogue.
#include <QtTest>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QResource>
#include <QTranslator>

#include "mainwindow.h"
#include "startup.h"

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void fontRegistersAsAzonix();
    void bundlePictures_data();
    void bundlePictures();
    void translationFileName();
    void translatorFallback_data();
    void translatorFallback();
    void englishCatalogueReachesTheWindow();

private:
    // A working directory with translations/ holding the given catalogues,
    // each a copy of the built English one.
    static QString workingDirWith(QTemporaryDir &dir, const QStringList &languages);
};

void TestStartup::fontRegistersAsAzonix()
{
    // addApplicationFont returns -1 when the font cannot be loaded.
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Azonix.otf"));
    QVERIFY(id != -1);
    QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{QStringLiteral("Azonix")});
    // The font must be stored uncompressed, like the pictures.
    QCOMPARE(QResource(QStringLiteral(":/fonts/Azonix.otf")).compressionAlgorithm(), QResource::NoCompression);
}

void TestStartup::bundlePictures_data()
{
    // Each picture is shown at its own size, cut by its label: it is made to
    // the label's size so that nothing of it is lost.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("logo") << ":/images/kvr_logo.png" << QSize(201, 51);
    QTest::newRow("kvr7") << ":/images/kvr7.png" << QSize(421, 521);
    QTest::newRow("kvr8") << ":/images/kvr8.png" << QSize(301, 721);
    QTest::newRow("zr143") << ":/images/zr143.png" << QSize(231, 681);
    QTest::newRow("zr4000") << ":/images/zr4000.png" << QSize(201, 701);
    QTest::newRow("no device") << ":/images/no_device.png" << QSize(411, 181);
    QTest::newRow("pictogram") << ":/images/kvr_pittogramma.png" << QSize(801, 711);
    QTest::newRow("icon") << ":/images/logo.ico" << QSize();
}

void TestStartup::bundlePictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    // An invalid QSize marks the icon row, which checks for several images instead of a size.
    if (size.isValid())
        QCOMPARE(image.size(), size);
    else
        QVERIFY(reader.imageCount() > 1); // the icon carries several sizes
    // Every picture must be stored uncompressed in the bundle.
    QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
}

void TestStartup::translationFileName()
{
#ifdef Q_OS_WIN
    // The path is relative to the working folder and uses the platform's separator.
    QCOMPARE(Startup::translationFile("it"), QStringLiteral("translations\\KVR_QuickPatch_it.qm"));
#else
    QCOMPARE(Startup::translationFile("it"), QStringLiteral("translations/KVR_QuickPatch_it.qm"));
#endif
}

// Every copy is the built English catalogue, whatever language its name gives, so the tests check
// only which file is chosen. An empty list creates no translations folder, and an empty return
// means a copy failed.
QString TestStartup::workingDirWith(QTemporaryDir &dir, const QStringList &languages)
{
    const QString built = QStringLiteral(KVR_BINARY_DIR "/bin/translations/KVR_QuickPatch_en.qm");
    if (!languages.isEmpty())
        QDir(dir.path()).mkdir("translations");
    for (const QString &language : languages) {
        if (!QFile::copy(built, dir.filePath("translations/KVR_QuickPatch_" + language + ".qm")))
            return QString();
    }
    return dir.path();
}

void TestStartup::translatorFallback_data()
{
    QTest::addColumn<QStringList>("catalogues");
    QTest::addColumn<QStringList>("besideProgram"); // catalogues under the program's folder
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("file");     // catalogue the translator holds
    QTest::addColumn<bool>("fromProgram"); // ... and whether it came from the program's folder

    const QStringList none;
    // de_CH takes the German catalogue over English. it_IT, "C" and an empty name fall back to
    // English, and with no English catalogue nothing loads and filePath stays empty.
    QTest::newRow("own language") << QStringList{"en", "de"} << none << "de_CH" << true << "KVR_QuickPatch_de.qm"
                                  << false;
    QTest::newRow("no catalogue for it_IT")
        << QStringList{"en"} << none << "it_IT" << true << "KVR_QuickPatch_en.qm" << false;
    QTest::newRow("locale C") << QStringList{"en"} << none << "C" << true << "KVR_QuickPatch_en.qm" << false;
    QTest::newRow("empty locale name") << QStringList{"en"} << none << "" << true << "KVR_QuickPatch_en.qm" << false;
    QTest::newRow("no English either") << QStringList{"de"} << none << "it_IT" << false << "" << false;
    QTest::newRow("no translations folder") << none << none << "it_IT" << false << "" << false;
    // An installed program: the working folder holds no catalogues, the program's folder does.
    QTest::newRow("installed: own language")
        << none << QStringList{"en", "de"} << "de_AT" << true << "KVR_QuickPatch_de.qm" << true;
    QTest::newRow("installed: English") << none << QStringList{"en"} << "it_IT" << true << "KVR_QuickPatch_en.qm"
                                        << true;
    // When both folders hold the catalogue, the working folder wins. An own-language catalogue
    // beside the program still wins over English in the working folder.
    QTest::newRow("working folder first")
        << QStringList{"de"} << QStringList{"de"} << "de_DE" << true << "KVR_QuickPatch_de.qm" << false;
    QTest::newRow("own language beside the program before English here")
        << QStringList{"en"} << QStringList{"de"} << "de_DE" << true << "KVR_QuickPatch_de.qm" << true;
}

void TestStartup::translatorFallback()
{
    QFETCH(QStringList, catalogues);
    QFETCH(QStringList, besideProgram);
    QFETCH(QString, locale);
    QFETCH(bool, loaded);
    QFETCH(QString, file);
    QFETCH(bool, fromProgram);

    QTemporaryDir dir;
    QTemporaryDir programDir;
    QVERIFY(dir.isValid() && programDir.isValid());
    const QString work = workingDirWith(dir, catalogues);
    const QString program = workingDirWith(programDir, besideProgram);
    QVERIFY(!work.isEmpty() && !program.isEmpty());
    const QString previous = QDir::currentPath();
    // Startup resolves catalogues relative to the current folder, so the test switches to the
    // temporary folder and restores the previous one right after loading.
    QVERIFY(QDir::setCurrent(work));
    QTranslator translator;
    const bool result = Startup::loadTranslation(translator, locale, program);
    QDir::setCurrent(previous);

    QCOMPARE(result, loaded);
    // With nothing loaded, filePath is empty and so is its file name, which matches the empty file
    // column.
    QCOMPARE(QFileInfo(translator.filePath()).fileName(), file);
    QCOMPARE(translator.isEmpty(), !loaded);
    if (loaded)
        QCOMPARE(translator.filePath().startsWith(program), fromProgram);
}

void TestStartup::englishCatalogueReachesTheWindow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = workingDirWith(dir, {"en"});
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work));
    QTranslator translator;
    // The call gives no program folder; it_IT has no catalogue, so English is chosen.
    QVERIFY(Startup::loadTranslation(translator, "it_IT"));
    QDir::setCurrent(previous);
    // Installed before the window is built, so its constructor already sees the English texts.
    QVERIFY(QCoreApplication::installTranslator(&translator));

    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("KVR QuickPatch 00.08"));
    auto *button = window.findChild<QPushButton *>("UpDateFirmware");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("UPDATE DEVICE"));
    auto *prompt = window.findChild<QLabel *>("label_ScrittaCollegare");
    QVERIFY(prompt);
    QCOMPARE(prompt->text(), QStringLiteral("connect device \n to update"));
    // Removed before the translator on the stack is destroyed, so the application is not left
    // holding it.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
