#include "handheldupdate.h"

#include <QStringList>

namespace HandheldUpdate {

int compareAppVersion(const QString &first, const QString &second)
{
    const QStringList a = first.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList b = second.section(QLatin1Char('-'), 0, 0).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    auto number = [](const QStringList &pieces, int i) {
        if (i >= pieces.size())
            return 0;
        bool ok = false;
        const int n = pieces.at(i).toInt(&ok, 10);
        return ok ? n : 0;
    };
    const int count = qMax(a.size(), b.size());
    for (int i = 0; i < count; ++i) {
        const int x = number(a, i);
        const int y = number(b, i);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

int compareRadioVersion(const QString &first, const QString &second)
{
    // The C locale's decimal point "."; a text that is no number counts 0.
    const double x = first.toDouble();
    const double y = second.toDouble();
    if (x > y)
        return 1;
    if (x < y)
        return -1;
    return 0;
}

bool radioModuleBlocked(const QString &radioVersion)
{
    return radioVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts).constFirst() == QLatin1String("01");
}

int radioProgress(int percentage)
{
    // The product in single precision, the quotient in double precision, as
    // the bar has always been driven (the same as integer arithmetic for the
    // percentages the bridge sends).
    const float span = float(Progress::RadioFlashed - Progress::RadioFirmwareSent);
    const float product = float(percentage) * span;
    return Progress::RadioFirmwareSent + int(double(product) / 100.0);
}

} // namespace HandheldUpdate
