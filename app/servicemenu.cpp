/*
 * Adds the "Assistenza" menu to the main window and links the update flows to an UpdateRecorder,
 * the history window and the support report. The device identity is read from the window's panel
 * labels, found by object name. Hyphen placeholders count as empty, so no-device fillers are never
 * recorded or reported. A flow calls beginUpdate before it starts and endUpdate once it has
 * finished; the recorder's "not kept" signal sets a flag that endUpdate reports a single time. The
 * report gathers the program version, the fields shown and the settings, and registers secret
 * values with DiagnosticLog before the archive is written.
 */
#include "servicemenu.h"

#include "diagnosticlog.h"
#include "historydatabase.h"
#include "historytablemodel.h"
#include "historywindow.h"
#include "repositorysettings.h"
#include "settings.h"
#include "updaterecorder.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

namespace {

// Identity fields of the panel: caption label, value label.
const struct {
    // Object names of the caption label and the value label; this array's order is the order of
    // shownDevice and the report.
    const char *caption;
    const char *value;
} panelFields[] = {
    {"labelModello", "Modello"},       {"labelSerialNumber", "SerialNumber"},
    {"labelFwVersion", "FwVersion"},   {"labelBootVersion", "BootVersion"},
    {"labelTabVersion", "TabVersion"}, {"labelHwVersion", "HwVersion"},
    {"labelTopic", "Topic"},           {"labelLoc", "Localizzatore"},
};

// The other settings the report shows, as the environment gives them (settings.h lists them).
const char *const environmentSettings[] = {"KVR_FLASH_TRANSPORT", "KVR_VIRTUAL_DEVICE_DIR", "KVR_DATA_DIR",
                                           "ADB_SERVER_SOCKET", "QT_LOGGING_RULES"};

// True only for non-empty text made entirely of hyphens: "---" is a placeholder, while "" and
// "1-2" are not.
bool isPlaceholder(const QString &text)
{
    return !text.isEmpty() && text.count(QLatin1Char('-')) == text.size();
}

} // namespace

// Parented to the window, so the menu goes with it; the recorder is parented to this object.
ServiceMenu::ServiceMenu(QMainWindow *window, const QString &programVersion)
    : QObject(window)
    , mWindow(window)
    , mProgramVersion(programVersion)
    , mRecorder(new UpdateRecorder(programVersion, QString(), this))
{
    // Only raises a flag; endUpdate turns it into a message, so a failed write never interrupts a
    // running flow.
    connect(mRecorder, &UpdateRecorder::recordNotKept, this, [this] { mNotKept = true; });

    QMenu *menu = window->menuBar()->addMenu(tr("Assistenza"));
    menu->setObjectName(QStringLiteral("menuAssistenza"));
    // The same look as the instructions menu.
    if (auto *instructions = window->findChild<QMenu *>(QStringLiteral("menuIstruzioni"))) {
        menu->setFont(instructions->font());
        menu->setStyleSheet(instructions->styleSheet());
    }
    // The object names let other code find these actions with findChild.
    mHistoryAction = menu->addAction(tr("Storico"), this, &ServiceMenu::openHistory);
    mHistoryAction->setObjectName(QStringLiteral("actionStorico"));
    mReportAction = menu->addAction(tr("Salva rapporto per l'assistenza…"), this, &ServiceMenu::onSaveReportTriggered);
    mReportAction->setObjectName(QStringLiteral("actionRapportoAssistenza"));
}

ServiceMenu::~ServiceMenu()
{
    // Its table holds the history's connection, which goes with the recorder.
    delete mHistoryWindow.data();
}

// These strings are the device-kind key stored in the history and used by lastFor, so changing one
// separates old records from new ones. NULL and unknown kinds give an empty string.
QString ServiceMenu::kindName(UsbDfu::usbDfuDevice_TypeDef kind)
{
    switch (kind) {
    case UsbDfu::USBDFU_DEVICE_KVR7:
        return QStringLiteral("KVR7000");
    case UsbDfu::USBDFU_DEVICE_ZR143:
        return QStringLiteral("ZR143");
    case UsbDfu::USBDFU_DEVICE_KVR8:
        return QStringLiteral("KVR8000");
    case UsbDfu::USBDFU_DEVICE_ZR4000:
        return QStringLiteral("ZR4000");
    default:
        return QString();
    }
}

QString ServiceMenu::field(const char *name) const
{
    // A missing label and a hyphen placeholder both give an empty string, after trimming.
    const QLabel *label = mWindow->findChild<QLabel *>(QLatin1String(name));
    const QString text = label ? label->text().trimmed() : QString();
    return isPlaceholder(text) ? QString() : text;
}

void ServiceMenu::beginUpdate(UsbDfu::usbDfuDevice_TypeDef kind)
{
    // With no device attached, no attempt is opened.
    if (kind == UsbDfu::USBDFU_DEVICE_NULL)
        return;
    UpdateRecord identity;
    identity.deviceKind = kindName(kind);
    identity.model = field("Modello");
    identity.serial = field("SerialNumber");
    // The handheld's application version is shown in the FwVersion field; collars and the tracker
    // also record the Topic, boot and table versions.
    if (kind == UsbDfu::USBDFU_DEVICE_ZR4000) {
        identity.appBefore = field("FwVersion");
    } else {
        identity.registration = field("Topic");
        identity.fwBefore = field("FwVersion");
        identity.bootBefore = field("BootVersion");
        identity.tableBefore = field("TabVersion");
        // Only the application area is written: these stay as they were.
        identity.bootAfter = identity.bootBefore;
        identity.tableAfter = identity.tableBefore;
    }
    mRecorder->begin(identity);
}

void ServiceMenu::endUpdate()
{
    // An attempt still open means no exit marked it done or failed, so it is closed as failed with
    // a fixed reason.
    if (mRecorder->isOpen())
        mRecorder->failed(QStringLiteral("the update ended without a result"));
    // mNotKeptSaid limits the warning box to one per program run, even if later records also fail
    // to be kept.
    if (mNotKept && !mNotKeptSaid) {
        mNotKeptSaid = true;
        qCWarning(lcHistory).noquote() << "the update history is not kept:" << mRecorder->database()->error();
        QMessageBox::warning(mWindow, tr("Storico"),
                             tr("Non è stato possibile registrare l'aggiornamento nello storico.\n"
                                "Gli aggiornamenti funzionano, ma non vengono registrati."));
    }
}

QString ServiceMenu::lastUpdateText(UsbDfu::usbDfuDevice_TypeDef kind, const QString &serial)
{
    UpdateRecord last;
    // An empty serial or no stored record gives empty text, which clears the tool tip.
    if (serial.isEmpty() || !mRecorder->database()->lastFor(kindName(kind), serial, &last))
        return QString();
    const bool handheld = kind == UsbDfu::USBDFU_DEVICE_ZR4000;
    const QString before = handheld ? last.appBefore : last.fwBefore;
    const QString after = handheld ? last.appAfter : last.fwAfter;
    QString text = tr("Ultimo aggiornamento registrato: %1, %2")
                       .arg(last.startedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                            HistoryTableModel::resultLabel(UpdateRecord::resultText(last.result)));
    // A finished update adds its versions, such as " (1.2 → 1.3)". Otherwise the reason is
    // preferred to the step, and when both are empty nothing is added.
    if (last.result == UpdateRecord::Done)
        text += QStringLiteral(" (%1 → %2)").arg(before, after);
    else if (!last.reason.isEmpty() || !last.step.isEmpty())
        text += QStringLiteral(" (%1)").arg(last.reason.isEmpty() ? last.step : last.reason);
    return text;
}

void ServiceMenu::showLastUpdate(UsbDfu::usbDfuDevice_TypeDef kind)
{
    auto *panel = mWindow->findChild<QGroupBox *>(QStringLiteral("Info"));
    if (!panel)
        return;
    // The NULL kind sets an empty tool tip, which removes the previous device's text.
    const QString text = kind == UsbDfu::USBDFU_DEVICE_NULL ? QString() : lastUpdateText(kind, field("SerialNumber"));
    panel->setToolTip(text);
}

QVector<QPair<QString, QString>> ServiceMenu::shownDevice() const
{
    QVector<QPair<QString, QString>> shown;
    const QLabel *prompt = mWindow->findChild<QLabel *>(QStringLiteral("label_Collegare"));
    // A visible connect prompt means no device is attached, so the list stays empty.
    if (prompt && !prompt->isHidden())
        return shown;
    for (const auto &f : panelFields) {
        const QString value = field(f.value);
        if (value.isEmpty())
            continue;
        const QLabel *caption = mWindow->findChild<QLabel *>(QLatin1String(f.caption));
        // When the caption label is missing, the value label's object name is used as the caption.
        shown.append({caption ? caption->text().trimmed() : QLatin1String(f.value), value});
    }
    return shown;
}

SupportReport ServiceMenu::report() const
{
    SupportReport r;
    r.programVersion = mProgramVersion;
    r.device = shownDevice();
    const RepositorySettings repository = RepositorySettings::load();
    for (const RepositorySettings::Entry &e : repository.entries())
        r.settings.append({e.variable, e.value, e.secret});
    for (const char *name : environmentSettings)
        r.settings.append({QLatin1String(name), Settings::environment(name), false});
    r.settings.append({QStringLiteral("settings file"), RepositorySettings::defaultIniPath(), false});
    return r;
}

bool ServiceMenu::saveReport(const QString &fileName, QString *error)
{
    const SupportReport r = report();
    QStringList secrets;
    for (const SupportReport::Setting &s : r.settings) {
        if (s.secret)
            secrets << s.value;
    }
    // The secrets are registered before write is called.
    DiagnosticLog::addSecrets(secrets);
    const bool ok = r.write(fileName, mRecorder->database(), error);
    if (ok)
        qCInfo(lcHistory).noquote() << "support report saved to" << fileName;
    return ok;
}

HistoryWindow *ServiceMenu::historyWindow() const
{
    return mHistoryWindow.data();
}

HistoryWindow *ServiceMenu::openHistory()
{
    // QPointer becomes null once the closed window deletes itself (WA_DeleteOnClose), so the next
    // call creates a new window; an existing one is refreshed instead.
    if (!mHistoryWindow) {
        mHistoryWindow = new HistoryWindow(mRecorder->database(), mWindow);
        mHistoryWindow->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        mHistoryWindow->refresh();
    }
    mHistoryWindow->show();
    mHistoryWindow->raise();
    mHistoryWindow->activateWindow();
    return mHistoryWindow;
}

void ServiceMenu::onSaveReportTriggered()
{
    const QString suggested = QDir::home().filePath(SupportReport::suggestedFileName());
    const QString fileName = QFileDialog::getSaveFileName(mWindow, tr("Salva rapporto per l'assistenza"), suggested,
                                                          tr("Archivio (*.tar.gz)"));
    // A cancelled dialog returns an empty name, and nothing is saved.
    if (fileName.isEmpty())
        return;
    QString error;
    if (saveReport(fileName, &error))
        QMessageBox::information(
            mWindow, tr("Rapporto per l'assistenza"),
            tr("Rapporto salvato in %1.\nInvialo al supporto tecnico.").arg(QDir::toNativeSeparators(fileName)));
    else
        QMessageBox::warning(mWindow, tr("Rapporto per l'assistenza"),
                             tr("Non è stato possibile salvare il rapporto: %1").arg(error));
}
