#ifndef HANDHELDUPDATE_H
#define HANDHELDUPDATE_H

#include <QString>

// The decisions of the handheld update that need neither a window nor a
// handheld: which version is newer, whether the radio module can take new
// firmware, and where the progress bar stands at each step.
namespace HandheldUpdate {

// 1 when `first` is newer, -1 when `second` is, 0 when they are equal.
// Application versions compare piece by piece at "." after dropping what
// follows the first "-": "3.10" is newer than "3.9", "3.1" equals "3.1.0",
// "3.1.0-AD" equals "3.1.0-XY"; a missing piece, an empty one or one that is
// no number counts 0, so an empty text equals "0".
int compareAppVersion(const QString &first, const QString &second);

// The same for radio module versions, compared as decimal numbers (decimal
// point "."), not piece by piece: "2.10" equals "02.1" and is older than
// "02.2"; a text that is no number counts 0.
int compareRadioVersion(const QString &first, const QString &second);

// A radio module whose major version (before the first ".") is "01" cannot
// take the new firmware: the update stops before anything is copied.
bool radioModuleBlocked(const QString &radioVersion);

// Progress bar values of the handheld update, in the order its steps reach
// them. The radio flashing moves the bar from RadioFirmwareSent to
// RadioFlashed (radioProgress); the install steps continue from
// ApplicationRemoved.
namespace Progress {
constexpr int Start = 0;
constexpr int Fetched = 3;              // the three repository folders are fetched
constexpr int RadioFileVersionRead = 5; // the radio firmware's version, from its file name
constexpr int ApplicationStopped = 7;
constexpr int RadioPortReady = 9;
constexpr int RadioVersionRead = 11; // the module was asked for its version
constexpr int FlashingProgramSent = 13;
constexpr int RadioFirmwareSent = 15;
constexpr int RadioFlashed = 55;
constexpr int ApplicationRemoved = 60;
constexpr int DataFolderRemoved = 70;
constexpr int Installed = 90;
constexpr int Finished = 100;
} // namespace Progress

// The bar's value for the radio flashing's percentage: RadioFirmwareSent plus
// percentage x 40 / 100, truncated (0 % gives 15, 3 % 16, 100 % 55).
int radioProgress(int percentage);

} // namespace HandheldUpdate

#endif // HANDHELDUPDATE_H
