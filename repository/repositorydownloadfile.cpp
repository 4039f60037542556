/*
 * Brings the file that one repository folder currently holds into fw/, on its own thread. run()
 * calls fetch(), which needs libcurl, an access key pair and a usable list URL before it asks for
 * anything. It then lists the folder through S3Transfer, parses the answer with S3Listing and
 * picks an object with selectKey(). That choice must pass localFileName() before anything is
 * written. fetchObject() fills a temporary file in fw/, from ImageCache when possible, else by
 * download, after which the download is stored in the cache. Only after that does fetch() rename
 * the file into place and record mKey and mETag, which therefore stay empty after any failure.
 */
#include "repositorydownloadfile.h"

#include "imagecache.h"
#include "repositorysettings.h"
#include "s3transfer.h"
#include "s3url.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <curl/curl.h>

Q_LOGGING_CATEGORY(lcRepository, "kvr.repository")

namespace {

// libcurl's global state, for the life of one run.
class CurlSession
{
public:
    // mOk records whether the global setup succeeded, so the destructor cleans up only what was
    // set up; fetch() keeps one instance alive across both the listing and the download.
    CurlSession()
        : mOk(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
    {}
    ~CurlSession()
    {
        if (mOk)
            curl_global_cleanup();
    }
    bool ok() const { return mOk; }

private:
    bool mOk;
};

} // namespace

const QString RepositoryDownloadFile::LocalFolder = QStringLiteral("fw");

RepositoryDownloadFile::RepositoryDownloadFile(QObject *parent, QString Path)
    : QThread(parent)
    , mPath(std::move(Path))
{}

QString RepositoryDownloadFile::selectKey(const QVector<S3Listing::Object> &objects, const QString &folder)
{
    // Normalises the prefix so that "dev/a" becomes "dev/a/" and "dev/ab/x.bin" no longer matches;
    // an empty folder stands for the bucket root, where only keys without any "/" qualify.
    const QString inside = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QString selected;
    for (const S3Listing::Object &object : objects) {
        if (!object.key.startsWith(inside))
            continue;
        // Keys of sub-folders and of sibling folders come along with the prefix listing.
        if (object.key.indexOf(QLatin1Char('/'), inside.size()) >= 0)
            continue;
        selected = object.key;
        // selected is overwritten for each key directly inside, so without a ".bin" the last one
        // listed wins; for "f/readme.txt", "f/img.bin", "f/z.bin" the result is "f/img.bin".
        if (selected.endsWith(QLatin1String(".bin")))
            break;
    }
    return selected;
}

QString RepositoryDownloadFile::localFileName(const QString &key)
{
    // With no "/" lastIndexOf gives -1 and the whole key is the name; a key ending in "/" gives an
    // empty name and is refused.
    const QString name = key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20 || c.unicode() == 0x7F
            || c.category() == QChar::Other_Control)
            return QString();
    }
    // On Windows these name devices rather than files in the folder, and trailing dots and
    // spaces are dropped from file names.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The pattern allows one digit after COM or LPT, so "nul.bin" and "COM1" are refused while
    // "COM10" passes.
    if (device.match(name).hasMatch() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QString();
    return name;
}

RepositoryDownloadFile::Outcome RepositoryDownloadFile::fetch()
{
    CurlSession curl;
    if (!curl.ok()) {
        qCWarning(lcRepository) << "libcurl could not be initialised";
        return Failed;
    }

    const RepositorySettings settings = RepositorySettings::load();
    if (settings.accessKeyId.isEmpty() || settings.secretAccessKey.isEmpty()) {
        qCWarning(lcRepository) << "no access key pair: set KVR_S3_ACCESS_KEY_ID and"
                                   " KVR_S3_SECRET_ACCESS_KEY or install kvr-quickpatch.ini";
        return Failed;
    }
    const QByteArray listUrl = S3Url::listUrl(settings, mPath);
    if (listUrl.isEmpty()) {
        qCWarning(lcRepository) << "unusable repository endpoint or bucket:" << settings.endpoint << settings.bucket;
        return Failed;
    }

    S3Transfer transfer(settings);
    QByteArray answer;
    if (!transfer.get(listUrl, &answer)) {
        qCWarning(lcRepository).noquote() << "listing" << listUrl << "failed:" << transfer.lastError();
        return Failed;
    }
    S3Listing listing;
    if (!listing.parse(answer)) {
        qCWarning(lcRepository).noquote() << "listing" << listUrl << "is not readable";
        return Failed;
    }

    // Keys beyond the first page are never candidates for selectKey.
    if (listing.truncated)
        qCDebug(lcRepository) << "folder" << mPath << "lists more than one page; the first is used";
    const QString key = selectKey(listing.objects, mPath);
    if (key.isEmpty()) {
        qCWarning(lcRepository) << "nothing to fetch in folder" << mPath;
        return NothingToFetch;
    }
    const QString name = localFileName(key);
    if (name.isEmpty()) {
        qCWarning(lcRepository) << "refusing key with an unsafe file name:" << key;
        return NothingToFetch;
    }
    // key was taken from listing.objects, so this search always finds it and object is not null
    // below.
    const S3Listing::Object *object = nullptr;
    for (const S3Listing::Object &o : qAsConst(listing.objects)) {
        if (o.key == key) {
            object = &o;
            break;
        }
    }

    const QDir dir(LocalFolder);
    if (!dir.exists()) {
        qCWarning(lcRepository, "Directory does not exist: %s", qUtf8Printable(LocalFolder));
        return Failed;
    }
    // Created inside fw/ itself so the final rename stays on one file system; any early return
    // below lets QTemporaryFile delete it.
    QTemporaryFile part(dir.filePath(QStringLiteral(".download-XXXXXX")));
    if (!part.open()) {
        qCWarning(lcRepository).noquote() << "cannot create a file in" << LocalFolder << ":" << part.errorString();
        return Failed;
    }
    if (!fetchObject(&transfer, settings, *object, &part))
        return Failed; // the temporary file goes with `part`

    const QString target = dir.filePath(name);
    // exists() follows links, so a dangling link reports false; isSymLink() catches that case so
    // the rename is not blocked by it.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (!QFile::remove(target)) {
            qCWarning(lcRepository, "Failed to remove file: %s", qUtf8Printable(target));
            return Failed;
        }
    }
    part.close();
    if (!part.rename(target)) {
        qCWarning(lcRepository).noquote() << "cannot store" << target << ":" << part.errorString();
        return Failed;
    }
    // After the rename the temporary object names the target, and auto-removal would delete the
    // fetched file.
    part.setAutoRemove(false);
    // Temporary files are private to their owner; the fetched file is an ordinary one.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    qCDebug(lcRepository) << "fetched" << key << "into" << target;
    // Set only here, so objectKey() and objectETag() stay empty after every failed outcome.
    mKey = key;
    mETag = object->etag;
    return Fetched;
}

bool RepositoryDownloadFile::fetchObject(S3Transfer *transfer, const RepositorySettings &settings,
                                         const S3Listing::Object &object, QFileDevice *file)
{
    // The same object fetched before comes from the image cache, checked again.
    ImageCache cache(settings.imageCacheDir, settings.imageCacheMaxBytes);
    if (cache.copyTo(object.key, object.etag, object.size, file)) {
        qCDebug(lcRepository) << "image" << object.key << "taken from the image cache";
        // A cache hit reports once, at full size, so a receiver still ends at 100%.
        emit Progress(object.size, object.size);
        return true;
    }

    // lastPercent is captured by reference and outlives the callback only because
    // setProgress(nullptr) clears it below. With a 200 MB total, reports at 1.0 MB and 1.5 MB are
    // both 0% and only the first is emitted; an unknown total gives -1 and every report passes.
    int lastPercent = -1;
    transfer->setProgress([this, &lastPercent](qint64 done, qint64 total) {
        // One report per percent (or per chunk when the size is not known).
        const int percent = total > 0 ? int(done * 100 / total) : -1;
        if (percent >= 0 && percent == lastPercent)
            return;
        lastPercent = percent;
        emit Progress(done, total);
    });
    const QByteArray url = S3Url::objectUrl(settings, object.key);
    const bool ok = transfer->download(url, object.size, object.etag, file);
    transfer->setProgress(nullptr);
    if (!ok) {
        qCWarning(lcRepository) << "download of" << object.key << "failed:" << qUtf8Printable(transfer->lastError());
        return false;
    }
    // The result is ignored: a failed store only costs a later download. The path is the temporary
    // file, which a hard link made here keeps sharing after the rename.
    cache.store(object.key, object.etag, object.size, file->fileName(), transfer->contentMd5());
    return true;
}

void RepositoryDownloadFile::run()
{
    // The storage client must not probe a cloud instance's metadata service for credentials.
    qputenv("AWS_EC2_METADATA_DISABLED", "true");

    // Each outcome emits RepositoryFinish first; the two failures then add their message.
    switch (fetch()) {
    case Fetched:
        emit RepositoryFinish(0);
        break;
    case NothingToFetch:
        // The repository answered, but its folder holds no file for this device.
        emit RepositoryFinish(1);
        emit RepositoryMessage(tr("Nessun firmware disponibile per questo dispositivo"));
        break;
    case Failed:
        emit RepositoryFinish(1);
        emit RepositoryMessage(tr("Errore di connessione"));
        break;
    }
}
