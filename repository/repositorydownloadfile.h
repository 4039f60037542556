#ifndef REPOSITORYDOWNLOADFILE_H
#define REPOSITORYDOWNLOADFILE_H

#include <QString>
#include <QThread>
#include <QVector>

#include "s3listing.h"

class QFileDevice;
class RepositorySettings;
class S3Transfer;

// Fetches the current file of one repository folder into the local folder "fw" (which must
// exist in the working directory) as "fw/" + the last segment of the object's key.
//
// run() lists the folder (GET /?prefix=<folder>, first page only), selects the object,
// downloads it into a hidden temporary file in fw/ (or copies it from the image cache, see
// ImageCache), checks its length and, where the ETag is a plain MD5, its content, and only
// then renames it into place. It ends by emitting RepositoryFinish(0) after a completed
// transfer; otherwise RepositoryFinish(1) followed by a RepositoryMessage, and nothing is left
// in fw/. The message is "Nessun firmware disponibile per questo dispositivo" when the
// repository answered but the folder holds no object directly inside it (or only one whose
// key is unsafe as a file name), and "Errore di connessione" for every other failure
// (settings, network, TLS, refused or cut requests, an unreadable listing, a download that
// fails its checks).
class RepositoryDownloadFile : public QThread
{
    Q_OBJECT

public:
    RepositoryDownloadFile(QObject *parent, QString Path);

    // The local folder every fetch writes into, relative to the working directory: "fw".
    static const QString LocalFolder;

    // The object to fetch from a listing of folder: among the objects directly inside the
    // folder (not in its sub-folders, not in sibling folders that merely share the prefix),
    // the first, in listing order, whose key ends in ".bin" (case-sensitive), else the last
    // one listed. Empty when there is none.
    static QString selectKey(const QVector<S3Listing::Object> &objects, const QString &folder);
    // The last "/"-separated segment of key when it is safe as a file name in fw/, else an
    // empty string: not empty, not "." or "..", no "\", ":" or control characters, no
    // Windows device name (CON, NUL, COM1, ...), no trailing dot or space.
    static QString localFileName(const QString &key);

    // The object fetched and its ETag; empty until a fetch has succeeded.
    // Read them once the thread has finished.
    QString objectKey() const { return mKey; }
    QString objectETag() const { return mETag; }

signals:
    void RepositoryFinish(int Stato);
    void RepositoryMessage(QString Msg);
    // The object's bytes in fw/ so far and its size, at most once per percent; queued to
    // the receiver's thread like the other signals.
    void Progress(qint64 done, qint64 total);

protected:
    void run() override;

private:
    enum Outcome {
        Fetched,
        NothingToFetch,
        Failed
    };
    Outcome fetch();
    // The selected object into file: from the image cache when it holds the same key, ETag
    // and size and the copy passes its check, else downloaded (and then kept in the cache).
    bool fetchObject(S3Transfer *transfer, const RepositorySettings &settings, const S3Listing::Object &object,
                     QFileDevice *file);

    QString mPath;
    QString mKey;
    QString mETag;
};

#endif // REPOSITORYDOWNLOADFILE_H
