/*
 * Builds the relative path of a translation catalogue and loads the first one that opens. It tries
 * the locale's language before English, and the working directory before the program folder.
 */
#include "startup.h"

#include <QDir>
#include <QTranslator>

namespace Startup {

QString translationFile(const QString &language)
{
#ifdef Q_OS_WIN
    const QLatin1Char separator('\\');
#else
    const QLatin1Char separator('/');
#endif
    return QLatin1String("translations") + separator + QLatin1String("KVR_QuickPatch_") + language
           + QLatin1String(".qm");
}

bool loadTranslation(QTranslator &translator, const QString &localeName, const QString &programFolder)
{
    // The locale "it_IT" tries "it" and then "en". "en_US" tries "en" twice, so a missing English
    // catalogue is looked for twice in each place.
    for (const QString &language : {localeName.left(2), QStringLiteral("en")}) {
        if (translator.load(translationFile(language)))
            return true;
        if (!programFolder.isEmpty() && translator.load(QDir(programFolder).filePath(translationFile(language))))
            return true;
    }
    return false;
}

} // namespace Startup
