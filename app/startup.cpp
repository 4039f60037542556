#include "startup.h"

#include <QTranslator>

namespace Startup {

QString translationFile(const QString &language)
{
#ifdef Q_OS_WIN
    const QLatin1Char separator('\\');
#else
    const QLatin1Char separator('/');
#endif
    return QLatin1String("translations") + separator + QLatin1String("KVR_QuickPatch_")
           + language + QLatin1String(".qm");
}

bool loadTranslation(QTranslator &translator, const QString &localeName)
{
    if (translator.load(translationFile(localeName.left(2))))
        return true;
    return translator.load(translationFile(QStringLiteral("en")));
}

} // namespace Startup
