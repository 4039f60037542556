// kvr-repository-fetch FOLDER - fetches the current file of one repository folder into fw/
// of the working directory, exactly as the program does before an update, and reports the
// outcome. Exit status 0 when the file arrived, 1 otherwise. Settings come from the usual
// KVR_S3_* environment variables and kvr-quickpatch.ini beside this program.
#include "repositorydownloadfile.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: kvr-repository-fetch FOLDER   (for example KVR7000/H23KB)\n";
        return 2;
    }

    int finish = -1;
    RepositoryDownloadFile worker(nullptr, args.at(1));
    QObject::connect(&worker, &RepositoryDownloadFile::RepositoryFinish, [&finish](int Stato) { finish = Stato; });
    QObject::connect(&worker, &RepositoryDownloadFile::RepositoryMessage,
                     [&err](const QString &Msg) { err << Msg << "\n"; });
    worker.start();
    worker.wait();
    QCoreApplication::processEvents(); // the queued signals
    return finish == 0 ? 0 : 1;
}
