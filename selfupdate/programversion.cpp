/*
 * Pads each dotted component to two digits with leading zeros: "1.10.3" becomes "01.10.03", and
 * longer components stay whole.
 */
#include "programversion.h"

#include <QStringList>

QString ProgramVersion::displayText()
{
    return displayText(text());
}

QString ProgramVersion::displayText(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    for (QString &part : parts)
        part = part.rightJustified(2, QLatin1Char('0'));
    return parts.join(QLatin1Char('.'));
}
