// The deployment settings: what a deployment may change without a new build. Each comes
// from an environment variable when it is set and not blank, else from its default; the two
// secrets (the repository's key pair) have their defaults only in the settings file
// kvr-quickpatch.ini, never in the code, and are never logged.
//
// all() is the one list of them, with their defaults and meanings; the README's Settings
// table shows the same rows (tests/settings checks that they agree). Every read of a KVR_*
// variable by the program goes through this module.
//
// Who reads what, and when:
// - the program's own settings (repository, image cache, data folder) are read here when
//   they are needed: the repository's at the start of each fetch and of each report, the
//   data folder when the history or the log is opened. The key pair is taken out of the
//   environment at start-up (takeSecretsFromEnvironment) and kept in the process.
// - the flash library's settings (KVR_FLASH_TRANSPORT, KVR_FLASH_WRITE_ALL_PAGES,
//   KVR_VIRTUAL_DEVICE_DIR) are read by the flash library itself, once, at its first use.
//   It is the lowest layer, reached only through its C interface (FlashSuite_API.h, which
//   documents them), and the tools and tests use it without the program, so it depends on
//   nothing of ours. They are listed here so that the list is whole and the support report
//   can show them.
// - ADB_SERVER_SOCKET and QT_LOGGING_RULES belong to the adb client and to Qt; listed
//   because they are part of a deployment too.
#ifndef SETTINGS_H
#define SETTINGS_H

#include <QString>
#include <QVector>

namespace Settings {

enum class Reader {
    Program,      // read through this module
    FlashLibrary, // read by the flash library itself
    Other,        // read by another program or by Qt
};

struct Setting {
    const char *name;        // the environment variable
    const char *defaultText; // the default, as the README's table states it
    const char *meaning;     // as the README's table states it
    bool secret;             // masked in every output, never logged
    Reader reader;
};

// Every setting, in the order of the README's table.
const QVector<Setting> &all();
// The listed setting of that name; null when there is none.
const Setting *find(const QString &name);

// A listed variable's value in the environment, trimmed; empty when unset or blank.
QString environment(const char *name);
// environment(name), or `fallback` when that is empty.
QString environment(const char *name, const QString &fallback);

// The settings file "kvr-quickpatch.ini": in the working folder when it is there, else in
// the program's folder (an installed program keeps it there; a per-user copy in the working
// folder wins).
QString settingsFilePath();

// A secret's value: the one taken from the environment, else the settings file's (section
// [repository], key `iniKey`); empty when neither has one. Warns once per file, without any
// value, when the file is readable by other users.
QString secret(const char *name, const char *iniKey, const QString &iniPath);

// Moves the secret variables, when set, out of the process environment into the process's
// own keeping, so that no child process inherits them. True when one was set. Called at
// start-up, before any child process is started; secret() does it too.
bool takeSecretsFromEnvironment();
// Forgets the secrets taken from the environment (tests, a change of deployment).
void forgetTakenSecrets();

} // namespace Settings

#endif // SETTINGS_H
