// CSV of the update history: what is written reads back the same, with our
// reader and with Python's csv module as an independent one; malformed text
// is refused.
#include <QtTest>

#include "historycsv.h"

namespace {

QVector<UpdateRecord> awkwardRecords()
{
    UpdateRecord a;
    a.id = 7;
    // Milliseconds and an explicit UTC zone are set so the round trip shows that the timestamp
    // keeps both its sub-second part and its zone.
    a.startedAt = QDateTime(QDate(2026, 12, 13), QTime(5, 20, 1, 250), Qt::UTC);
    a.deviceKind = QStringLiteral("KVR7000");
    // Holds a comma and quotes together, so the writer must both quote the field and double the
    // quotes inside it.
    a.model = QStringLiteral("KVR7300, \"LTE\"");
    a.serial = QStringLiteral("240117");
    a.fwBefore = QStringLiteral("4.12 OLD H23KB");
    a.fwAfter = QStringLiteral("4.20 2026-11-30 H23KB");
    // Semicolons, slashes and a comma in one key check that only commas and quotes decide the
    // quoting, not other separators.
    a.objectKey = QStringLiteral("KVR7000/H23KB/LTE/image.bin; KVR7000/x,y.bin");
    a.etag = QStringLiteral("9e107d9d372bb6826bd81d3542a419d6");
    a.result = UpdateRecord::Refused;
    a.step = QStringLiteral("check");
    // A carriage return and line feed inside a field, then a lone line feed, must come back
    // exactly as written and must not be read as the end of a record.
    a.reason = QStringLiteral("Nessun aggiornamento\r\ndisponibile\nè così");
    a.durationMs = 41250;
    a.programVersion = QStringLiteral("00.08");

    UpdateRecord b; // mostly empty, with blanks at the ends and a lone quote
    b.id = 8;
    b.deviceKind = QStringLiteral("ZR4000");
    b.appBefore = QStringLiteral(" 3.0.0-AD ");
    b.appAfter = QStringLiteral("\"");
    b.result = UpdateRecord::Interrupted;
    return {a, b};
}

} // namespace

class TestHistoryCsv : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void pythonReadsTheSameFields();
    void malformed_data();
    void malformed();
};

void TestHistoryCsv::roundTrip()
{
    const QVector<UpdateRecord> records = awkwardRecords();
    const QByteArray csv = HistoryCsv::write(records);
    // The header is the first row and lists the names of UpdateRecord::columns() in order,
    // starting with id.
    QVERIFY(csv.startsWith("id,started_at,device_kind,"));
    QVector<UpdateRecord> back;
    QString error;
    QVERIFY2(HistoryCsv::read(csv, &back, &error), qPrintable(error));
    QCOMPARE(back.size(), records.size());
    for (int i = 0; i < records.size(); ++i) {
        // Comparing each column first makes a failure name the field that differs before the
        // whole-record comparison below.
        for (const QString &c : UpdateRecord::columns())
            QCOMPARE(back[i].value(c), records[i].value(c));
    }
    QVERIFY(back == records);

    // No rows: the header alone, read back as nothing.
    QVector<UpdateRecord> none;
    // Writing no records still emits the header, which read accepts as zero records, unlike the
    // empty input refused in malformed_data.
    QVERIFY(HistoryCsv::read(HistoryCsv::write({}), &none));
    QVERIFY(none.isEmpty());
}

void TestHistoryCsv::pythonReadsTheSameFields()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    const QVector<UpdateRecord> records = awkwardRecords();
    QProcess p;
    // Opening stdin with newline='' stops Python from translating line endings, so the CR LF
    // inside the quoted field reaches the parsed row unchanged; all rows are printed as one JSON
    // list of string lists.
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral(
                         "import csv, io, json, sys\n"
                         "rows = list(csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', newline='')))\n"
                         "sys.stdout.write(json.dumps(rows))\n")});
    QVERIFY(p.waitForStarted());
    p.write(HistoryCsv::write(records));
    // Closing the write channel gives the script end of input; without it the script keeps reading
    // and the wait below times out.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    // One row more than the records, for the header.
    QCOMPARE(rows.size(), records.size() + 1);
    const QStringList &columns = UpdateRecord::columns();
    for (int c = 0; c < columns.size(); ++c)
        QCOMPARE(rows[0].toArray()[c].toString(), columns[c]);
    for (int i = 0; i < records.size(); ++i) {
        for (int c = 0; c < columns.size(); ++c)
            QCOMPARE(rows[i + 1].toArray()[c].toString(), records[i].value(columns[c]).toString());
    }
}

void TestHistoryCsv::malformed_data()
{
    QTest::addColumn<QByteArray>("csv");
    // With no header at all the input is refused, while the header alone is accepted.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("quote not closed") << QByteArray("id,serial\r\n1,\"24\r\n");
    QTest::newRow("text after a closing quote") << QByteArray("id,serial\r\n1,\"24\"x\r\n");
    // A short row is an error rather than being padded with empty fields.
    QTest::newRow("fewer fields than the header") << QByteArray("id,serial,model\r\n1,24\r\n");
}

void TestHistoryCsv::malformed()
{
    QFETCH(QByteArray, csv);
    QVector<UpdateRecord> records;
    QString error;
    // A refusal must both return false and give a message.
    QVERIFY(!HistoryCsv::read(csv, &records, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestHistoryCsv)
#include "tst_historycsv.moc"
