// The maintenance tool of this build against a real S3 server on loopback: the local
// repository, started once for this executable. Releases are published with
// tools/publish-release, and the tool's "--checkupdates" reply is read by the program's own
// check (mtool), which finds the tool on PATH.
#include "mtool.h"
#include "programversion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Build-time paths and the platform name; feedKey is the object key of this platform's feed, so
// platform "x" gives "QuickPatch/x/feed.xml".
const QString sourceDir = QStringLiteral(KVR_SOURCE_DIR);
const QString platform = QStringLiteral(KVR_UPDATE_PLATFORM);
const QString feedKey = QStringLiteral("QuickPatch/") + platform + QStringLiteral("/feed.xml");

// A status of -1 stands for a process that did not start, ran past its timeout or crashed;
// otherwise it holds the exit code.
struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to 30 s for the start and timeoutMs for the end. On timeout it kills the child and
// waits 5 s more, so no child outlives the call, and the output is dropped.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 120000)
{
    Run r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(30000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A crash yields -1, the same as a failed start, so callers cannot tell the two apart.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// One minor version above or below the version of this build.
QString versionFrom(int minorStep)
{
    // Keeps only the first two dot-separated parts: "2.5.1" with step 1 gives "2.6", with step -1
    // "2.4". A version without a dot, such as "2", gives "2.1" for step 1, because the missing
    // part counts as 0.
    const QStringList parts = ProgramVersion::text().split('.');
    return parts.value(0) + '.' + QString::number(parts.value(1).toInt() + minorStep);
}

} // namespace

// Each row runs the built tool as a child with mEnv against the repository started in
// initTestCase. init empties QuickPatch/ before every row, so no row sees releases or a feed left
// by another.
class TstMaintenanceToolFeed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void checkUpdates_data();
    void checkUpdates();
    void selfUpdateRefuses_data();
    void selfUpdateRefuses();

private:
    bool load(const QStringList &args);
    bool publish(const QString &version, const QByteArray &content, QString *key = nullptr);
    bool putFeed(const QByteArray &xml);
    QString tool() const { return QStringLiteral(KVR_BINARY_DIR "/selfupdate/maintenancetool/maintenancetool"); }

    // mRepo holds the repository's own files, including "env". mFiles holds the packages and feeds
    // written before upload, plus the empty fixtures folder. mTmp is the children's TMPDIR.
    QTemporaryDir mRepo;
    QTemporaryDir mFiles;
    QTemporaryDir mTmp;
    QProcessEnvironment mEnv = QProcessEnvironment::systemEnvironment();
    // Lets cleanupTestCase stop only a repository that really started.
    bool mStarted = false;
};

void TstMaintenanceToolFeed::initTestCase()
{
    QVERIFY(mRepo.isValid() && mFiles.isValid() && mTmp.isValid());
    // The program's check finds the tool on PATH (the build keeps it out of bin/).
    qputenv("PATH", QByteArray(KVR_BINARY_DIR "/selfupdate/maintenancetool:") + qgetenv("PATH"));
    // The fixtures folder handed to the start script is kept empty.
    QDir(mFiles.path()).mkpath(QStringLiteral("empty"));
    // Keeps loopback requests away from any proxy set in the system environment.
    mEnv.insert(QStringLiteral("no_proxy"), QStringLiteral("localhost,.localhost,127.0.0.1"));
    mEnv.insert(QStringLiteral("KVR_LOCAL_REPOSITORY_OWNER_PID"), QString::number(QCoreApplication::applicationPid()));
    mEnv.insert(QStringLiteral("KVR_LOCAL_REPOSITORY_FIXTURES"), mFiles.filePath(QStringLiteral("empty")));
    // Sends the children's temporary files into mTmp, which selfUpdateRefuses expects to find
    // empty after each run.
    mEnv.insert(QStringLiteral("TMPDIR"), mTmp.path());
    // Gets a longer timeout than other runs, since starting the repository can take a while.
    const Run start = run(sourceDir + QStringLiteral("/tools/local-repository/start"), {mRepo.path()}, mEnv, 240000);
    QVERIFY2(start.status == 0, start.err.constData());
    mStarted = true;
    QFile env(mRepo.filePath(QStringLiteral("env")));
    QVERIFY(env.open(QIODevice::ReadOnly));
    // Reads KEY=VALUE lines. Only KVR_S3_ keys are taken, and eq > 0 skips lines with no '=' or a
    // leading '='. The split is at the first '=', so values may hold '='.
    for (const QByteArray &line : env.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (line.startsWith("KVR_S3_") && eq > 0) {
            // The copy in mEnv reaches children started by run().
            mEnv.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
            // mtool starts the tool with this process's environment.
            qputenv(line.left(eq).constData(), line.mid(eq + 1));
        }
    }
}

void TstMaintenanceToolFeed::cleanupTestCase()
{
    if (mStarted)
        run(sourceDir + QStringLiteral("/tools/local-repository/stop"), {mRepo.path()}, mEnv);
}

void TstMaintenanceToolFeed::init()
{
    // Deletes every object under QuickPatch/, the feed included.
    QVERIFY(load({QStringLiteral("--delete-prefix"), QStringLiteral("QuickPatch/")}));
}

bool TstMaintenanceToolFeed::load(const QStringList &args)
{
    const Run r =
        run(sourceDir + QStringLiteral("/tools/local-repository/load"), QStringList{mRepo.path()} + args, mEnv);
    if (r.status != 0)
        qWarning() << "load" << args << r.err;
    return r.status == 0;
}

bool TstMaintenanceToolFeed::publish(const QString &version, const QByteArray &content, QString *key)
{
    // The file name carries the version, e.g. "2.6" gives kvr-quickpatch_2.6_test.deb. The
    // returned key is built here, not read back, and is set even when publishing fails.
    const QString name = QStringLiteral("kvr-quickpatch_%1_test.deb").arg(version);
    QFile file(mFiles.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    const Run r =
        run(sourceDir + QStringLiteral("/tools/publish-release"),
            {file.fileName(), QStringLiteral("--version"), version, QStringLiteral("--platform"), platform}, mEnv);
    if (r.status != 0)
        qWarning() << "publish-release" << r.err;
    if (key)
        *key = QStringLiteral("QuickPatch/%1/%2").arg(platform, name);
    return r.status == 0;
}

bool TstMaintenanceToolFeed::putFeed(const QByteArray &xml)
{
    // Overwrites the feed that publish-release wrote, so a row can give the tool a feed that
    // disagrees with the uploaded packages.
    QFile file(mFiles.filePath(QStringLiteral("feed.xml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
        return false;
    file.close();
    return load({QStringLiteral("--put"), feedKey, file.fileName()});
}

void TstMaintenanceToolFeed::checkUpdates_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("versions");

    // Per row: the repository setup, the tool's exit status, mtool's result code and the versions
    // mtool should list, in order.
    const int none = mtool::ERROR_NO_UPDATE_AVAILABLE;
    QTest::newRow("nothing published") << "none" << 0 << none << QStringList();
    QTest::newRow("only older and the same") << "old" << 0 << none << QStringList();
    // Releases go up in the order +2, -1, +1, so this expected order differs from the upload
    // order.
    QTest::newRow("two newer, newest last")
        << "newer" << 0 << int(mtool::ERROR_NULL) << QStringList{versionFrom(1), versionFrom(2)};
    // The rewritten feed names a release unrelated to the uploaded package; the tool must exit 1
    // and the program must see no update.
    QTest::newRow("damaged feed") << "damaged" << 1 << none << QStringList();
    QTest::newRow("repository unreachable") << "offline" << 1 << int(mtool::ERROR_BACKEND) << QStringList();
    QTest::newRow("keys refused") << "badkey" << 1 << int(mtool::ERROR_BACKEND) << QStringList();
}

void TstMaintenanceToolFeed::checkUpdates()
{
    QFETCH(QString, setup);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QStringList, versions);

    // A per-row copy, so the endpoint or secret changes below do not reach later rows.
    QProcessEnvironment env = mEnv;
    if (setup == QLatin1String("old")) {
        QVERIFY(publish(versionFrom(-1), "older"));
        QVERIFY(publish(ProgramVersion::text(), "this one"));
    } else if (setup == QLatin1String("newer")) {
        QVERIFY(publish(versionFrom(2), QByteArray(3000, 'b')));
        QVERIFY(publish(versionFrom(-1), "older"));
        QVERIFY(publish(versionFrom(1), QByteArray(2000, 'a')));
    } else if (setup == QLatin1String("damaged")) {
        QVERIFY(publish(versionFrom(1), "newer"));
        QVERIFY(putFeed("<feed><release version=\"9.9\" key=\"x.deb\" size=\"1\"/></feed>"));
    } else if (setup == QLatin1String("offline")) {
        // An endpoint on loopback that nothing is expected to answer on.
        env.insert(QStringLiteral("KVR_S3_ENDPOINT"), QStringLiteral("https://localhost:1"));
    } else if (setup == QLatin1String("badkey")) {
        QVERIFY(publish(versionFrom(1), "newer"));
        env.insert(QStringLiteral("KVR_S3_SECRET_ACCESS_KEY"), QStringLiteral("not-the-secret"));
    }

    const Run r = run(tool(), {QStringLiteral("--checkupdates")}, env);
    QVERIFY2(r.status == status, r.err.constData());
    // Network rows must print the download warning; other rows with nothing to offer must print
    // nothing at all.
    if (setup == QLatin1String("offline") || setup == QLatin1String("badkey"))
        QVERIFY2(r.out.startsWith("Warning: Network error while downloading"), r.out.constData());
    else if (versions.isEmpty())
        QVERIFY2(r.out.isEmpty(), r.out.constData());

    // The program's own check reads the same answer.
    const QByteArray savedEndpoint = qgetenv("KVR_S3_ENDPOINT");
    // mtool starts the tool with this process's environment, so the row's values are put there and
    // restored right after the check, before any QCOMPARE can leave early.
    const QByteArray savedSecret = qgetenv("KVR_S3_SECRET_ACCESS_KEY");
    qputenv("KVR_S3_ENDPOINT", env.value(QStringLiteral("KVR_S3_ENDPOINT")).toUtf8());
    qputenv("KVR_S3_SECRET_ACCESS_KEY", env.value(QStringLiteral("KVR_S3_SECRET_ACCESS_KEY")).toUtf8());
    // Makes sure the PATH lookup found this build's tool and not another one.
    QCOMPARE(QFileInfo(mtool::maintenanceToolProgram()).canonicalFilePath(), QFileInfo(tool()).canonicalFilePath());
    mtool check;
    VersionList list;
    const int got = check.checkUpdates(&list);
    qputenv("KVR_S3_ENDPOINT", savedEndpoint);
    qputenv("KVR_S3_SECRET_ACCESS_KEY", savedSecret);
    QCOMPARE(got, code);
    QStringList listed;
    for (const mtool::mtoolUpdatesInfo_TypeDef &u : list) {
        listed << u.Version;
        QCOMPARE(u.Name, QStringLiteral("KVR QuickPatch"));
    }
    QCOMPARE(listed, versions);
    if (!list.isEmpty()) {
        // Sizes match the contents published for +1 (2000 bytes) and +2 (3000 bytes); only the
        // "newer" row has a list.
        QCOMPARE(list.first().Size, QStringLiteral("2000"));
        QCOMPARE(list.last().Size, QStringLiteral("3000"));
    }
}

void TstMaintenanceToolFeed::selfUpdateRefuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // With no fault the release has this build's version and the feed is not rewritten, so the
    // tool reports being up to date.
    QTest::newRow("up to date") << "none" << 0 << "is up to date";
    QTest::newRow("SHA-256 differs") << "sha" << 1 << "does not match the update feed (SHA-256 ";
    QTest::newRow("size differs") << "size" << 1 << "cannot download";
    QTest::newRow("package missing") << "missing" << 1 << "cannot download";
    QTest::newRow("unsafe file name") << "name" << 1 << "names no usable file";
    QTest::newRow("repository unreachable") << "offline" << 1 << "cannot download the update feed";
}

void TstMaintenanceToolFeed::selfUpdateRefuses()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QByteArray content(5000, 'p');
    const QByteArray sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    QString key;
    QVERIFY(publish(versionFrom(fault == QLatin1String("none") ? 0 : 1), content, &key));
    QByteArray size = QByteArray::number(content.size());
    QByteArray digest = sha;
    // Each fault changes one feed field: a digest of 64 'f' digits, a size one byte too big, a key
    // naming an object that does not exist, or a key ending in "..". The offline row keeps the
    // feed and only moves the endpoint.
    if (fault == QLatin1String("sha"))
        digest = QByteArray(64, 'f');
    else if (fault == QLatin1String("size"))
        size = QByteArray::number(content.size() + 1);
    else if (fault == QLatin1String("missing"))
        key += QStringLiteral(".gone");
    else if (fault == QLatin1String("name"))
        key = QStringLiteral("QuickPatch/..");
    if (fault != QLatin1String("none")) {
        QVERIFY(putFeed("<feed><release version=\"" + versionFrom(1).toUtf8() + "\" key=\"" + key.toUtf8()
                        + "\" size=\"" + size + "\" sha256=\"" + digest + "\"/></feed>"));
    }
    QProcessEnvironment env = mEnv;
    if (fault == QLatin1String("offline"))
        env.insert(QStringLiteral("KVR_S3_ENDPOINT"), QStringLiteral("https://localhost:1"));

    // Runs the self-update against the prepared feed.
    const Run r = run(tool(), {QStringLiteral("--su")}, env);
    QVERIFY2(r.status == status, r.err.constData());
    // Tests stdout and stderr together, since the message may appear on either stream.
    const QByteArray said = r.out + r.err;
    QVERIFY2(said.contains(message.toUtf8()), said.constData());
    // Every failure must say that nothing was installed, except the bad-name row.
    if (status != 0)
        QVERIFY2(said.contains("nothing was installed") || fault == QLatin1String("name"), said.constData());
    // No row may ever reach the install step.
    QVERIFY(!said.contains("Installing"));
    // The download went into a temporary folder that is gone again.
    QCOMPARE(QDir(mTmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstMaintenanceToolFeed)
#include "tst_maintenancetoolfeed.moc"
