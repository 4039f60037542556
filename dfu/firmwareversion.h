#ifndef FIRMWAREVERSION_H
#define FIRMWAREVERSION_H

#include <QString>

// A firmware or boot-loader version as the information records carry it: a
// major and a minor decimal text. A text that is no decimal number counts as 0.
struct FirmwareVersion {
    int major = 0;
    int minor = 0;

    static FirmwareVersion fromTexts(const QString &major, const QString &minor);
};

// Compares (major, minor) as numbers: negative, 0 or positive as a is older
// than, equal to or newer than b. 5.0 is newer than 4.12, 4.10 newer than 4.9.
int compareVersions(const FirmwareVersion &a, const FirmwareVersion &b);

#endif // FIRMWAREVERSION_H
