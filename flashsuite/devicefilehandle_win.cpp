// Windows device files: a HANDLE opened with every share mode (so that unplugging, a move of
// the file, works while a program has it open), overlapped-offset reads and writes, and
// LockFileEx byte-range locks far beyond the end of the file for the exchange lock and the
// claims: Windows locks are mandatory, so they must not cover bytes anybody reads.
#include "devicefilehandle.h"

#include <windows.h>

#include <string>

namespace {

constexpr uint64_t LOCK_BASE = uint64_t(1) << 40; // exchange lock; claims follow it
constexpr DWORD CHUNK = 1u << 30;

std::wstring widePath(const std::string &path)
{
    if (path.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), &w[0], n);
    return w;
}

std::string lastErrorText()
{
    const DWORD code = GetLastError();
    char buf[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   sizeof buf, nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

HANDLE handleOf(intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

OVERLAPPED at(uint64_t offset)
{
    OVERLAPPED o{};
    o.Offset = DWORD(offset & 0xFFFFFFFFu);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
}

bool lockRange(HANDLE h, uint64_t offset, DWORD flags)
{
    OVERLAPPED o = at(offset);
    return LockFileEx(h, flags | LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o) != 0;
}

bool fileId(HANDLE h, BY_HANDLE_FILE_INFORMATION *info)
{
    return GetFileInformationByHandle(h, info) != 0;
}

} // namespace

DeviceFileHandle::~DeviceFileHandle()
{
    close();
}

bool DeviceFileHandle::open(const std::string &path, Mode mode, std::string *error)
{
    close();
    const bool create = mode == Mode::CreateTruncate;
    HANDLE h = CreateFileW(widePath(path).c_str(), create ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = path + ": " + lastErrorText();
        return false;
    }
    mNative = reinterpret_cast<intptr_t>(h);
    return true;
}

bool DeviceFileHandle::close()
{
    if (mNative == INVALID)
        return true;
    const bool ok = CloseHandle(handleOf(mNative)) != 0;
    mNative = INVALID;
    return ok;
}

bool DeviceFileHandle::readAt(uint64_t offset, void *data, size_t length) const
{
    uint8_t *p = static_cast<uint8_t *>(data);
    while (length > 0) {
        OVERLAPPED o = at(offset);
        DWORD got = 0;
        const DWORD want = length > CHUNK ? CHUNK : DWORD(length);
        if (!ReadFile(handleOf(mNative), p, want, &got, &o) || got == 0)
            return false;
        p += got;
        length -= got;
        offset += got;
    }
    return true;
}

bool DeviceFileHandle::writeAt(uint64_t offset, const void *data, size_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (length > 0) {
        OVERLAPPED o = at(offset);
        DWORD put = 0;
        const DWORD want = length > CHUNK ? CHUNK : DWORD(length);
        if (!WriteFile(handleOf(mNative), p, want, &put, &o) || put == 0)
            return false;
        p += put;
        length -= put;
        offset += put;
    }
    return true;
}

bool DeviceFileHandle::size(uint64_t *bytes) const
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx(handleOf(mNative), &s))
        return false;
    *bytes = uint64_t(s.QuadPart);
    return true;
}

bool DeviceFileHandle::lock()
{
    return mNative != INVALID && lockRange(handleOf(mNative), LOCK_BASE, 0);
}

void DeviceFileHandle::unlock()
{
    if (mNative == INVALID)
        return;
    OVERLAPPED o = at(LOCK_BASE);
    UnlockFileEx(handleOf(mNative), 0, 1, 0, &o);
}

bool DeviceFileHandle::tryClaim(int slot)
{
    if (mNative == INVALID || slot < 0 || slot > 255)
        return false;
    return lockRange(handleOf(mNative), LOCK_BASE + 1 + uint64_t(slot), LOCKFILE_FAIL_IMMEDIATELY);
}

bool DeviceFileHandle::isSameFileAs(const std::string &path) const
{
    if (mNative == INVALID)
        return false;
    HANDLE other = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    // Wine reports volume serial 0 for a handle whose file was moved since it was opened:
    // volumes are compared only when both are known.
    const bool same = fileId(handleOf(mNative), &a) && fileId(other, &b)
                      && (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber || a.dwVolumeSerialNumber == 0
                          || b.dwVolumeSerialNumber == 0)
                      && a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

bool DeviceFileHandle::creationStamp(const std::string &path, uint64_t *stamp)
{
    HANDLE h = CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = fileId(h, &info);
    CloseHandle(h);
    if (!ok)
        return false;
    // The file's number on its volume. NTFS numbers carry a sequence count, so a file created
    // anew under the same name gets a new one. Creation times are no good here: file name
    // tunnelling hands a recently freed name's creation time on to the next file of that name.
    const uint64_t index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    *stamp = index ^ (uint64_t(info.dwVolumeSerialNumber) << 32);
    return true;
}

bool DeviceFileHandle::replaceFile(const std::string &from, const std::string &to, std::string *error)
{
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    if (error)
        *error = to + ": " + lastErrorText();
    return false;
}
