#ifndef DATAFOLDER_H
#define DATAFOLDER_H

#include <QString>

// The per-user folder of the program's own data: the update history and the
// diagnostic log. KVR_DATA_DIR, when set and not empty, names it (tests and
// the demo point it at a folder of their own); otherwise it is the system's
// per-user application data location (~/.local/share/KVR_QuickPatch,
// %LOCALAPPDATA%\KVR_QuickPatch). This is the only place that decides it.
namespace DataFolder {

QString path();
// path(), created when missing. Empty when it cannot be created.
QString ensure();

} // namespace DataFolder

#endif // DATAFOLDER_H
