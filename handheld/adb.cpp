#include "adb.h"

Adb *Adb::instance = nullptr;

Adb::Adb(QObject *parent) : QObject(parent) {}
Adb::~Adb() = default;

Adb *Adb::GetIstance()
{
    if (!instance)
        instance = new Adb(nullptr);
    return instance;
}

QString Adb::ToolProgram(const QString &tool)
{
#ifdef Q_OS_WIN
    return QStringLiteral("./adb/") + tool + QStringLiteral(".exe");
#else
    return QStringLiteral("./adb/") + tool;
#endif
}

bool Adb::IsConnected() { return false; }
bool Adb::GetAppVersion(QString *) { return false; }
int Adb::GetApkVersion(QString *, QString) { return -1; }
bool Adb::StopApp(QString) { return false; }
bool Adb::UnInstallApp(QString) { return false; }
bool Adb::InstallApp(QString) { return false; }
bool Adb::StartApp(QString) { return false; }
bool Adb::GetPackageList(QStringList *) { return false; }
bool Adb::SearchMainActivityName(QString *) { return false; }
bool Adb::DeletingFolder(QString) { return false; }
bool Adb::SetTtyRadio() { return false; }
bool Adb::UpLoadBootBSL(QString) { return false; }
bool Adb::UpLoadFwRadio(QString) { return false; }
bool Adb::GetFileRadioVersion(QString *, QString *) { return false; }
bool Adb::GetRadioVersion(QString *) { return false; }
int Adb::UpDateRadioModule() { return 1; }
void Adb::handleReadyRead() {}
void Adb::sendCommand() {}
void Adb::onNewPacketReceived(int) {}
void Adb::onUpgradeFinished(bool) {}
bool Adb::run(const QString &, const QStringList &, int, QByteArray *) { return false; }
QStringList Adb::splitLines(const QByteArray &, LinesMode) { return {}; }
