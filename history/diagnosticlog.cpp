/*
 * All logging state lives in one function-local LogState, and one mutex guards it for the handler
 * and for every static method. The handler masks each message under the lock and formats it as one
 * line. It rotates the file before a write that would pass the size limit, then passes the masked
 * text on to the handler that was active before. install() can be called again: it applies new
 * limits, reopens the file and replaces the secrets, but it hooks into Qt only once. recent()
 * reads back across the current file and the rotated ones.
 */
#include "diagnosticlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

// Shorter values would mask ordinary words and numbers.
const int kMinSecretLength = 4;

// The message handler and the static methods share this one instance. Every field is touched only
// while the mutex is held.
struct LogState {
    QMutex mutex;
    QFile file;
    QStringList secrets;
    qint64 maxBytes = DiagnosticLog::DefaultMaxBytes;
    int keep = DiagnosticLog::DefaultKeep;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

LogState &state()
{
    // A function-local static is built on first use, and C++11 makes that first construction
    // thread-safe.
    static LogState s;
    return s;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    // Reached only for a value outside the five listed types.
    return "?";
}

QString rotatedName(const QString &name, int n)
{
    return name + QLatin1Char('.') + QString::number(n);
}

// Called with the mutex held.
void rotate(LogState &s)
{
    const QString name = s.file.fileName();
    s.file.close();
    // With keep 3, log.3 is removed, log.2 becomes log.3, log.1 becomes log.2 and the live file
    // becomes log.1. With keep 0 the live file is simply deleted.
    QFile::remove(rotatedName(name, s.keep));
    for (int n = s.keep - 1; n >= 1; --n)
        QFile::rename(rotatedName(name, n), rotatedName(name, n + 1));
    if (s.keep > 0)
        QFile::rename(name, rotatedName(name, 1));
    else
        QFile::remove(name);
    s.file.setFileName(name);
    // If reopening fails, the file stays closed and the handler skips the write (see its second
    // isOpen check).
    s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

// The previous handler runs only after the lock is released, so the mutex is never held while it
// prints.
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogState &s = state();
    QString masked;
    QtMessageHandler previous;
    {
        QMutexLocker lock(&s.mutex);
        // The text is masked even when no file is open, because the console also receives the
        // masked text.
        masked = DiagnosticLog::mask(message, s.secrets);
        previous = s.previous;
        if (s.file.isOpen()) {
            QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                           + QLatin1String(levelName(type)) + QLatin1Char(' ')
                           + QLatin1String(context.category ? context.category : "default") + QLatin1String(": ")
                           + masked;
            // Continuation lines start with blanks, so only the first line of each record starts
            // with a timestamp.
            line.replace(QLatin1Char('\n'), QLatin1String("\n    "));
            const QByteArray bytes = line.toUtf8() + '\n';
            if (s.file.size() > 0 && s.file.size() + bytes.size() > s.maxBytes)
                rotate(s);
            if (s.file.isOpen()) {
                s.file.write(bytes);
                s.file.flush();
            }
        }
    }
    if (previous)
        previous(type, context, masked);
}

} // namespace

bool DiagnosticLog::install(const QString &folder, const QStringList &secrets, qint64 maxBytes, int keep)
{
    LogState &s = state();
    bool opened = false;
    {
        QMutexLocker lock(&s.mutex);
        // Limits are clamped: at least 4096 bytes, and a negative keep counts as 0.
        s.maxBytes = qMax<qint64>(maxBytes, 4096);
        s.keep = qMax(keep, 0);
        // Secrets are replaced, not merged. The new ones are added after the lock is released,
        // because addSecrets takes the same mutex.
        s.secrets.clear();
        if (s.file.isOpen())
            s.file.close();
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            s.file.setFileName(QDir(folder).filePath(QStringLiteral("kvr-quickpatch.log")));
            opened = s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        }
        // Hooking in only once keeps previous from ever becoming handler itself, which would make
        // every message call itself.
        if (!s.installed) {
            s.previous = qInstallMessageHandler(handler);
            s.installed = true;
        }
    }
    addSecrets(secrets);
    return opened;
}

void DiagnosticLog::uninstall()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed) {
        qInstallMessageHandler(s.previous);
        s.previous = nullptr;
        s.installed = false;
    }
    s.file.close();
    s.file.setFileName(QString());
    s.secrets.clear();
}

void DiagnosticLog::addSecrets(const QStringList &secrets)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    for (const QString &secret : secrets) {
        // Duplicates and values shorter than four characters are skipped.
        if (secret.size() >= kMinSecretLength && !s.secrets.contains(secret))
            s.secrets << secret;
    }
    // Longest first, so that a secret containing another is masked whole.
    std::sort(s.secrets.begin(), s.secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

QString DiagnosticLog::fileName()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.file.isOpen() ? s.file.fileName() : QString();
}

QByteArray DiagnosticLog::recent(qint64 maxBytes)
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    // A file that failed to open still has its name here, so its rotated siblings can still be
    // read.
    if (s.file.fileName().isEmpty())
        return QByteArray();
    s.file.flush();
    const QString name = s.file.fileName();
    QByteArray tail;
    // Newest file first, each one read from its end, until the budget is spent.
    for (int n = 0; n <= s.keep && tail.size() < maxBytes; ++n) {
        QFile f(n == 0 ? name : rotatedName(name, n));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const qint64 want = maxBytes - tail.size();
        if (f.size() > want)
            f.seek(f.size() - want);
        tail.prepend(f.readAll());
    }
    // A full budget probably starts in the middle of a line, so everything up to the first newline
    // is dropped. With no newline at all, the result is empty.
    if (tail.size() >= maxBytes) {
        const int start = tail.indexOf('\n');
        tail = start >= 0 ? tail.mid(start + 1) : QByteArray();
    }
    return tail;
}

QString DiagnosticLog::mask(const QString &text, const QStringList &secrets)
{
    // A copy is sorted here because callers may pass an unsorted list.
    QStringList longestFirst = secrets;
    std::sort(longestFirst.begin(), longestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString &secret : qAsConst(longestFirst)) {
        if (secret.size() >= kMinSecretLength)
            out.replace(secret, QLatin1String("****"));
    }
    return out;
}
