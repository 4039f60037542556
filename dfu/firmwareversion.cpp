/*
 * Parses two decimal texts into a version and compares two versions field by field, major first.
 */
#include "firmwareversion.h"

namespace {

int number(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Unparsable or negative text counts as 0, so "abc" and "-3" both compare equal to "0".
    return ok && value >= 0 ? value : 0;
}

} // namespace

FirmwareVersion FirmwareVersion::fromTexts(const QString &major, const QString &minor)
{
    FirmwareVersion v;
    v.major = number(major);
    v.minor = number(minor);
    return v;
}

int compareVersions(const FirmwareVersion &a, const FirmwareVersion &b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    return 0;
}
