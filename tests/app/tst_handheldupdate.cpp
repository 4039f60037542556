// The handheld update's decisions without a window: version comparisons,
// the radio module's blocking version and the radio flashing's place on the
// progress bar.

#include "handheldupdate.h"

#include <QtTest>

// Each *_data slot fills a table and QtTest runs the matching slot once per row. The functions
// under test are reached through HandheldUpdate:: without an object, so no window is built.
class TestHandheldUpdate : public QObject
{
    Q_OBJECT

private slots:
    void appVersions_data();
    void appVersions();
    void radioVersions_data();
    void radioVersions();
    void radioModuleBlocked_data();
    void radioModuleBlocked();
    void radioProgress_data();
    void radioProgress();
};

void TestHandheldUpdate::appVersions_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("result");

    // compareAppVersion splits at dots and compares piece by piece as numbers. A missing, empty or
    // non-numeric piece counts 0, and the text from the first hyphen on is dropped. For example,
    // "3.10" against "3.9" compares 10 with 9 and gives 1, where a text comparison would put
    // "3.1…" first.
    QTest::newRow("missing pieces count 0") << "3.1"
                                            << "3.1.0" << 0;
    QTest::newRow("numbers, not text") << "3.10"
                                       << "3.9" << 1;
    QTest::newRow("older major") << "2.9"
                                 << "10.0" << -1;
    QTest::newRow("suffix ignored") << "3.1.0-AD"
                                    << "3.1.0-XY" << 0;
    QTest::newRow("suffixed newer") << "3.1.0-AD"
                                    << "3.0.9" << 1;
    // Cutting at the first hyphen leaves "3.2" of "3.2-AD-1.9", so the later "1.9" never takes
    // part and the row ties with "3.2".
    QTest::newRow("only the first hyphen cuts") << "3.2-AD-1.9"
                                                << "3.2" << 0;
    QTest::newRow("empty equals 0") << ""
                                    << "0" << 0;
    QTest::newRow("empty is older") << ""
                                    << "3.0.0-AD" << -1;
    QTest::newRow("not a number counts 0") << "3.a"
                                           << "3.0" << 0;
    QTest::newRow("empty piece counts 0") << "3..1"
                                          << "3.0.1" << 0;
    // Comparison stops at the first unequal piece: 2 beats 1 in the second place, so the third
    // piece 99 is never weighed against 0.
    QTest::newRow("first difference decides") << "3.2.0"
                                              << "3.1.99" << 1;
}

void TestHandheldUpdate::appVersions()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, result);
    QCOMPARE(HandheldUpdate::compareAppVersion(first, second), result);
    // Swapping the arguments must negate the result, so every row also checks the reverse order,
    // and tied rows must give 0 both ways.
    QCOMPARE(HandheldUpdate::compareAppVersion(second, first), -result);
}

void TestHandheldUpdate::radioVersions_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("result");

    // Radio versions are compared as whole decimal numbers, not piecewise. "2.1" and "02.10" both
    // read 2.1 and tie, while "2.10" is 2.1 and loses to "02.2", which is 2.2.
    QTest::newRow("file 2.08, module 02.07") << "2.08"
                                             << "02.07" << 1;
    QTest::newRow("file 2.1, module 02.10") << "2.1"
                                            << "02.10" << 0;
    QTest::newRow("decimal, not piecewise") << "2.10"
                                            << "02.2" << -1;
    QTest::newRow("two-digit major") << "12.3"
                                     << "2.9" << 1;
    // A string that does not read as a number (empty, "x", or "2,08" with a comma) ranks below any
    // number and ties with another non-number.
    QTest::newRow("no module version") << "2.08"
                                       << "" << 1;
    QTest::newRow("no file version") << ""
                                     << "02.07" << -1;
    QTest::newRow("neither is a number") << "x"
                                         << "" << 0;
    QTest::newRow("decimal comma is no number") << "2,08"
                                                << "" << 0;
}

void TestHandheldUpdate::radioVersions()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, result);
    QCOMPARE(HandheldUpdate::compareRadioVersion(first, second), result);
    QCOMPARE(HandheldUpdate::compareRadioVersion(second, first), -result);
}

void TestHandheldUpdate::radioModuleBlocked_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("blocked");

    // The rows make the check textual: "01" and "01.12" block, "1.12" and "011.2" do not, so the
    // major part must read exactly "01". An empty reply from the module does not block.
    QTest::newRow("01.12") << "01.12" << true;
    QTest::newRow("major alone") << "01" << true;
    QTest::newRow("02.07") << "02.07" << false;
    QTest::newRow("1.12: text, not number") << "1.12" << false;
    QTest::newRow("011.2") << "011.2" << false;
    QTest::newRow("no answer") << "" << false;
}

void TestHandheldUpdate::radioModuleBlocked()
{
    QFETCH(QString, version);
    QFETCH(bool, blocked);
    QCOMPARE(HandheldUpdate::radioModuleBlocked(version), blocked);
}

void TestHandheldUpdate::radioProgress_data()
{
    QTest::addColumn<int>("percentage");
    QTest::addColumn<int>("bar");

    // The rows fit 15 + p*40/100 with the fraction dropped: 1 gives 15.4, shown as 15; 3 gives
    // 16.2, shown as 16; 99 gives 54.6, shown as 54; 100 gives 55.
    QTest::newRow("0") << 0 << 15;
    QTest::newRow("1 truncated") << 1 << 15;
    QTest::newRow("3") << 3 << 16;
    QTest::newRow("50") << 50 << 35;
    QTest::newRow("99") << 99 << 54;
    QTest::newRow("231 of 231") << 100 << 55;
    // Nothing caps the input: 172 gives 15 + 68.8, shown as 83, past the 55 a full image reaches.
    QTest::newRow("more packets than a full image") << 172 << 83;
}

// The radio flashing fills the bar from 15 to 55.
void TestHandheldUpdate::radioProgress()
{
    QFETCH(int, percentage);
    QFETCH(int, bar);
    QCOMPARE(HandheldUpdate::radioProgress(percentage), bar);
}

// QTEST_APPLESS_MAIN creates no QApplication, so nothing these tests call may build widgets.
QTEST_APPLESS_MAIN(TestHandheldUpdate)
#include "tst_handheldupdate.moc"
