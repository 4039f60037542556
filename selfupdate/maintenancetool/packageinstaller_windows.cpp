// The Windows side of PackageInstaller: the installer is started through the shell, so that
// Windows asks for the administrator rights its manifest requests (a plain CreateProcess
// refuses such a program), and left running.
#include "packageinstaller.h"

#include <QDir>

#include <windows.h>

#include <shellapi.h>

namespace {

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return message;
}

// Time the installer has to fail at once (a refused start, a damaged file) before the tool
// counts it as running.
constexpr DWORD EarlyFailureMs = 3000;

} // namespace

PackageInstaller::Context PackageInstaller::currentContext()
{
    return Context();
}

bool PackageInstaller::startDetached(const Command &command, QString *error)
{
    const std::wstring file = QDir::toNativeSeparators(command.program).toStdWString();
    const std::wstring parameters = command.arguments.join(QLatin1Char(' ')).toStdWString();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        *error = code == ERROR_CANCELLED
                     ? QStringLiteral("the installer was not given administrator rights")
                     : QStringLiteral("cannot start the installer %1: %2").arg(command.program, systemMessage(code));
        return false;
    }
    if (!info.hProcess)
        return true;
    bool ok = true;
    if (WaitForSingleObject(info.hProcess, EarlyFailureMs) == WAIT_OBJECT_0) {
        DWORD status = 0;
        GetExitCodeProcess(info.hProcess, &status);
        if (status != 0) {
            *error = QStringLiteral("the installer %1 ended at once with status %2").arg(command.program).arg(status);
            ok = false;
        }
    }
    CloseHandle(info.hProcess);
    return ok;
}
