/*
 * Runs the two maintenance jobs against one platform's update feed. fetchFeed downloads and parses
 * the feed and classes the outcome as Ok, Missing, Unreachable or Invalid. checkUpdates maps that
 * outcome onto a reply and an exit status. selfUpdate goes further: it picks the newest release,
 * downloads it into a folder, checks its length and SHA-256 and hands it to PackageInstaller. Each
 * failure before installing removes the download and says that nothing was installed.
 */
#include "updatecommands.h"

#include "packageinstaller.h"
#include "repositorydownloadfile.h"
#include "s3transfer.h"
#include "s3url.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

namespace {
const QString ProductName = QStringLiteral("KVR QuickPatch");
const QString ProductId = QStringLiteral("kvr-quickpatch");
} // namespace

const char UpdateCommands::NetworkWarning[] = "Warning: Network error while downloading";

UpdateCommands::UpdateCommands(const RepositorySettings &settings, const QString &platform,
                               const QString &installedVersion)
    : mSettings(settings)
    , mPlatform(platform)
    , mInstalled(installedVersion)
{}

UpdateCommands::FeedResult UpdateCommands::fetchFeed(QVector<UpdateFeed::Release> *releases, QString *error)
{
    const QString key = UpdateFeed::feedKey(mPlatform);
    const QByteArray url = S3Url::objectUrl(mSettings, key);
    // An empty URL means bucketBase refused the settings; this is classed as Unreachable, the same
    // as a network failure.
    if (url.isEmpty()) {
        *error = QStringLiteral("the repository endpoint %1 is not an https:// address").arg(mSettings.endpoint);
        return FeedResult::Unreachable;
    }
    S3Transfer transfer(mSettings);
    QByteArray body;
    if (!transfer.get(url, &body)) {
        *error = QStringLiteral("%1: %2").arg(key, transfer.lastError());
        // The repository answered that there is no feed: nothing has been published.
        return transfer.lastHttpStatus() == 404 ? FeedResult::Missing : FeedResult::Unreachable;
    }
    QString why;
    // parse refuses the whole feed when any release is faulty, so Invalid means no release is
    // offered at all.
    if (!UpdateFeed::parse(body, releases, &why)) {
        *error = QStringLiteral("the update feed %1 is not valid: %2").arg(key, why);
        return FeedResult::Invalid;
    }
    return FeedResult::Ok;
}

int UpdateCommands::checkUpdates(QTextStream &out, QTextStream &err)
{
    QVector<UpdateFeed::Release> releases;
    QString error;
    switch (fetchFeed(&releases, &error)) {
    case FeedResult::Unreachable:
        // The warning goes to standard output rather than err because the program looks for
        // NetworkWarning in the reply; the feed key follows it in quotes.
        out << NetworkWarning << " '" << UpdateFeed::feedKey(mPlatform) << "'\n";
        err << "maintenancetool: cannot download the update feed " << error << "\n";
        return 1;
    case FeedResult::Invalid:
        err << "maintenancetool: " << error << "\n";
        return 1;
    case FeedResult::Missing:
        err << "maintenancetool: no release is published (" << error << ")\n";
        // A missing feed is not a failure here: status 0 with nothing on standard output means
        // there is no update.
        return 0;
    case FeedResult::Ok:
        break;
    }
    // updatesReply gives an empty array when nothing is newer, so standard output then stays
    // empty.
    out << UpdateFeed::updatesReply(UpdateFeed::newerThan(releases, mInstalled), ProductName, ProductId);
    return 0;
}

int UpdateCommands::selfUpdate(QTextStream &out, QTextStream &err)
{
    QVector<UpdateFeed::Release> releases;
    QString error;
    const FeedResult feed = fetchFeed(&releases, &error);
    if (feed == FeedResult::Invalid) {
        err << "maintenancetool: " << error << "; nothing was installed\n";
        return 1;
    }
    // Unlike in checkUpdates, Missing is a failure here as well, since there is nothing to
    // install.
    if (feed != FeedResult::Ok) {
        err << "maintenancetool: cannot download the update feed " << error << "; nothing was installed\n";
        return 1;
    }
    const QVector<UpdateFeed::Release> newer = UpdateFeed::newerThan(releases, mInstalled);
    if (newer.isEmpty()) {
        out << ProductName << " " << mInstalled << " is up to date\n";
        return 0;
    }
    // newerThan returns the releases oldest first, so the last one is the newest; only that
    // release is downloaded, and the ones between are skipped.
    const UpdateFeed::Release release = newer.constLast();
    // An empty name stops the update before any folder is made or any file is written.
    const QString name = RepositoryDownloadFile::localFileName(release.key);
    if (name.isEmpty()) {
        err << "maintenancetool: the update feed names no usable file: " << release.key << "\n";
        return 1;
    }

    // apt-get is waited for: its package goes to a temporary folder removed at the end. A
    // Windows installer runs on after this tool has ended (it replaces the tool), so its
    // download stays, in a folder of its own that the next update empties first.
    std::unique_ptr<QTemporaryDir> temporary;
    QString folder;
    if (PackageInstaller::installerOutlivesTool()) {
        folder = QDir::temp().filePath(QStringLiteral("kvr-quickpatch-update"));
        // Emptying the fixed folder first removes an installer left behind by an earlier update,
        // which the tool that started it could not remove.
        QDir(folder).removeRecursively();
        if (!QDir().mkpath(folder)) {
            err << "maintenancetool: cannot make the folder " << folder << "\n";
            return 1;
        }
    } else {
        // QTemporaryDir replaces XXXXXX with a unique part and removes the folder when temporary
        // is destroyed, on every return below.
        temporary.reset(new QTemporaryDir(QDir::temp().filePath(QStringLiteral("kvr-quickpatch-update-XXXXXX"))));
        if (!temporary->isValid()) {
            err << "maintenancetool: cannot make a temporary folder: " << temporary->errorString() << "\n";
            return 1;
        }
        folder = temporary->path();
    }
    // The path is absolute because the folder lies under the temp directory, which is what
    // PackageInstaller::command expects.
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err << "maintenancetool: cannot write " << path << ": " << file.errorString() << "\n";
        return 1;
    }
    out << "Downloading " << ProductName << " " << release.version << " (" << release.size << " bytes)\n";
    // Flushing makes the progress line appear before the download, which may take long.
    out.flush();
    S3Transfer transfer(mSettings);
    const bool downloaded = transfer.download(S3Url::objectUrl(mSettings, release.key), release.size, QString(), &file);
    // The file is closed before its size is checked and before it is reopened for reading.
    file.close();
    if (!downloaded) {
        err << "maintenancetool: cannot download " << release.key << ": " << transfer.lastError()
            << "; nothing was installed\n";
        file.remove();
        return 1;
    }
    // The length is checked again from the file itself, whatever download did with release.size.
    if (file.size() != release.size) {
        err << "maintenancetool: " << name << " has " << file.size() << " bytes, the update feed says " << release.size
            << "; nothing was installed\n";
        file.remove();
        return 1;
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // addData reads the open device to its end, so the package is hashed without being loaded into
    // memory at once.
    if (!file.open(QIODevice::ReadOnly) || !sha.addData(&file)) {
        err << "maintenancetool: cannot read " << path << "; nothing was installed\n";
        file.remove();
        return 1;
    }
    file.close();
    const QByteArray actual = sha.result().toHex();
    // The feed's digest is lower-cased in parse, and toHex gives lower case, so a byte comparison
    // is enough.
    if (actual != release.sha256) {
        err << "maintenancetool: " << name << " does not match the update feed (SHA-256 " << actual << ", expected "
            << release.sha256 << "); nothing was installed\n";
        file.remove();
        return 1;
    }

    out << "Installing " << name << "\n";
    out.flush();
    // Both streams are flushed before the installer uses the same terminal, so the tool's lines
    // come before its output.
    err.flush();
    // A failed install keeps the download, although for apt the temporary folder is still removed
    // on return.
    if (!PackageInstaller::install(path, &error)) {
        err << "maintenancetool: " << error << "; " << ProductName << " " << mInstalled << " stays installed\n";
        return 1;
    }
    if (PackageInstaller::installerOutlivesTool())
        out << "The installer of " << ProductName << " " << release.version
            << " is running; start the program again when it has finished\n";
    else
        out << ProductName << " " << release.version << " is installed\n";
    return 0;
}
