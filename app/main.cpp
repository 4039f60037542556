#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QTranslator>

#include "datafolder.h"
#include "diagnosticlog.h"
#include "mainwindow.h"
#include "mtool.h"
#include "repositorysettings.h"
#include "startup.h"

// Opt-in timing mark for the start-up benchmark (QT_LOGGING_RULES="kvr.startup.debug=true").
Q_LOGGING_CATEGORY(lcStartup, "kvr.startup", QtInfoMsg)

int main(int argc, char *argv[])
{
    // Fonts are sized as on a 100 dpi screen, whatever the screen or the
    // user's environment says; Qt reads this when the application starts.
    qputenv("QT_FONT_DPI", "100");
    // The repository's key pair stays in the program: no child process (the adb server
    // lives on after the program) inherits it. Only our maintenance tool, which fetches the
    // update feed from the same repository, is handed a pair given in the environment.
    const QProcessEnvironment toolEnvironment = QProcessEnvironment::systemEnvironment();
    if (RepositorySettings::takeSecretsFromEnvironment())
        mtool::setToolEnvironment(toolEnvironment);

    QApplication a(argc, argv);

    // Diagnostics also go to a size-bounded log file in the data folder; the
    // repository's key pair is masked wherever it would appear.
    const RepositorySettings repository = RepositorySettings::load();
    QStringList secrets;
    for (const RepositorySettings::Entry &e : repository.entries()) {
        if (e.secret)
            secrets << e.value;
    }
    DiagnosticLog::install(DataFolder::ensure(), secrets);

    // Without the font the style sheets fall back to a substitute face.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Azonix.otf"));

    QTranslator translator;
    QLocale locale;
    Startup::loadTranslation(translator, locale.name(), QCoreApplication::applicationDirPath());
    a.installTranslator(&translator);

    MainWindow w;
    w.show();
    w.setVisible(true);
    qCDebug(lcStartup, "window shown");
    return a.exec();
}
