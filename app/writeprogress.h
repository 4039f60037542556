#ifndef WRITEPROGRESS_H
#define WRITEPROGRESS_H

#include <QString>

// What the progress bar shows while the flash library writes one image, from
// the library's status texts and load-bar percentages in the order they come:
//
//   "Erasing N pages"             erase phase: each "erasing sector K at ..."
//                                 shows the page being erased ("Attendere..K"),
//                                 the bar stays at 0; the library's per-page
//                                 load-bar values are not shown
//   "Writing and verifying N bytes"  write phase: one percentage over writing
//                                 and reading back, which never goes down; a
//                                 page erased in this phase (the one holding the
//                                 image's end goes last) does not reset it
//   "Download verified successfully"  100 %
//
// 100 % is shown only once the whole image is verified; before that the bar
// stops at 99. The phases only move forward, so texts the library sends on a
// failure path (a page erased and rewritten again, a second write title) never
// reset the bar, and finish(false) takes a verified 100 % back.
class WriteProgress
{
public:
    enum Phase {
        Idle,
        Erasing,
        Writing,
        Verified,
        Failed
    };

    // Back to the start of a write: bar at 0, nothing erased yet.
    void reset();
    // A status text of the library. True when the display changed.
    bool text(const QString &text);
    // A load-bar value of the library, in percent. True when the display changed.
    bool percent(int percent);
    // The write has ended with this outcome. True when the display changed.
    bool finish(bool succeeded);

    Phase phase() const { return mPhase; }
    // The bar's value, 0 to 100.
    int value() const { return mValue; }
    // The page being erased, as the library names it; empty once the write
    // phase has begun (the bar then shows its percentage).
    QString sector() const { return mSector; }

private:
    Phase mPhase = Idle;
    int mValue = 0;
    int mWritten = 0; // highest percentage of the write phase, below 100
    QString mSector;
};

#endif // WRITEPROGRESS_H
