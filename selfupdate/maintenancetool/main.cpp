// maintenancetool - finds and installs newer versions of KVR QuickPatch from the update feed
// in the firmware repository. The program runs "maintenancetool --checkupdates" at every
// start and, when the user accepts an update, "maintenancetool --su".
//
//   --checkupdates  print the newer releases as <updates><update .../></updates>
//   --su            download, check and install the newest release
//   --version       print the installed version
//
// Repository settings as for the program: KVR_S3_* variables over kvr-quickpatch.ini.
#include "programversion.h"
#include "repositorysettings.h"
#include "updatecommands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <curl/curl.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = app.arguments().mid(1);
    const QString usage = QStringLiteral("usage: maintenancetool --checkupdates | --su | --version\n");

    if (args.size() != 1) {
        err << usage;
        return 2;
    }
    const QString command = args.first();
    if (command == QLatin1String("--version")) {
        out << ProgramVersion::text() << "\n";
        return 0;
    }
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        out << usage;
        return 0;
    }
    if (command != QLatin1String("--checkupdates") && command != QLatin1String("--su")) {
        err << "maintenancetool: unknown option " << command << "\n" << usage;
        return 2;
    }

    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        err << "maintenancetool: libcurl cannot start\n";
        return 1;
    }
    int status;
    {
        UpdateCommands commands(RepositorySettings::load(), QStringLiteral(KVR_UPDATE_PLATFORM),
                                ProgramVersion::text());
        status = command == QLatin1String("--su") ? commands.selfUpdate(out, err) : commands.checkUpdates(out, err);
    }
    curl_global_cleanup();
    return status;
}
