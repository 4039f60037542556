#ifndef DIAGNOSTICLOG_H
#define DIAGNOSTICLOG_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program's diagnostic log: every Qt message goes to the console as
// before and, one line each with time, level and category, to a log file in
// the data folder. The file is bounded: when it would grow past maxBytes it
// becomes <name>.1 (the older ones move up to <name>.<keep>, the oldest goes)
// and a new one starts. Known secret values are replaced by "****" before a
// line is written anywhere. Safe to use from any thread.
class DiagnosticLog
{
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;
    static constexpr int DefaultKeep = 3;

    // Installs the message handler, writing to <folder>/kvr-quickpatch.log.
    // False (and the console alone) when the file cannot be opened.
    static bool install(const QString &folder, const QStringList &secrets, qint64 maxBytes = DefaultMaxBytes,
                        int keep = DefaultKeep);
    // Puts the previous handler back and closes the file.
    static void uninstall();
    // Adds values to mask from now on (empty and very short ones are ignored).
    static void addSecrets(const QStringList &secrets);

    // The file being written; empty when none.
    static QString fileName();
    // The newest `maxBytes` of the log (the rotated files first), cut at a
    // line start.
    static QByteArray recent(qint64 maxBytes);

    // `text` with every occurrence of a secret value replaced by "****".
    static QString mask(const QString &text, const QStringList &secrets);
};

#endif // DIAGNOSTICLOG_H
