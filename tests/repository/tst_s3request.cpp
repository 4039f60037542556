// Request building, listing reading, object selection and settings of the repository
// fetch, without a server.
#include "repositorydownloadfile.h"
#include "repositorysettings.h"
#include "s3listing.h"
#include "s3url.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Builds settings with a fixed region so the URL rows vary only the endpoint and the bucket. No
// key pair is set because URL building is checked without one.
RepositorySettings settingsFor(const QString &endpoint, const QString &bucket = QStringLiteral("kolvane-fwrepository"))
{
    RepositorySettings s;
    s.endpoint = endpoint;
    s.bucket = bucket;
    s.region = QStringLiteral("eu-central-1");
    return s;
}

// Wraps each key in an object and leaves the other fields at their defaults, so the selection rows
// can be written as plain key lists in the store's order.
QVector<S3Listing::Object> objects(const QStringList &keys)
{
    QVector<S3Listing::Object> out;
    for (const QString &key : keys) {
        S3Listing::Object o;
        o.key = key;
        out.append(o);
    }
    return out;
}

// Environment variables set for one test, restored afterwards.
class ScopedEnv
{
public:
    // Saves a variable's value only the first time it is set. Repeated sets in one test therefore
    // still restore the value from before the test. A null array records that the variable was not
    // set at all.
    void set(const char *name, const QByteArray &value)
    {
        if (!mSaved.contains(name))
            mSaved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
        // Tests call this with an empty value to blank every setting variable before loading, then
        // set the ones a row needs.
        qputenv(name, value);
    }
    // Unsets each variable that was absent before the test and puts back the old value of every
    // other one.
    ~ScopedEnv()
    {
        for (auto it = mSaved.cbegin(); it != mSaved.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }

private:
    // Keyed by variable name. Holds only names that were changed through set().
    QMap<QByteArray, QByteArray> mSaved;
};

// Creates or truncates the file and limits it to owner read and write before the text goes in. The
// && chain stops at the first failed step. A short write also counts as failure.
bool writePrivate(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
           && f.write(text) == text.size();
}

// Collects the log while it lives.
class LogCapture
{
public:
    // Keeps the previous handler so the destructor can put it back.
    LogCapture() { mPrevious = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(mPrevious); }
    // A function-local static lets the static handler append without an instance. It outlives each
    // capture, so callers clear it before they count lines.
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    // Records only the text, whatever the message type. Messages are not passed on to the previous
    // handler while a capture lives.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text) { lines() << text; }
    QtMessageHandler mPrevious;
};

// Every variable the settings tests blank first, so values from the machine running the tests
// cannot change the expected results.
const char *const settingNames[] = {
    "KVR_S3_ENDPOINT",          "KVR_S3_BUCKET", "KVR_S3_REGION", "KVR_S3_ACCESS_KEY_ID",
    "KVR_S3_SECRET_ACCESS_KEY", "KVR_S3_CA_FILE"};

} // namespace

class TstS3Request : public QObject
{
    Q_OBJECT

private slots:
    void signingScope_data();
    void signingScope();
    void encode_data();
    void encode();
    void queryIsSortedAndEncoded();
    void urls_data();
    void urls();
    void listing_data();
    void listing();
    void listingRejectsOtherDocuments_data();
    void listingRejectsOtherDocuments();
    void selectKey_data();
    void selectKey();
    void localFileName_data();
    void localFileName();
    void settings_data();
    void settings();
    void shippedSettingsFile();
    void secretsLeaveTheEnvironment();
    void settingsFileReadableByOthersReported();
    void settingsFileInWorkingFolderFirst();
};

// The scope depends only on the region passed in; two regions show that it is not fixed.
void TstS3Request::signingScope_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QByteArray>("scope");
    QTest::newRow("repository region") << "eu-central-1" << QByteArray("aws:amz:eu-central-1:s3");
    QTest::newRow("other region") << "us-west-2" << QByteArray("aws:amz:us-west-2:s3");
}

void TstS3Request::signingScope()
{
    QFETCH(QString, region);
    QFETCH(QByteArray, scope);
    QCOMPARE(S3Url::signingScope(region), scope);
}

// The rows expect every byte except letters, digits and -._~ to be percent-encoded with upper-case
// hex, slash included. For example, è is the UTF-8 pair C3 A8 and becomes %C3%A8.
void TstS3Request::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("folder slash") << "KVR7000/H23KB" << QByteArray("KVR7000%2FH23KB");
    QTest::newRow("unreserved kept") << "Az09-._~" << QByteArray("Az09-._~");
    QTest::newRow("space, plus, star") << "a b+c*" << QByteArray("a%20b%2Bc%2A");
    QTest::newRow("query delimiters") << "a=b&c?d#e%" << QByteArray("a%3Db%26c%3Fd%23e%25");
    QTest::newRow("UTF-8, upper-case hex") << QString::fromUtf8("versione è") << QByteArray("versione%20%C3%A8");
    QTest::newRow("empty") << "" << QByteArray("");
}

void TstS3Request::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    // The text is turned into UTF-8 first, so encode works on bytes, not characters.
    QCOMPARE(S3Url::encode(text.toUtf8()), encoded);
}

// Parameters come out sorted by name (delimiter, marker, prefix), whatever order they are given
// in. Each value is encoded, so "/" becomes %2F and a space becomes %20.
void TstS3Request::queryIsSortedAndEncoded()
{
    QCOMPARE(S3Url::queryString({{"prefix", "ZR4000/APK"}, {"marker", "a b"}, {"delimiter", "/"}}),
             QByteArray("delimiter=%2F&marker=a%20b&prefix=ZR4000%2FAPK"));
}

// The bucket goes in front of the endpoint's host name. The list URL carries the folder as a fully
// encoded prefix parameter. The object URL keeps the key's slashes as path separators and encodes
// everything else. Refused inputs give empty URLs for both.
void TstS3Request::urls_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("bucket");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("listUrl");
    QTest::addColumn<QByteArray>("objectUrl");

    // The bucket is prepended to the host s3.eu-central-1…, and the space in "fw 4.12.bin" becomes
    // %20 in the object path.
    QTest::newRow("regional AWS endpoint, virtual host")
        << "https://s3.eu-central-1.amazonaws.com"
        << "kolvane-fwrepository"
        << "KVR7000/H23KB/LTE"
        << "KVR7000/H23KB/LTE/fw 4.12.bin"
        << QByteArray("https://kolvane-fwrepository.s3.eu-central-1.amazonaws.com/?prefix=KVR7000%2FH23KB%2FLTE")
        << QByteArray("https://kolvane-fwrepository.s3.eu-central-1.amazonaws.com/KVR7000/H23KB/LTE/fw%204.12.bin");
    QTest::newRow("local store with port")
        << "https://localhost:7443"
        << "kolvane-fwrepository"
        << "ZR4000/BootBSL"
        << "ZR4000/BootBSL/Boot_BSL"
        << QByteArray("https://kolvane-fwrepository.localhost:7443/?prefix=ZR4000%2FBootBSL")
        << QByteArray("https://kolvane-fwrepository.localhost:7443/ZR4000/BootBSL/Boot_BSL");
    // A trailing slash on the endpoint is not doubled. An empty folder still gives "prefix=" with
    // an empty value. In the key, "+" becomes %2B and "%" becomes %25 while "/" stays.
    QTest::newRow("trailing slash on endpoint, empty folder")
        << "https://localhost:7443/"
        << "kolvane-fwrepository"
        << ""
        << "a+b/c%d" << QByteArray("https://kolvane-fwrepository.localhost:7443/?prefix=")
        << QByteArray("https://kolvane-fwrepository.localhost:7443/a%2Bb/c%25d");
    // Only https endpoints are accepted; plain http yields no URL at all.
    QTest::newRow("plain http refused") << "http://localhost:7480"
                                        << "kolvane-fwrepository"
                                        << "X"
                                        << "X/a" << QByteArray() << QByteArray();
    // An endpoint without a scheme is not taken as a URL.
    QTest::newRow("not a URL") << "localhost"
                               << "kolvane-fwrepository"
                               << "X"
                               << "X/a" << QByteArray() << QByteArray();
    // A bucket containing "/" or "@" would change the URL's host part once put in front of the
    // host, so both URLs are refused.
    QTest::newRow("bucket that would change the host") << "https://localhost:7443"
                                                       << "evil.com/x@"
                                                       << "X"
                                                       << "X/a" << QByteArray() << QByteArray();
}

void TstS3Request::urls()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, bucket);
    QFETCH(QString, folder);
    QFETCH(QString, key);
    QFETCH(QByteArray, listUrl);
    QFETCH(QByteArray, objectUrl);
    const RepositorySettings s = settingsFor(endpoint, bucket);
    QCOMPARE(S3Url::listUrl(s, folder), listUrl);
    QCOMPARE(S3Url::objectUrl(s, key), objectUrl);
}

// A size of -1 stands for an object whose listing has no Size element. An empty ETag stands for
// one that is missing or refused.
void TstS3Request::listing_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("etags");
    QTest::addColumn<bool>("truncated");

    // %T is filled in per row with the truncation flag. The first entry is a folder marker. The
    // second lists its elements in another order, uses entity-encoded quotes and an ampersand, and
    // pads its size with spaces. The parser must decode the entities and trim the size.
    const QByteArray body =
        "<Name>kolvane-fwrepository</Name><Prefix>ZR4000/APK</Prefix><IsTruncated>%T</IsTruncated>"
        "<Contents><Key>ZR4000/APK/</Key><Size>0</Size><ETag>&quot;d41d8cd98f00b204e9800998ecf8427e&quot;</ETag>"
        "<Owner><ID>x</ID><DisplayName>Key</DisplayName></Owner></Contents>"
        "<Contents><ETag>\"0123-2\"</ETag><Key>ZR4000/APK/app &amp; 2.apk</Key><Size> 1048577 </Size></Contents>";
    // replace() changes the array in place, so each row works on its own copy of the template.
    QByteArray plain = body;
    QTest::newRow("S3 namespace") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        + plain.replace("%T", "false") + "</ListBucketResult>")
                                  << QStringList{"ZR4000/APK/", "ZR4000/APK/app & 2.apk"} << QList<qint64>{0, 1048577}
                                  << QStringList{"d41d8cd98f00b204e9800998ecf8427e", "0123-2"} << false;
    QByteArray prefixed = body;
    // Every "<" becomes "<s3:", and then "<s3:/" is turned back into "</s3:" so closing tags stay
    // valid. Every element ends up prefixed, under a namespace other than the S3 one. The same
    // results are expected, so element matching must not depend on the prefix or the namespace
    // URI.
    prefixed.replace("%T", "true").replace("<", "<s3:").replace("<s3:/", "</s3:");
    QTest::newRow("prefixed namespace, truncated")
        << QByteArray("<s3:ListBucketResult xmlns:s3=\"urn:other\">" + prefixed + "</s3:ListBucketResult>")
        << QStringList{"ZR4000/APK/", "ZR4000/APK/app & 2.apk"} << QList<qint64>{0, 1048577}
        << QStringList{"d41d8cd98f00b204e9800998ecf8427e", "0123-2"} << true;
    // Only a non-empty value in double quotes, with no spaces or control characters, is kept, and
    // then without its quotes. Whitespace around the quotes is trimmed, as in row f. Weak and
    // unquoted forms give an empty ETag, but the document still parses.
    QTest::newRow("only well-formed quoted ETags are kept")
        << QByteArray("<ListBucketResult><Contents><Key>a</Key><ETag>\"ab&#13;&#10;X-Injected: 1\"</ETag></Contents>"
                      "<Contents><Key>b</Key><ETag>W/\"ab\"</ETag></Contents>"
                      "<Contents><Key>c</Key><ETag>ab</ETag></Contents>"
                      "<Contents><Key>d</Key><ETag>\"a b\"</ETag></Contents>"
                      "<Contents><Key>e</Key><ETag>\"\"</ETag></Contents>"
                      "<Contents><Key>f</Key><ETag> \"0123-2\" </ETag></Contents></ListBucketResult>")
        << QStringList{"a", "b", "c", "d", "e", "f"} << QList<qint64>{-1, -1, -1, -1, -1, -1}
        << QStringList{"", "", "", "", "", "0123-2"} << false;
    // A listing with no Contents element parses successfully to an empty object list.
    QTest::newRow("empty listing") << QByteArray(
        "<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated></ListBucketResult>")
                                   << QStringList() << QList<qint64>() << QStringList() << false;
}

void TstS3Request::listing()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, keys);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, etags);
    QFETCH(bool, truncated);

    // parse() reports success, and the results are read from the public objects and truncated
    // fields.
    S3Listing listing;
    QVERIFY(listing.parse(xml));
    QStringList gotKeys, gotEtags;
    QList<qint64> gotSizes;
    for (const auto &o : qAsConst(listing.objects)) {
        gotKeys << o.key;
        gotSizes << o.size;
        gotEtags << o.etag;
    }
    QCOMPARE(gotKeys, keys);
    QCOMPARE(gotSizes, sizes);
    QCOMPARE(gotEtags, etags);
    QCOMPARE(listing.truncated, truncated);
}

// Each row must make parse() fail. The rows cover an error root, a document cut off mid-element, a
// control character given as a character reference inside a key, an empty answer, and an HTML
// page.
void TstS3Request::listingRejectsOtherDocuments_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("error document") << QByteArray("<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>");
    QTest::newRow("cut off") << QByteArray("<ListBucketResult><Contents><Key>a.bin</Key>");
    QTest::newRow("control character in a key")
        << QByteArray("<ListBucketResult><Contents><Key>a&#x01;.bin</Key></Contents></ListBucketResult>");
    QTest::newRow("empty answer") << QByteArray();
    QTest::newRow("HTML") << QByteArray("<html><body>proxy login</body></html>");
}

void TstS3Request::listingRejectsOtherDocuments()
{
    QFETCH(QByteArray, xml);
    S3Listing listing;
    QVERIFY(!listing.parse(xml));
}

// The rows fix the rule. Only objects directly in the folder count, not those in sub-folders or
// sibling folders that share its name as a prefix. The first of them ending in lower-case ".bin"
// wins. Otherwise the last one listed is taken, which may be the folder marker itself. With none,
// the result is empty.
void TstS3Request::selectKey_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("keys"); // in the store's order (ascending by bytes)
    QTest::addColumn<QString>("selected");

    // "LTE/b.bin" sorts before "a.bin" because 'L' comes before 'a' in bytes. It lies in a
    // sub-folder, so it is skipped.
    QTest::newRow("folder marker, LTE sub-folder sorting first, own image")
        << "KVR7000/H23KB" << QStringList{"KVR7000/H23KB/", "KVR7000/H23KB/LTE/b.bin", "KVR7000/H23KB/a.bin"}
        << "KVR7000/H23KB/a.bin";
    // "H23KBZ9Q/" begins with "H23KB" but is not inside "H23KB/", so its .bin is ignored.
    QTest::newRow("sibling folder sharing the prefix sorts after")
        << "KVR7000/H23KB"
        << QStringList{"KVR7000/H23KB/", "KVR7000/H23KB/a.bin", "KVR7000/H23KBZ9Q/", "KVR7000/H23KBZ9Q/c.bin"}
        << "KVR7000/H23KB/a.bin";
    // Only the folder marker lies directly in the folder, so it is the last one listed and gets
    // chosen.
    QTest::newRow("only a sibling has an image")
        << "KVR7000/H23KB" << QStringList{"KVR7000/H23KB/", "KVR7000/H23KBZ9Q/c.bin"} << "KVR7000/H23KB/";
    QTest::newRow("first .bin wins over later ones")
        << "ZR143/H23KB" << QStringList{"ZR143/H23KB/1.bin", "ZR143/H23KB/2.bin", "ZR143/H23KB/3.txt"}
        << "ZR143/H23KB/1.bin";
    QTest::newRow("no .bin: last listed (package)")
        << "ZR4000/APK" << QStringList{"ZR4000/APK/", "ZR4000/APK/app_2.apk"} << "ZR4000/APK/app_2.apk";
    QTest::newRow("no .bin: last listed (flashing program)")
        << "ZR4000/BootBSL" << QStringList{"ZR4000/BootBSL/Boot_BSL"} << "ZR4000/BootBSL/Boot_BSL";
    QTest::newRow("upper-case .BIN is not firmware")
        << "ZR143/H21KB" << QStringList{"ZR143/H21KB/OLD.BIN", "ZR143/H21KB/new.bin"} << "ZR143/H21KB/new.bin";
    QTest::newRow("only upper-case .BIN: last listed")
        << "ZR143/H21KB" << QStringList{"ZR143/H21KB/A.BIN", "ZR143/H21KB/B.BIN"} << "ZR143/H21KB/B.BIN";
    QTest::newRow("empty listing") << "ZR4000/RadioFw" << QStringList() << "";
    QTest::newRow("only sub-folder objects") << "KVR7000/H23KB" << QStringList{"KVR7000/H23KB/LTE/b.bin"} << "";
    // With an empty folder, only keys that contain no slash count.
    QTest::newRow("no folder: top-level objects only")
        << "" << QStringList{"KVR7000/H21KA/x.bin", "readme.txt"} << "readme.txt";
}

void TstS3Request::selectKey()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, keys);
    QFETCH(QString, selected);
    QCOMPARE(RepositoryDownloadFile::selectKey(objects(keys), folder), selected);
}

// The name is the key's last path segment. It is empty whenever that segment would be unsafe as a
// file name. This covers ".", "..", backslashes, colons, control characters including DEL and C1,
// reserved device names with or without an extension, a trailing dot or space, and an empty
// segment as left by a folder marker.
void TstS3Request::localFileName_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("image") << "KVR7000/H23KB/a.bin"
                           << "a.bin";
    QTest::newRow("no extension") << "ZR4000/BootBSL/Boot_BSL"
                                  << "Boot_BSL";
    QTest::newRow("spaces and UTF-8 kept")
        << QString::fromUtf8("ZR4000/RadioFw/radio è V2.08.txt") << QString::fromUtf8("radio è V2.08.txt");
    QTest::newRow("dot dot inside a name") << "X/a..b"
                                           << "a..b";
    QTest::newRow("folder marker") << "ZR4000/APK/"
                                   << "";
    QTest::newRow("dot") << "X/."
                         << "";
    QTest::newRow("dot dot") << "X/.."
                             << "";
    // A backslash would act as a path separator on Windows, so the whole key is refused rather
    // than split.
    QTest::newRow("backslash") << "X/..\\..\\evil.bin"
                               << "";
    QTest::newRow("colon") << "X/C:evil.bin"
                           << "";
    QTest::newRow("newline") << "X/a\nb.bin"
                             << "";
    QTest::newRow("tab") << "X/a\tb.bin"
                         << "";
    QTest::newRow("delete") << "X/a\x7f.bin"
                            << "";
    QTest::newRow("C1 control") << QString::fromUtf8("X/a\xc2\x85.bin") << "";
    QTest::newRow("empty key") << ""
                               << "";
    // Device names are rejected in lower case too, so the match ignores case.
    QTest::newRow("device name") << "X/nul"
                                 << "";
    QTest::newRow("device name with extension") << "X/COM1.bin"
                                                << "";
    QTest::newRow("trailing dot") << "X/a.bin."
                                  << "";
    QTest::newRow("trailing space") << "X/a.bin "
                                    << "";
    // Only a whole base name equal to a device name is refused; "CONSOLE" merely starts with one.
    QTest::newRow("device-like prefix is a name") << "X/CONSOLE.bin"
                                                  << "CONSOLE.bin";
}

void TstS3Request::localFileName()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QCOMPARE(RepositoryDownloadFile::localFileName(key), name);
}

// Each env entry is NAME=value. The expected list is endpoint, bucket, region, key id, secret and
// CA file, in that order.
void TstS3Request::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("env");      // NAME=value
    QTest::addColumn<QStringList>("expected"); // endpoint, bucket, region, key id, secret, CA file

    // The file holds only the key pair, so every other value comes from the defaults or the
    // environment.
    const QByteArray ini = "[repository]\naccess_key_id=INIKEYID\nsecret_access_key=ini/secret+x\n";
    QTest::newRow("defaults, key pair from the file")
        << ini << QStringList() << QStringList{"https://s3.eu-central-1.amazonaws.com",
                                               "kolvane-fwrepository",
                                               "eu-central-1",
                                               "INIKEYID",
                                               "ini/secret+x",
                                               ""};
    QTest::newRow("environment overrides everything")
        << ini
        << QStringList{"KVR_S3_ENDPOINT=https://localhost:7443",
                       "KVR_S3_BUCKET=other",
                       "KVR_S3_REGION=us-west-2",
                       "KVR_S3_ACCESS_KEY_ID=ENVID",
                       "KVR_S3_SECRET_ACCESS_KEY=envsecret",
                       "KVR_S3_CA_FILE=/tmp/ca.pem"}
        << QStringList{"https://localhost:7443", "other", "us-west-2", "ENVID", "envsecret", "/tmp/ca.pem"};
    QTest::newRow("default endpoint follows the region, empty variable ignored")
        << ini << QStringList{"KVR_S3_REGION=eu-west-1", "KVR_S3_BUCKET="}
        << QStringList{"https://s3.eu-west-1.amazonaws.com",
                       "kolvane-fwrepository",
                       "eu-west-1",
                       "INIKEYID",
                       "ini/secret+x",
                       ""};
    // The comma must not split the secret; it comes back whole as "ab,cd".
    QTest::newRow("secret with a comma")
        << QByteArray("[repository]\naccess_key_id=ID\nsecret_access_key=ab,cd\n") << QStringList()
        << QStringList{
               "https://s3.eu-central-1.amazonaws.com", "kolvane-fwrepository", "eu-central-1", "ID", "ab,cd", ""};
    // A null ini means no file is written. The key pair is then empty and the rest take their
    // defaults.
    QTest::newRow("no settings file")
        << QByteArray() << QStringList()
        << QStringList{"https://s3.eu-central-1.amazonaws.com", "kolvane-fwrepository", "eu-central-1", "", "", ""};
}

void TstS3Request::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, env);
    QFETCH(QStringList, expected);

    ScopedEnv scoped;
    // All setting variables are blanked first, then the row's assignments applied. section() puts
    // everything after the first '=' in the value, so "KVR_S3_BUCKET=" yields an empty one.
    for (const char *name : settingNames)
        scoped.set(name, QByteArray());
    for (const QString &assignment : env)
        scoped.set(assignment.section(QLatin1Char('='), 0, 0).toLatin1().constData(),
                   assignment.section(QLatin1Char('='), 1).toUtf8());

    // load() remembers a key pair it took from the environment, so forgetting first keeps a pair
    // from an earlier test out of this row.
    RepositorySettings::forgetTakenSecrets();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString iniPath = dir.filePath(QStringLiteral("kvr-quickpatch.ini"));
    // Written owner-only so that loading does not also trigger the report about files readable by
    // others.
    if (!ini.isNull())
        QVERIFY(writePrivate(iniPath, ini));
    const RepositorySettings s = RepositorySettings::load(iniPath);
    QCOMPARE((QStringList{s.endpoint, s.bucket, s.region, s.accessKeyId, s.secretAccessKey, s.caFile}), expected);
}

// Who may read the settings file is a matter of permission bits on Linux; on Windows it is the
// folder's access control lists, which the installation sets and the program does not check.
static bool permissionBitsGovernAccess()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

// The build puts the settings file beside the programs; without it the program has no key pair.
void TstS3Request::shippedSettingsFile()
{
    // With every variable blank, the key pair can only come from the file beside the programs.
    ScopedEnv scoped;
    for (const char *name : settingNames)
        scoped.set(name, QByteArray());
    RepositorySettings::forgetTakenSecrets();
    QVERIFY(QFileInfo::exists(RepositorySettings::defaultIniPath()));
    // Group and other read and write bits must all be clear on the shipped file.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    if (permissionBitsGovernAccess())
        QCOMPARE(QFileInfo(RepositorySettings::defaultIniPath()).permissions() & others, QFile::Permissions());
    const RepositorySettings s = RepositorySettings::load();
    // Only the form of the pair is checked: a key id of exactly 20 upper-case letters or digits
    // and a secret of at least 40 characters.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Z0-9]{20}$")).match(s.accessKeyId).hasMatch());
    QVERIFY(s.secretAccessKey.size() >= 40);
}

// The key pair taken from the environment stays usable but is no longer there for child
// processes; new values set later take over.
void TstS3Request::secretsLeaveTheEnvironment()
{
    // Blank first and forget any remembered pair, so the pair seen below can only come from the
    // variables set here.
    ScopedEnv scoped;
    for (const char *name : settingNames)
        scoped.set(name, QByteArray());
    RepositorySettings::forgetTakenSecrets();
    scoped.set("KVR_S3_ACCESS_KEY_ID", "ENVKEYID");
    scoped.set("KVR_S3_SECRET_ACCESS_KEY", "env/secret+1");
    scoped.set("KVR_S3_BUCKET", "b");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString iniPath = dir.filePath(QStringLiteral("kvr-quickpatch.ini"));

    RepositorySettings s = RepositorySettings::load(iniPath);
    QCOMPARE(s.accessKeyId, QStringLiteral("ENVKEYID"));
    QCOMPARE(s.secretAccessKey, QStringLiteral("env/secret+1"));
    // After loading, both key variables are gone, while the bucket, which holds nothing secret, is
    // left in place.
    QVERIFY(!qEnvironmentVariableIsSet("KVR_S3_ACCESS_KEY_ID"));
    QVERIFY(!qEnvironmentVariableIsSet("KVR_S3_SECRET_ACCESS_KEY"));
    QCOMPARE(qgetenv("KVR_S3_BUCKET"), QByteArray("b")); // nothing secret: stays

    // A child's view of its environment: env, or cmd's "set" where there is no env.
    QProcess child;
    // Uses env if it is on the search path and cmd's "set" otherwise. Either way the child prints
    // the environment it inherited.
    if (QStandardPaths::findExecutable(QStringLiteral("env")).isEmpty())
        child.start(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("set")});
    else
        child.start(QStringLiteral("env"), QStringList());
    QVERIFY(child.waitForFinished(30000));
    const QByteArray childEnv = child.readAllStandardOutput();
    QVERIFY(childEnv.contains("KVR_S3_BUCKET=b"));
    // On failure the child's whole environment is printed to show which value leaked.
    QVERIFY2(!childEnv.contains("ENVKEYID") && !childEnv.contains("env/secret+1"), childEnv.constData());

    // The variables are gone now, yet a second load still returns the pair, so load() must keep
    // what it took earlier.
    s = RepositorySettings::load(iniPath);
    QCOMPARE(s.accessKeyId, QStringLiteral("ENVKEYID"));
    QCOMPARE(s.secretAccessKey, QStringLiteral("env/secret+1"));

    // A newly set secret takes over from the remembered one, while the key id, which was not set
    // again, still comes from memory.
    scoped.set("KVR_S3_SECRET_ACCESS_KEY", "newer");
    s = RepositorySettings::load(iniPath);
    QCOMPARE(s.accessKeyId, QStringLiteral("ENVKEYID"));
    QCOMPARE(s.secretAccessKey, QStringLiteral("newer"));
    // Forgets the pair so that it cannot reach later tests through load().
    RepositorySettings::forgetTakenSecrets();
}

// A settings file other users can read is reported once, by name, never with its values.
void TstS3Request::settingsFileReadableByOthersReported()
{
    if (!permissionBitsGovernAccess())
        QSKIP("access to files is not a matter of permission bits here");
    // Blank all variables so the key pair comes only from the two files written here.
    ScopedEnv scoped;
    for (const char *name : settingNames)
        scoped.set(name, QByteArray());
    RepositorySettings::forgetTakenSecrets();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString open = dir.filePath(QStringLiteral("open.ini"));
    const QString closed = dir.filePath(QStringLiteral("closed.ini"));
    const QByteArray ini = "[repository]\naccess_key_id=KEYIDVALUE\nsecret_access_key=SECRETVALUE\n";
    QVERIFY(writePrivate(open, ini) && writePrivate(closed, ini));
    // Only the open file gains group and other read bits; the closed one stays owner-only.
    QVERIFY(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    LogCapture log;
    // The list is static and outlives earlier captures, so it is emptied before counting.
    LogCapture::lines().clear();
    QCOMPARE(RepositorySettings::load(closed).secretAccessKey, QStringLiteral("SECRETVALUE"));
    QCOMPARE(LogCapture::lines(), QStringList());
    // Loading the open file twice must log exactly one line: the report is made once even though
    // the file is loaded again.
    QCOMPARE(RepositorySettings::load(open).secretAccessKey, QStringLiteral("SECRETVALUE"));
    RepositorySettings::load(open);
    QCOMPARE(LogCapture::lines().size(), 1);
    const QString line = LogCapture::lines().first();
    // The line must name the file by its absolute path and say "other users", but must not contain
    // either value.
    QVERIFY2(line.contains(QFileInfo(open).absoluteFilePath()) && line.contains(QStringLiteral("other users")),
             qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral("SECRETVALUE")) && !line.contains(QStringLiteral("KEYIDVALUE")),
             qPrintable(line));
}

// defaultIniPath() prefers a settings file in the working folder and otherwise points beside the
// program.
void TstS3Request::settingsFileInWorkingFolderFirst()
{
    const QString besideProgram =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kvr-quickpatch.ini"));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The working folder is put back before the checks that follow, since a failing QVERIFY
    // returns at once and would leave it changed.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // None in the working folder: the one beside the program (an installed program's).
    const QString without = RepositorySettings::defaultIniPath();
    QFile own(work.filePath(QStringLiteral("kvr-quickpatch.ini")));
    // The outcome is kept and checked only after the working folder has been restored.
    const bool written = own.open(QIODevice::WriteOnly) && own.write("[repository]\n") > 0;
    own.close();
    const QString with = RepositorySettings::defaultIniPath();
    QDir::setCurrent(previous);
    QVERIFY(written);
    QCOMPARE(without, besideProgram);
    // Canonical paths are compared so that a relative path, or a link in the temporary folder's
    // path, does not make the same file compare unequal.
    QCOMPARE(QFileInfo(with).canonicalFilePath(), QFileInfo(own).canonicalFilePath());
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstS3Request)
#include "tst_s3request.moc"
