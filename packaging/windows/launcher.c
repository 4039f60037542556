/* kvr-quickpatch.exe - starts KVR QuickPatch in the user's own working folder,
 * %LOCALAPPDATA%\KVR QuickPatch, which holds fw\ (the fetched images) and adb\ (a copy of the
 * installation's adb\ folder, refreshed when the installation's files change). Nothing is
 * written into the installation folder; the program finds its translations and
 * kvr-quickpatch.ini beside itself (a kvr-quickpatch.ini in the working folder takes
 * precedence). The folder is made at every start when it is missing, so it exists for every
 * user of the PC, not only for the one who installed the program.
 *
 * The launcher waits for the program and ends with its exit status. Its arguments are
 * handed on. Built by scripts/package windows (mingw-w64, no Qt).
 */
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <wchar.h>

#define PROGRAM L"KVR_QuickPatch.exe"
#define FOLDER L"KVR QuickPatch"
#define PATH_CHARS 4096

static void report(const wchar_t *what, const wchar_t *path, DWORD error)
{
    wchar_t reason[512] = L"";
    wchar_t text[PATH_CHARS + 1024];
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, reason,
                   sizeof reason / sizeof reason[0], NULL);
    _snwprintf(text, sizeof text / sizeof text[0] - 1, L"%ls\n%ls\n\n%ls (%lu)", what, path, reason,
               (unsigned long)error);
    text[sizeof text / sizeof text[0] - 1] = 0;
    MessageBoxW(NULL, text, L"KVR QuickPatch", MB_OK | MB_ICONERROR);
}

/* dir + "\" + name into out; FALSE when it does not fit. */
static BOOL join(wchar_t *out, const wchar_t *dir, const wchar_t *name)
{
    if (wcslen(dir) + 1 + wcslen(name) + 1 > PATH_CHARS)
        return FALSE;
    wcscpy(out, dir);
    wcscat(out, L"\\");
    wcscat(out, name);
    return TRUE;
}

static BOOL makeFolder(const wchar_t *path)
{
    if (CreateDirectoryW(path, NULL) || GetLastError() == ERROR_ALREADY_EXISTS)
        return TRUE;
    report(L"Impossibile creare la cartella di lavoro / Cannot make the working folder", path, GetLastError());
    return FALSE;
}

/* Copies the files of from\ into to\ that are missing there or differ in size or time. The
 * program runs "adb\adb.exe" relative to its working folder. */
static void refreshCopy(const wchar_t *from, const wchar_t *to)
{
    wchar_t pattern[PATH_CHARS], src[PATH_CHARS], dst[PATH_CHARS];
    WIN32_FIND_DATAW found;
    HANDLE search;
    if (!join(pattern, from, L"*"))
        return;
    search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return; /* no adb\ in the installation: nothing to copy */
    if (!makeFolder(to)) {
        FindClose(search);
        return;
    }
    do {
        WIN32_FILE_ATTRIBUTE_DATA have;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (!join(src, from, found.cFileName) || !join(dst, to, found.cFileName))
            continue;
        if (GetFileAttributesExW(dst, GetFileExInfoStandard, &have) && have.nFileSizeHigh == found.nFileSizeHigh
            && have.nFileSizeLow == found.nFileSizeLow
            && CompareFileTime(&have.ftLastWriteTime, &found.ftLastWriteTime) == 0)
            continue;
        /* A copy in use (an adb server still running) is left as it is. */
        CopyFileW(src, dst, FALSE);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR arguments, int show)
{
    wchar_t self[PATH_CHARS], installed[PATH_CHARS], program[PATH_CHARS], work[PATH_CHARS], path[PATH_CHARS];
    wchar_t *localAppData = NULL, *commandLine, *slash;
    size_t commandChars;
    DWORD n, status = 1;
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    (void)instance;
    (void)previous;
    (void)show;

    n = GetModuleFileNameW(NULL, self, PATH_CHARS);
    if (n == 0 || n >= PATH_CHARS)
        return 1;
    wcscpy(installed, self);
    slash = wcsrchr(installed, L'\\');
    if (slash)
        *slash = 0;
    if (!join(program, installed, PROGRAM))
        return 1;

    if (FAILED(SHGetKnownFolderPath(&FOLDERID_LocalAppData, KF_FLAG_CREATE, NULL, &localAppData))) {
        report(L"Cartella dei dati locali non trovata / No local application data folder", L"%LOCALAPPDATA%",
               ERROR_PATH_NOT_FOUND);
        return 1;
    }
    if (!join(work, localAppData, FOLDER)) {
        CoTaskMemFree(localAppData);
        return 1;
    }
    CoTaskMemFree(localAppData);
    if (!makeFolder(work) || !join(path, work, L"fw") || !makeFolder(path))
        return 1;
    {
        wchar_t workAdb[PATH_CHARS];
        if (join(path, installed, L"adb") && join(workAdb, work, L"adb"))
            refreshCopy(path, workAdb);
    }

    /* "<program>" <our arguments> */
    commandChars = wcslen(program) + wcslen(arguments) + 4;
    commandLine = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, commandChars * sizeof(wchar_t));
    if (!commandLine)
        return 1;
    _snwprintf(commandLine, commandChars, L"\"%ls\"%ls%ls", program, arguments[0] ? L" " : L"", arguments);
    commandLine[commandChars - 1] = 0;

    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessW(program, commandLine, NULL, NULL, FALSE, 0, NULL, work, &startup, &process)) {
        report(L"Impossibile avviare il programma / Cannot start the program", program, GetLastError());
        HeapFree(GetProcessHeap(), 0, commandLine);
        return 1;
    }
    HeapFree(GetProcessHeap(), 0, commandLine);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return (int)status;
}
