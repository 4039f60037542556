// kvr-repository-fetch FOLDER [FOLDER...] - fetches the current file of each repository folder
// in turn into fw/ of the working directory, exactly as the program does before an update
// (one process fetching one folder after another, as for the devices of a batch), and reports
// the outcome. Exit status 0 when every file arrived, 1 otherwise. Settings come from the
// usual KVR_S3_* environment variables and kvr-quickpatch.ini beside this program.
//
// With --times, prints one line per fetch on standard output:
//   fetch: folder=F result=0 seconds=S
// S being the time from the fetch's start to its end within this process.
#include "repositorydownloadfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList folders = app.arguments().mid(1);
    const bool times = folders.removeAll(QStringLiteral("--times")) > 0;
    QTextStream err(stderr);
    QTextStream out(stdout);
    if (folders.isEmpty()) {
        err << "usage: kvr-repository-fetch [--times] FOLDER [FOLDER...]   (for example KVR7000/H23KB)\n";
        return 2;
    }

    bool allFetched = true;
    for (const QString &folder : qAsConst(folders)) {
        int finish = -1;
        RepositoryDownloadFile worker(nullptr, folder);
        QObject::connect(&worker, &RepositoryDownloadFile::RepositoryFinish, [&finish](int Stato) { finish = Stato; });
        QObject::connect(&worker, &RepositoryDownloadFile::RepositoryMessage,
                         [&err](const QString &Msg) { err << Msg << "\n"; });
        QElapsedTimer clock;
        clock.start();
        worker.start();
        worker.wait();
        const double seconds = clock.nsecsElapsed() / 1e9;
        QCoreApplication::processEvents(); // the queued signals
        if (times) {
            out << "fetch: folder=" << folder << " result=" << finish << " seconds=" << QString::number(seconds, 'f', 4)
                << "\n";
            out.flush();
        }
        allFetched = allFetched && finish == 0;
    }
    return allFetched ? 0 : 1;
}
