#ifndef STARTUP_H
#define STARTUP_H

#include <QString>

class QTranslator;

// Helpers of the program's start-up sequence (main.cpp).
namespace Startup {

// "translations" + separator + "KVR_QuickPatch_" + language + ".qm", relative
// to the working directory. The separator is a backslash on Windows and "/"
// elsewhere.
QString translationFile(const QString &language);

// Loads the catalogue of the language named by the first two characters of
// `localeName` (for example "it" of "it_IT"); when that fails, the English
// one. Each is looked for in the working directory and then, when
// `programFolder` is given, under that folder (an installed program keeps its
// catalogues beside it). Returns whether one was loaded. An unloaded
// translator leaves the program's own (Italian) texts as they are.
bool loadTranslation(QTranslator &translator, const QString &localeName, const QString &programFolder = QString());

} // namespace Startup

#endif // STARTUP_H
