#ifndef SUPPORTREPORT_H
#define SUPPORTREPORT_H

#include <QPair>
#include <QString>
#include <QVector>

class HistoryDatabase;

// The archive a technician sends to technical support: one .tar.gz holding
//   versions.txt        program, Qt, SQLite, zlib and system versions
//   settings.txt        the settings in use, secret values masked
//   device.txt          the device identity shown in the window
//   history.csv         the newest attempts of the update history
//   kvr-quickpatch.log  the newest part of the diagnostic log
// Every secret value of `settings` is masked wherever it would appear, in
// every file (also in the log and the history).
class SupportReport
{
public:
    struct Setting {
        QString name;
        QString value;
        bool secret = false;
    };

    QString programVersion;
    QVector<QPair<QString, QString>> device; // caption, text shown
    QVector<Setting> settings;
    QVector<QPair<QString, QString>> libraries; // further name, version pairs
    int historyRows = 50;
    qint64 logBytes = 512 * 1024;

    // Writes the archive; `history` may be null or unusable (the archive then
    // says why there are no rows). False with *error when nothing was written.
    bool write(const QString &fileName, HistoryDatabase *history, QString *error = nullptr) const;

    // "kvr-quickpatch-report-<yyyyMMdd-HHmmss>.tar.gz"
    static QString suggestedFileName();

    // The texts of the archive's files (before masking).
    QString versionsText(HistoryDatabase *history) const;
    QString settingsText() const;
    QString deviceText() const;

private:
    QStringList secrets() const;
};

#endif // SUPPORTREPORT_H
