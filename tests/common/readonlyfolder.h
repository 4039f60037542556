#ifndef READONLYFOLDER_H
#define READONLYFOLDER_H

#include <QDir>
#include <QFile>
#include <QString>

// A folder made read-only for the tests that need one that refuses new and removed files.
// Whether it does is tried, not assumed: the superuser writes anywhere, and on Windows a
// folder's read-only flag keeps nobody from changing what is in it.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder)
        : mFolder(folder)
    {
        QFile::setPermissions(mFolder, QFile::ReadOwner | QFile::ExeOwner);
        QFile probe(QDir(mFolder).filePath(QStringLiteral(".kvr-write-probe")));
        mRefusesChanges = !probe.open(QIODevice::WriteOnly);
        if (!mRefusesChanges) {
            probe.close();
            probe.remove();
        }
    }
    ~ReadOnlyFolder() { QFile::setPermissions(mFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // False when files can still be made (and removed) in the folder.
    bool refusesChanges() const { return mRefusesChanges; }

private:
    QString mFolder;
    bool mRefusesChanges = false;
};

#endif // READONLYFOLDER_H
