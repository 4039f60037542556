#ifndef SERVICEMENU_H
#define SERVICEMENU_H

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVector>

#include "supportreport.h"
#include "usbdfu.h"

class QAction;
class QMainWindow;
class HistoryWindow;
class UpdateRecorder;

// The main window's service record: the "Assistenza" menu ("Storico",
// "Salva rapporto per l'assistenza…"), the recorder the update flows report
// to, and the last recorded update of the device shown, as the tool tip of
// the identity panel. It reads the device identity from the panel's fields
// (by object name), so what it records is what the technician saw.
class ServiceMenu : public QObject
{
    Q_OBJECT

public:
    ServiceMenu(QMainWindow *window, const QString &programVersion);
    ~ServiceMenu() override;

    UpdateRecorder *recorder() const { return mRecorder; }

    // Starts recording an update of the device shown, of this kind.
    void beginUpdate(UsbDfu::usbDfuDevice_TypeDef kind);
    // After the flow: ends an attempt that no exit ended (as failed at its
    // step) and, the first time the history could not be written, says so.
    void endUpdate();
    // The identity panel's tool tip: the last recorded update of the device
    // shown, nothing when there is none (or no device).
    void showLastUpdate(UsbDfu::usbDfuDevice_TypeDef kind);
    QString lastUpdateText(UsbDfu::usbDfuDevice_TypeDef kind, const QString &serial);

    // Caption and text of every identity field shown; empty with no device.
    QVector<QPair<QString, QString>> shownDevice() const;
    // Everything the support report holds but the history and the log.
    SupportReport report() const;
    bool saveReport(const QString &fileName, QString *error = nullptr);

    HistoryWindow *historyWindow() const;
    QAction *historyAction() const { return mHistoryAction; }
    QAction *reportAction() const { return mReportAction; }

    static QString kindName(UsbDfu::usbDfuDevice_TypeDef kind);

public slots:
    HistoryWindow *openHistory();
    void onSaveReportTriggered();

private:
    QString field(const char *name) const;

    QMainWindow *mWindow;
    QString mProgramVersion;
    UpdateRecorder *mRecorder;
    QPointer<HistoryWindow> mHistoryWindow;
    QAction *mHistoryAction;
    QAction *mReportAction;
    bool mNotKept = false;
    bool mNotKeptSaid = false;
};

#endif // SERVICEMENU_H
