// The update feed read by the maintenance tool, its version order and its reply, and the
// command that installs a downloaded package.
#include "packageinstaller.h"
#include "updatefeed.h"

#include <QtTest>

namespace {
// Sixty-four lower-case hex characters, the length of a sha256 digest.
const QByteArray shaA = QByteArray(64, 'a');
// Sixteen hex characters repeated four times gives 64, in upper case, so the test can show parse
// stores it lower-cased.
const QByteArray shaB = QByteArray("0123456789ABCDEF").repeated(4);

// A null key (the default) builds one from the version, e.g. "0.9" gives
// "QuickPatch/debian-amd64/kvr-quickpatch_0.9_amd64.deb". An empty but non-null key such as "" is
// kept as an empty attribute.
QByteArray release(const QByteArray &version, const QByteArray &size = "100", const QByteArray &sha = shaA,
                   const QByteArray &key = QByteArray())
{
    const QByteArray k = key.isNull() ? "QuickPatch/debian-amd64/kvr-quickpatch_" + version + "_amd64.deb" : key;
    return "<release version=\"" + version + "\" key=\"" + k + "\" size=\"" + size + "\" sha256=\"" + sha + "\"/>";
}
QByteArray feed(const QByteArray &body)
{
    // Wraps the body in a feed element for debian-amd64 after an XML declaration.
    return "<?xml version=\"1.0\"?>\n<feed platform=\"debian-amd64\">" + body + "</feed>\n";
}
} // namespace

class TstUpdateFeed : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void compareVersions_data();
    void compareVersions();
    void newerThan();
    void updatesReply();
    void installCommand_data();
    void installCommand();
    void windowsInstallCommand();
};

void TstUpdateFeed::parse_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QString>("reason");

    // Releases keep their feed order and are not sorted: 0.8 comes before 0.10.
    QTest::newRow("two releases") << feed(release("0.8") + release("0.10", "5", shaB)) << true
                                  << QStringList{"0.8", "0.10"} << QString();
    QTest::newRow("empty feed") << feed("") << true << QStringList() << QString();
    QTest::newRow("other elements skipped")
        << feed("<note>x</note>" + release("1.2.3")) << true << QStringList{"1.2.3"} << QString();
    QTest::newRow("not a feed") << QByteArray("<updates/>") << false << QStringList() << "no <feed>";
    // An empty reason matches any error text, so this row only checks that parse fails.
    QTest::newRow("not XML") << QByteArray("<html><body>Access denied") << false << QStringList() << "";
    // The declaration and the feed start tag take 52 characters, so left(60) ends right after
    // "<release".
    QTest::newRow("cut off") << feed(release("0.9")).left(60) << false << QStringList() << "";
    QTest::newRow("version missing") << feed("<release key=\"k.deb\" size=\"1\" sha256=\"" + shaA + "\"/>") << false
                                     << QStringList() << "version";
    QTest::newRow("version with letters") << feed(release("0.9b")) << false << QStringList() << "version";
    QTest::newRow("no key") << feed(release("0.9", "1", shaA, "")) << false << QStringList() << "object key";
    // A key ending in "/" names a folder and is rejected.
    QTest::newRow("key is a folder") << feed(release("0.9", "1", shaA, "QuickPatch/debian-amd64/")) << false
                                     << QStringList() << "object key";
    // Size must be a positive whole number: 0, -4 and "12kB" all fail.
    QTest::newRow("size zero") << feed(release("0.9", "0")) << false << QStringList() << "size";
    QTest::newRow("size negative") << feed(release("0.9", "-4")) << false << QStringList() << "size";
    QTest::newRow("size not a number") << feed(release("0.9", "12kB")) << false << QStringList() << "size";
    QTest::newRow("sha256 short") << feed(release("0.9", "1", shaA.left(63))) << false << QStringList() << "sha256";
    // Right length, but 'g' is not a hex digit.
    QTest::newRow("sha256 not hex") << feed(release("0.9", "1", QByteArray(64, 'g'))) << false << QStringList()
                                    << "sha256";
    // The second release has an empty sha256, and the whole parse fails instead of keeping 0.9.
    QTest::newRow("one bad release spoils the feed")
        << feed(release("0.9") + release("1.0", "1", "")) << false << QStringList() << "sha256";
}

void TstUpdateFeed::parse()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, valid);
    QFETCH(QStringList, versions);
    QFETCH(QString, reason);

    QVector<UpdateFeed::Release> releases;
    QString error;
    // parse returns whether the feed is valid and fills releases and error through the pointers.
    QCOMPARE(UpdateFeed::parse(xml, &releases, &error), valid);
    if (!valid) {
        // The actual error text is printed when it lacks the expected reason.
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    QStringList got;
    for (const UpdateFeed::Release &r : releases)
        got << r.version;
    QCOMPARE(got, versions);
    if (!releases.isEmpty()) {
        // The expected key is the 0.8 key with its version swapped for the row's first version,
        // e.g. "1.2.3" in the "other elements skipped" row.
        QCOMPARE(
            releases.first().key,
            QStringLiteral("QuickPatch/debian-amd64/kvr-quickpatch_0.8_amd64.deb").replace("0.8", versions.first()));
        QCOMPARE(releases.first().size, 100);
        QCOMPARE(releases.first().sha256, shaA);
    }
    // Only the "two releases" row gets here; its second release was written with the upper-case
    // shaB.
    if (releases.size() == 2)
        QCOMPARE(releases.at(1).sha256, shaB.toLower()); // kept in lower case
}

void TstUpdateFeed::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    // Components compare as numbers: 10 > 9, although "0.10" sorts before "0.9" as text.
    QTest::newRow("numeric, not text") << "0.10"
                                       << "0.9" << 1;
    QTest::newRow("older") << "0.8"
                           << "0.9" << -1;
    QTest::newRow("same") << "0.9"
                          << "0.9" << 0;
    // "1" is read as "1.0", so the two are equal.
    QTest::newRow("missing component is 0") << "1"
                                            << "1.0" << 0;
    QTest::newRow("patch level") << "1.0.1"
                                 << "1.0" << 1;
    QTest::newRow("major wins") << "2.0"
                                << "1.99" << 1;
    // Components are numeric, so 00.08 equals 0.8.
    QTest::newRow("leading zeros") << "00.08"
                                   << "0.8" << 0;
}

void TstUpdateFeed::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // Only the sign of the result is checked, not its size.
    const int got = UpdateFeed::compareVersions(a, b);
    QCOMPARE(got < 0 ? -1 : got > 0 ? 1 : 0, order);
    // Swapping the arguments must flip the sign, and equal versions must stay 0.
    const int back = UpdateFeed::compareVersions(b, a);
    QCOMPARE(back < 0 ? -1 : back > 0 ? 1 : 0, -order);
}

void TstUpdateFeed::newerThan()
{
    QVector<UpdateFeed::Release> releases;
    // 0.9 appears twice with sizes 1 and 2. Passing nullptr for the error is accepted.
    QVERIFY(UpdateFeed::parse(
        feed(release("0.10") + release("0.7") + release("0.8") + release("0.9", "1") + release("0.9", "2")), &releases,
        nullptr));
    // Only releases strictly newer than 0.8 are kept, each version once, oldest first.
    const QVector<UpdateFeed::Release> newer = UpdateFeed::newerThan(releases, QStringLiteral("0.8"));
    QCOMPARE(newer.size(), 2); // not the installed one, not older ones, 0.9 once
    QCOMPARE(newer.at(0).version, QStringLiteral("0.9"));
    QCOMPARE(newer.at(0).size, 2);                         // the later entry of a version listed twice
    QCOMPARE(newer.at(1).version, QStringLiteral("0.10")); // the newest last
    // Nothing is newer than the newest release.
    QVERIFY(UpdateFeed::newerThan(releases, QStringLiteral("0.10")).isEmpty());
}

void TstUpdateFeed::updatesReply()
{
    // No releases give an empty reply, not an empty updates element.
    QVERIFY(UpdateFeed::updatesReply({}, "KVR QuickPatch", "kvr-quickpatch").isEmpty());

    QVector<UpdateFeed::Release> releases;
    QVERIFY(UpdateFeed::parse(feed(release("0.9", "366000") + release("0.10", "7")), &releases, nullptr));
    const QByteArray reply = UpdateFeed::updatesReply(releases, "KVR QuickPatch", "kvr-quickpatch");
    // The program cuts "<updates>...</updates>" out of the tool's output and reads the
    // attributes of each <update>.
    QVERIFY(reply.indexOf("<updates>") >= 0 && reply.indexOf("</updates>") > reply.indexOf("<updates>"));
    // Reading the reply as XML checks both that it is well formed and what its attributes hold.
    QXmlStreamReader reader(reply);
    QVERIFY(reader.readNextStartElement());
    QCOMPARE(reader.name(), QLatin1String("updates"));
    QStringList got;
    while (reader.readNextStartElement()) {
        QCOMPARE(reader.name(), QLatin1String("update"));
        const QXmlStreamAttributes a = reader.attributes();
        got << a.value("name").toString() + "|" + a.value("version").toString() + "|" + a.value("size").toString() + "|"
                   + a.value("id").toString();
        // Moves past the update's end, so the next readNextStartElement finds its sibling and not
        // a child.
        reader.skipCurrentElement();
    }
    QVERIFY(!reader.hasError());
    // Each update takes the name and id passed in plus the release's version and size, in feed
    // order.
    QCOMPARE(got, (QStringList{"KVR QuickPatch|0.9|366000|kvr-quickpatch", "KVR QuickPatch|0.10|7|kvr-quickpatch"}));
}

void TstUpdateFeed::installCommand_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("graphical");
    // An empty path means that helper is not available.
    QTest::addColumn<QString>("pkexec");
    QTest::addColumn<QString>("sudo");
    QTest::addColumn<QString>("program");

    // Root needs no elevation; apt-get runs through /usr/bin/env.
    QTest::newRow("root installs directly") << true << true << "/usr/bin/pkexec"
                                            << "/usr/bin/sudo"
                                            << "/usr/bin/env";
    QTest::newRow("desktop user: pkexec") << false << true << "/usr/bin/pkexec"
                                          << "/usr/bin/sudo"
                                          << "/usr/bin/pkexec";
    // In a graphical session pkexec is preferred, and sudo is the fallback when it is absent.
    QTest::newRow("desktop user without pkexec: sudo") << false << true << ""
                                                       << "/usr/bin/sudo"
                                                       << "/usr/bin/sudo";
    QTest::newRow("terminal user: sudo") << false << false << "/usr/bin/pkexec"
                                         << "/usr/bin/sudo"
                                         << "/usr/bin/sudo";
    // With neither helper, a non-root user gets an empty program and the row ends there.
    QTest::newRow("no way to become root") << false << true << ""
                                           << ""
                                           << "";
}

void TstUpdateFeed::installCommand()
{
    QFETCH(bool, root);
    QFETCH(bool, graphical);
    QFETCH(QString, pkexec);
    QFETCH(QString, sudo);
    QFETCH(QString, program);

    PackageInstaller::Context context;
    context.root = root;
    context.graphicalSession = graphical;
    context.pkexec = pkexec;
    context.sudo = sudo;
    const QString deb = QStringLiteral("/tmp/kvr-quickpatch-update-x/kvr-quickpatch_0.9_amd64.deb");
    const PackageInstaller::Command command = PackageInstaller::command(deb, context);
    QCOMPARE(command.program, program);
    if (program.isEmpty())
        return;
    // Program and arguments joined with spaces, so the tail of the command can be checked as one
    // string.
    const QString line = (QStringList{command.program} + command.arguments).join(' ');
    // apt-get installs the file, never removes another package, keeps an edited settings file.
    QVERIFY2(line.endsWith(QStringLiteral("apt-get install --yes --no-remove -o Dpkg::Options::=--force-confdef "
                                          "-o Dpkg::Options::=--force-confold ")
                           + deb),
             qPrintable(line));
    // The noninteractive debconf frontend keeps package scripts from prompting.
    QVERIFY(line.contains(QStringLiteral("DEBIAN_FRONTEND=noninteractive")));
}

void TstUpdateFeed::windowsInstallCommand()
{
    // The installer itself, silent, left running (it replaces the tool), whoever runs the tool:
    // Windows asks for the rights, not pkexec or sudo.
    const QString setup = QStringLiteral("C:/Users/t/AppData/Local/Temp/kvr-quickpatch-update/"
                                         "kvr-quickpatch_0.9_windows-x64-setup.exe");
    // Being root does not change the Windows command.
    for (bool root : {false, true}) {
        PackageInstaller::Context context;
        context.root = root;
        const PackageInstaller::Command command =
            PackageInstaller::command(PackageInstaller::System::Windows, setup, context);
        QCOMPARE(command.program, setup);
        QCOMPARE(command.arguments, QStringList{QStringLiteral("/S")});
        QVERIFY(command.detached);
    }
    PackageInstaller::Context root;
    root.root = true;
    // On Debian, even the root command is not detached.
    QVERIFY(!PackageInstaller::command(PackageInstaller::System::Debian, QStringLiteral("/tmp/x.deb"), root).detached);
}

QTEST_GUILESS_MAIN(TstUpdateFeed)
#include "tst_updatefeed.moc"
