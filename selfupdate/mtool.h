#ifndef MTOOL_H
#define MTOOL_H

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QProcessEnvironment>
#include <QString>

// Operations on the installer's maintenance tool, shared by the check thread
// and the start-up dialog (both derive from this class).
class mtool
{
public:
    typedef struct {
        QString Size;
        QString Version;
        QString Id;
        QString Name;
    } mtoolUpdatesInfo_TypeDef;

    typedef enum {
        ERROR_NULL = 0,               // at least one update found
        ERROR_BACKEND = 1,            // the tool reported a network error
        ERROR_MTOOL_NOT_FOUND = 2,    // not produced by the check (see checkUpdates)
        ERROR_NO_UPDATE_AVAILABLE = 3 // no update, or no usable answer
    } mtoolErrorCode_TypeDef;

    // How long the check waits for the tool to finish.
    static constexpr int CheckUpdatesTimeoutMs = 60000;
    // How long a start of the tool may take.
    static constexpr int StartTimeoutMs = 30000;

    virtual ~mtool() = default;

    // Runs the maintenance tool with "--checkupdates" and appends every update
    // it lists to *Lista, in the order listed. Blocks up to the check timeout.
    mtoolErrorCode_TypeDef checkUpdates(QList<mtoolUpdatesInfo_TypeDef> *Lista);

    // What checkUpdates makes of the tool's standard output: records appended to *Lista.
    static mtoolErrorCode_TypeDef readCheckAnswer(const QByteArray &output, QList<mtoolUpdatesInfo_TypeDef> *Lista);

    // Starts the updater ("--su") detached, from the same place the check uses.
    void Updates();

    // The program to run as the maintenance tool: the bare Windows name, which
    // the system's own program search resolves (program folder, working
    // directory, PATH); elsewhere the first executable "maintenancetool" found
    // beside the program, in the working directory, then on PATH. Empty when
    // there is none.
    static QString maintenanceToolProgram();

    // The environment the tool runs in (check and updater). By default the program's own;
    // set once at start-up when the tool needs what the program keeps out of its own
    // environment (the repository's key pair, which no other child process gets).
    static void setToolEnvironment(const QProcessEnvironment &environment);

    // Test seam: a shorter wait for the tool (0 or less restores the default).
    static void setCheckUpdatesTimeoutForTesting(int ms);

protected:
    // Asked while waiting for the tool; true ends the wait early (the tool is
    // then stopped and its answer ignored).
    virtual bool checkCancelled() const { return false; }
};

Q_DECLARE_LOGGING_CATEGORY(lcSelfUpdate)

typedef QList<mtool::mtoolUpdatesInfo_TypeDef> VersionList;

Q_DECLARE_METATYPE(VersionList)
Q_DECLARE_METATYPE(mtool::mtoolErrorCode_TypeDef)

#endif // MTOOL_H
