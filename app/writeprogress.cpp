/*
 * Turns the flash library's status texts and load-bar percentages into the bar's phase, value and
 * erased-page label. text() and percent() feed it during a write and finish() closes it. Phases
 * only move forward, so reset() must run before the next write.
 */
#include "writeprogress.h"

#include <QStringList>

void WriteProgress::reset()
{
    mPhase = Idle;
    mValue = 0;
    mWritten = 0;
    mSector.clear();
}

bool WriteProgress::text(const QString &text)
{
    if (text.contains(QLatin1String("erasing sector"))) {
        // Pages erased once writing has begun (the last page, or a page
        // erased again on a failure path) leave the percentage alone.
        if (mPhase != Idle && mPhase != Erasing)
            return false;
        // Splitting on single spaces and keeping empty parts keeps the positions fixed: "erasing
        // sector 12 at ..." gives parts[2] == "12".
        const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // A text too short to carry a sector number changes nothing.
        if (parts.size() < 3)
            return false;
        mPhase = Erasing;
        mSector = parts.at(2).trimmed();
        mValue = 0;
        return true;
    }
    if (text.startsWith(QLatin1String("Erasing "))) {
        // The "Erasing N pages" header only opens the phase; value and sector stay as they were,
        // so it reports no change.
        if (mPhase == Idle)
            mPhase = Erasing;
        return false;
    }
    if (text.startsWith(QLatin1String("Writing"))) {
        if (mPhase != Idle && mPhase != Erasing)
            return false;
        mPhase = Writing;
        mSector.clear();
        mValue = 0;
        mWritten = 0;
        return true;
    }
    if (text.contains(QLatin1String("Download verified successfully"))) {
        if (mPhase != Writing)
            return false;
        mPhase = Verified;
        mValue = 100;
        return true;
    }
    return false;
}

bool WriteProgress::percent(int percent)
{
    if (mPhase != Writing)
        return false;
    // Capped at 99 so that only the verified text or finish(true) shows 100: 100 becomes 99, and
    // -5 becomes 0, which is then dropped because it is not above mWritten.
    const int value = qBound(0, percent, 99);
    if (value <= mWritten)
        return false;
    mWritten = value;
    mValue = value;
    return true;
}

bool WriteProgress::finish(bool succeeded)
{
    if (succeeded) {
        const bool changed = mValue != 100 || !mSector.isEmpty();
        mPhase = Verified;
        mValue = 100;
        mSector.clear();
        return changed;
    }
    // A failure falls back to the highest write percentage, so a shown 100 after verification
    // drops to, say, 87.
    const bool changed = mValue != mWritten || !mSector.isEmpty();
    mPhase = Failed;
    mValue = mWritten;
    mSector.clear();
    return changed;
}
