// The diagnostic log file (masking, size bound, rotation) and the support
// report archive, opened with Debian's tar: the files it holds, and no
// configured secret value anywhere in it.
#include <QtTest>

#include "diagnosticlog.h"
#include "historydatabase.h"
#include "supportreport.h"

namespace {

// Sample credentials used as the values that must be masked; the tests look for their UTF-8 bytes
// in every output.
const QString kKeyId = QStringLiteral("AKIDEXAMPLEKVR0042");
const QString kSecret = QStringLiteral("wJtfdCAcwGQOD/F6ORIBQ+xQsApnOLxu");

// Unpacks a gzip-compressed tar archive into an existing folder with the system tar. A timeout
// after 30 s, a crash or a nonzero exit all return false and put tar's standard error into error,
// which must not be null.
bool untar(const QString &archive, const QString &into, QString *error)
{
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), into});
    if (!tar.waitForFinished(30000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        *error = QString::fromLocal8Bit(tar.readAllStandardError());
        return false;
    }
    return true;
}

// Reads every regular file under root, hidden ones included and through all subfolders, into a map
// keyed by its path relative to root with '/' separators. The QMap keeps its keys sorted, so
// keys() comes back in alphabetical order, which the report test compares against a literal list.
// A file that cannot be opened is left out without an error.
QMap<QString, QByteArray> filesUnder(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(f.fileName()), f.readAll());
    }
    return files;
}

} // namespace

class TestSupportReport : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function, so every test installs the log afresh in its own temporary
    // folder.
    void cleanup() { DiagnosticLog::uninstall(); }
    void logMasksSecretsAndKeepsLines();
    void logRotatesWithinItsBound();
    void reportHoldsNoSecret();
    void reportIntoMissingFolderFails();
};

void TestSupportReport::logMasksSecretsAndKeepsLines()
{
    QTemporaryDir dir;
    // The third value is only two characters long and is expected to stay readable in the log:
    // values that short are not masked.
    QVERIFY(DiagnosticLog::install(dir.path(), {kKeyId, kSecret, QStringLiteral("ab")}));
    // The file name inside the folder is fixed; the report test expects the same name inside its
    // archive.
    QCOMPARE(DiagnosticLog::fileName(), dir.filePath(QStringLiteral("kvr-quickpatch.log")));
    // Goes through Qt's message handler, which the installed log captures; both values must come
    // out as ****.
    qWarning("signing with %s and %s", qPrintable(kKeyId), qPrintable(kSecret));
    // The embedded newline must come out as a continuation line indented by four spaces, so it is
    // not mistaken for a new entry with its own timestamp.
    qInfo("two\nlines");
    qDebug("ab stays: a secret that short is not masked");

    // 1 MiB is far more than this test writes, so the whole log comes back.
    const QByteArray log = DiagnosticLog::recent(1 << 20);
    // The log text is the failure message, so a leak shows exactly what was written.
    QVERIFY2(!log.contains(kKeyId.toUtf8()) && !log.contains(kSecret.toUtf8()), log.constData());
    // After the timestamp each entry reads " <type> <category>: <message>", where "default" is
    // Qt's default logging category.
    QVERIFY2(log.contains(" warning default: signing with **** and ****\n"), log.constData());
    QVERIFY(log.contains(" info default: two\n    lines\n"));
    QVERIFY(log.contains("ab stays"));
    // Every line starts with its UTC time.
    for (const QByteArray &line : log.split('\n')) {
        // The log ends with a newline, so the split yields a final empty element. Continuation
        // lines carry no time. The first 24 characters are the length of an ISO time with
        // milliseconds and a trailing Z, as in yyyy-MM-ddTHH:mm:ss.zzzZ.
        if (!line.isEmpty() && !line.startsWith("    "))
            QVERIFY2(QDateTime::fromString(QString::fromLatin1(line.left(24)), Qt::ISODateWithMs).isValid(),
                     line.constData());
    }
}

void TestSupportReport::logRotatesWithinItsBound()
{
    QTemporaryDir dir;
    // Each file may hold at most 8192 bytes.
    const qint64 bound = 8192;
    // Folder, no values to mask, the size bound of each file, and the number of rotated files to
    // keep.
    QVERIFY(DiagnosticLog::install(dir.path(), {}, bound, 2));
    // Each entry is about 110 bytes (24-byte time, " info default: ", "line NNNN ", 60 x's,
    // newline), so 600 of them make about 66 KB. That is well beyond the 24 KiB of the current
    // file and two rotated ones, so the oldest lines must have been dropped.
    for (int i = 0; i < 600; ++i)
        qInfo("line %04d %s", i, QByteArray(60, 'x').constData());

    const QString log = dir.filePath(QStringLiteral("kvr-quickpatch.log"));
    // The current file and both rotated copies must exist and each stay within the bound.
    for (const QString &name : {log, log + QStringLiteral(".1"), log + QStringLiteral(".2")}) {
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
        QVERIFY2(QFileInfo(name).size() <= bound, qPrintable(name));
    }
    // The count given at install caps the rotated copies at two.
    QVERIFY(!QFileInfo::exists(log + QStringLiteral(".3")));

    // The newest lines, oldest first, starting on a whole line.
    const QByteArray tail = DiagnosticLog::recent(10000);
    // 10000 bytes is more than one file's 8192, so the tail has to join the end of ".1" to the
    // current file. Starting on a whole line cuts less than one 110-byte entry off the 10000,
    // hence more than 9000.
    QVERIFY(tail.size() <= 10000 && tail.size() > 9000);
    // A tail that begins at a line start has its timestamp in the first 24 bytes.
    QVERIFY2(QDateTime::fromString(QString::fromLatin1(tail.left(24)), Qt::ISODateWithMs).isValid(),
             tail.left(40).constData());
    // The last line written (i = 599) closes the tail.
    QVERIFY(tail.endsWith(QByteArray("line 0599 ") + QByteArray(60, 'x') + '\n'));
    // trimmed drops the final newline, so no empty element is left. Each line's number must be the
    // previous one plus one, which proves there is no gap or reordering where the rotated file
    // meets the current one.
    const QList<QByteArray> lines = tail.trimmed().split('\n');
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines[i].mid(lines[i].indexOf("line ") + 5, 4).toInt(),
                 lines[i - 1].mid(lines[i - 1].indexOf("line ") + 5, 4).toInt() + 1);
}

// The secrets reach every source of the report: the log (written before the
// log knew them), the history (a reason quoting one), the settings. The
// archive, unpacked by tar, has the five files and none of the values.
void TestSupportReport::reportHoldsNoSecret()
{
    QTemporaryDir dir;
    // No values to mask are given here, so the next line reaches the log file in clear.
    QVERIFY(DiagnosticLog::install(dir.filePath(QStringLiteral("data")), {}));
    qWarning("a careless line: key %s secret %s", qPrintable(kKeyId), qPrintable(kSecret));

    // The database file sits in the same data folder as the log.
    HistoryDatabase history(dir.filePath(QStringLiteral("data/history.sqlite")));
    QVERIFY(history.open());
    UpdateRecord row;
    row.deviceKind = QStringLiteral("KVR7000");
    row.serial = QStringLiteral("240117");
    row.result = UpdateRecord::Failed;
    row.reason = QStringLiteral("rejected credentials ") + kKeyId;
    // Stores 60 rows, more than the 25 the report is asked for, so the CSV has to be cut down.
    for (int i = 0; i < 60; ++i)
        QVERIFY(history.store(-1, row) > 0);

    SupportReport report;
    // Appears in versions.txt as "KVR QuickPatch: 00.08", checked at the end.
    report.programVersion = QStringLiteral("00.08");
    // Each pair is written to device.txt as "label value" on its own line.
    report.device = {{QStringLiteral("Modello:"), QStringLiteral("KVR7300")},
                     {QStringLiteral("S/N:"), QStringLiteral("240117")}};
    // Each entry is name, value and a flag that marks it secret. A secret one is written as "****
    // (set, masked)", an empty value as "(not set)", and any other value in clear.
    report.settings = {{QStringLiteral("KVR_S3_ENDPOINT"), QStringLiteral("https://localhost:7443"), false},
                       {QStringLiteral("KVR_S3_ACCESS_KEY_ID"), kKeyId, true},
                       {QStringLiteral("KVR_S3_SECRET_ACCESS_KEY"), kSecret, true},
                       {QStringLiteral("KVR_S3_CA_FILE"), QString(), false}};
    // Only 25 of the 60 stored rows go into history.csv.
    report.historyRows = 25;
    const QString archive = dir.filePath(QStringLiteral("report.tar.gz"));
    QString error;
    QVERIFY2(report.write(archive, &history, &error), qPrintable(error));

    const QString out = dir.filePath(QStringLiteral("out"));
    // tar -C needs the target folder to exist.
    QVERIFY(QDir().mkpath(out));
    QVERIFY2(untar(archive, out, &error), qPrintable(error));
    const QMap<QString, QByteArray> files = filesUnder(out);
    // Exactly these five files, all under a top-level report folder, in the sorted order of the
    // map keys.
    QCOMPARE(files.keys(), (QStringList{"report/device.txt", "report/history.csv", "report/kvr-quickpatch.log",
                                        "report/settings.txt", "report/versions.txt"}));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY2(!it.value().contains(kKeyId.toUtf8()), qPrintable(it.key()));
        QVERIFY2(!it.value().contains(kSecret.toUtf8()), qPrintable(it.key()));
    }
    // Nor in the compressed bytes, in case tar missed something.
    QFile raw(archive);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(!raw.readAll().contains(kKeyId.toUtf8()));

    const QString settings = QString::fromUtf8(files.value("report/settings.txt"));
    QVERIFY(settings.contains(QStringLiteral("KVR_S3_ENDPOINT = https://localhost:7443\n")));
    QVERIFY(settings.contains(QStringLiteral("KVR_S3_SECRET_ACCESS_KEY = **** (set, masked)\n")));
    QVERIFY(settings.contains(QStringLiteral("KVR_S3_CA_FILE = (not set)\n")));
    QCOMPARE(files.value("report/device.txt"), QByteArray("Modello: KVR7300\nS/N: 240117\n"));
    QVERIFY(files.value("report/kvr-quickpatch.log").contains("a careless line: key **** secret ****"));
    const QByteArray csv = files.value("report/history.csv");
    // 26 newlines are one header line plus the 25 requested rows.
    QCOMPARE(csv.count('\n'), 26);
    QVERIFY(csv.contains("rejected credentials ****"));
    const QByteArray versions = files.value("report/versions.txt");
    QVERIFY(versions.contains("KVR QuickPatch: 00.08\n"));
    // qVersion() reports the Qt version the test runs against, which can differ from the one it
    // was built with.
    QVERIFY(versions.contains(QByteArray("Qt (running): ") + qVersion()));
    // The database object's own report of its SQLite version is the reference.
    QVERIFY(versions.contains(QByteArray("SQLite: ") + history.sqliteVersion().toUtf8()));
    // Only the major version prefix is checked.
    QVERIFY(versions.contains("zlib: 1."));
}

void TestSupportReport::reportIntoMissingFolderFails()
{
    QTemporaryDir dir;
    SupportReport report;
    QString error;
    const QString archive = dir.filePath(QStringLiteral("missing/report.tar.gz"));
    // No history is needed to fail. The "missing" folder does not exist, so the write must report
    // an error and leave no archive behind.
    QVERIFY(!report.write(archive, nullptr, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(archive));
}

QTEST_GUILESS_MAIN(TestSupportReport)
#include "tst_supportreport.moc"
