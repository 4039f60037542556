#ifndef PROGRAMVERSION_H
#define PROGRAMVERSION_H

#include <QString>

// The version of this build of the program, as the build system states it
// (the project version in the top-level CMakeLists.txt): dotted decimal
// components, for example "0.8". The program and its maintenance tool both
// take it from here.
class ProgramVersion
{
public:
    // "0.8"
    static QString text();
    // The form shown in the window title: every component with at least two
    // digits, for example "00.08".
    static QString displayText();
    // The same for any dotted version.
    static QString displayText(const QString &version);
};

#endif // PROGRAMVERSION_H
