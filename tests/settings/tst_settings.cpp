// The list of deployment settings against the README's Settings table, and how a value is
// read from the environment.
#include <QtTest>

#include "settings.h"

namespace {

// The README's text of a cell, without its Markdown (code spans, bold).
QString plain(QString cell)
{
    // E.g. "**`KVR_DATA_DIR`**" becomes "KVR_DATA_DIR". Every backtick is removed, including any
    // inside the text.
    return cell.remove(QStringLiteral("**")).remove(QLatin1Char('`')).trimmed();
}

// Rows of the table under "## Settings": variable, default, meaning.
QList<QStringList> readmeSettingsTable(QString *error)
{
    // KVR_SOURCE_DIR is a string literal joined to the file name at compile time.
    QFile f(QStringLiteral(KVR_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = f.errorString();
        return {};
    }
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // The heading has to match a whole line exactly.
    int at = lines.indexOf(QStringLiteral("## Settings"));
    if (at < 0) {
        *error = QStringLiteral("no \"## Settings\" heading");
        return {};
    }
    // Moves to the first line starting with '|', the table's header row.
    while (++at < lines.size() && !lines.at(at).startsWith(QLatin1Char('|'))) {
    }
    QList<QStringList> rows;
    // Adding 2 skips the header and separator rows. Reading stops at the first line that does not
    // start with '|'.
    for (at += 2; at < lines.size() && lines.at(at).startsWith(QLatin1Char('|')); ++at) {
        QStringList cells = lines.at(at).split(QLatin1Char('|'));
        // "| a | b | c |" splits into five parts, with empty ones before the first bar and after
        // the last; cells 1 to 3 hold the data.
        if (cells.size() != 5) {
            *error = QStringLiteral("not three cells: ") + lines.at(at);
            return {};
        }
        rows.append({plain(cells.at(1)), plain(cells.at(2)), plain(cells.at(3))});
    }
    return rows;
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void listMatchesReadme();
    void environment_data();
    void environment();
};

// A setting added, renamed or re-documented on one side only shows here.
void tst_Settings::listMatchesReadme()
{
    QString error;
    const QList<QStringList> table = readmeSettingsTable(&error);
    QVERIFY2(!table.isEmpty(), qPrintable(error));
    QStringList readme, listed;
    for (const QStringList &row : table)
        readme << row.join(QStringLiteral(" | "));
    for (const Settings::Setting &s : Settings::all())
        listed << QStringList{QLatin1String(s.name), QString::fromUtf8(s.defaultText), QString::fromUtf8(s.meaning)}
                      .join(QStringLiteral(" | "));
    // Comparing row by row first shows the first differing row, and only then the counts.
    for (int i = 0; i < qMin(readme.size(), listed.size()); ++i)
        QCOMPARE(listed.at(i), readme.at(i));
    QCOMPARE(listed.size(), readme.size());

    // Secrets are the ones the README calls secret.
    for (const Settings::Setting &s : Settings::all())
        QCOMPARE(s.secret, QString::fromUtf8(s.meaning).endsWith(QStringLiteral("Secret.")));
    QVERIFY(Settings::find(QStringLiteral("KVR_DATA_DIR")));
    QVERIFY(!Settings::find(QStringLiteral("KVR_NOT_A_SETTING")));
}

void tst_Settings::environment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("read");

    QTest::newRow("unset: the fallback") << false << QByteArray() << "fallback";
    // Empty and whitespace-only values both count as unset.
    QTest::newRow("empty: the fallback") << true << QByteArray("") << "fallback";
    QTest::newRow("blank: the fallback") << true << QByteArray(" \t ") << "fallback";
    QTest::newRow("trimmed") << true << QByteArray("  eu-south-1\n") << "eu-south-1";
    QTest::newRow("inner spaces kept") << true << QByteArray("a b") << "a b";
}

void tst_Settings::environment()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QString, read);
    const char *name = "KVR_S3_REGION";
    if (set)
        qputenv(name, value);
    else
        qunsetenv(name);
    QCOMPARE(Settings::environment(name, QStringLiteral("fallback")), read);
    // Without a fallback, an unset or blank variable reads as a null QString.
    QCOMPARE(Settings::environment(name), read == QLatin1String("fallback") ? QString() : read);
    // Unset again so the value does not carry into the next row.
    qunsetenv(name);
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
