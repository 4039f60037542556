// kvr-history [--database FILE] [--serial S] [--last N]
//
// Prints the newest N rows (default 1) of the update history, oldest first,
// one line each: "history: " then key=value pairs, values with blanks in
// double quotes. The file is the program's own (history.sqlite in the data
// folder, KVR_DATA_DIR) unless --database names another. Exit status 0 when
// at least one row was printed, 1 when there is none, 2 on a usage or file
// error.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

#include "historydatabase.h"

namespace {

QString shown(const QString &value)
{
    if (!value.isEmpty() && !value.contains(QLatin1Char(' ')) && !value.contains(QLatin1Char('"')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    quoted.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the newest rows of the KVR QuickPatch update history."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("database"), QStringLiteral("History file."), QStringLiteral("FILE"),
                      HistoryDatabase::defaultFileName()});
    parser.addOption({QStringLiteral("serial"), QStringLiteral("Only this serial number."), QStringLiteral("S")});
    parser.addOption({QStringLiteral("last"), QStringLiteral("How many rows (default 1)."), QStringLiteral("N"),
                      QStringLiteral("1")});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool ok = false;
    const int count = parser.value(QStringLiteral("last")).toInt(&ok);
    if (!ok || count < 1) {
        err << "kvr-history: --last takes a number above 0\n";
        return 2;
    }
    const QString file = parser.value(QStringLiteral("database"));
    if (!QFileInfo::exists(file)) {
        err << "kvr-history: no history at " << file << "\n";
        return 2;
    }
    HistoryDatabase history(file);
    if (!history.open()) {
        err << "kvr-history: " << history.error() << "\n";
        return 2;
    }
    const QString serial = parser.value(QStringLiteral("serial"));
    QVector<UpdateRecord> rows;
    // Filtered here: the history of one service desk is small.
    for (const UpdateRecord &r : history.recent(serial.isEmpty() ? count : 100000)) {
        if (rows.size() < count && (serial.isEmpty() || r.serial == serial))
            rows.append(r);
    }
    std::reverse(rows.begin(), rows.end());
    for (const UpdateRecord &r : qAsConst(rows)) {
        QStringList fields;
        for (const QString &c : UpdateRecord::columns()) {
            const QString value = r.value(c).toString();
            if (!value.isEmpty() || c == QLatin1String("result") || c == QLatin1String("serial"))
                fields << c + QLatin1Char('=') + shown(value);
        }
        out << "history: " << fields.join(QLatin1Char(' ')) << "\n";
    }
    return rows.isEmpty() ? 1 : 0;
}
