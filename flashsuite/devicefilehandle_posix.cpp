// POSIX device files: pread/pwrite, flock() for the exchange lock, open-file-description
// record locks on the slot bytes for claims (the two kinds of lock never meet).
#include "devicefilehandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

DeviceFileHandle::~DeviceFileHandle()
{
    // The result of close() is dropped here; a caller that needs to know whether closing failed
    // must call close() itself first.
    close();
}

bool DeviceFileHandle::open(const std::string &path, Mode mode, std::string *error)
{
    // Reopening a handle closes its previous file first, which also releases that file's flock and
    // any slot claims.
    close();
    // CreateTruncate opens write-only and empties an existing file; 0644 applies only when the
    // file is created. O_CLOEXEC keeps the descriptor out of child processes.
    const int flags = mode == Mode::ReadWrite ? O_RDWR | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    mNative = fd;
    return true;
}

bool DeviceFileHandle::close()
{
    if (mNative == INVALID)
        return true;
    // mNative is reset even when ::close fails, so a second close() returns true rather than
    // closing a descriptor number that may already be reused.
    const bool ok = ::close(int(mNative)) == 0;
    mNative = INVALID;
    return ok;
}

namespace {

// Repeats a positioned read or write (`step`: pread or pwrite) until all of it is done:
// either may move fewer bytes than asked, or be interrupted by a signal.
template <typename Byte, typename Step>
bool wholeTransfer(Byte *p, size_t length, uint64_t offset, Step step)
{
    while (length > 0) {
        const ssize_t n = step(p, length, off_t(offset));
        // An interrupted call moved nothing, so it is retried at the same position.
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is a failure, not a retry: reading 16 bytes at offset 10 of a 20-byte file
        // gets 10 bytes and then 0, and returns false instead of looping forever.
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

} // namespace

bool DeviceFileHandle::readAt(uint64_t offset, void *data, size_t length) const
{
    const int fd = int(mNative);
    return wholeTransfer(static_cast<uint8_t *>(data), length, offset,
                         [fd](uint8_t *p, size_t n, off_t at) { return ::pread(fd, p, n, at); });
}

bool DeviceFileHandle::writeAt(uint64_t offset, const void *data, size_t length)
{
    const int fd = int(mNative);
    return wholeTransfer(static_cast<const uint8_t *>(data), length, offset,
                         [fd](const uint8_t *p, size_t n, off_t at) { return ::pwrite(fd, p, n, at); });
}

bool DeviceFileHandle::size(uint64_t *bytes) const
{
    struct stat st;
    if (::fstat(int(mNative), &st) != 0)
        return false;
    *bytes = uint64_t(st.st_size);
    return true;
}

bool DeviceFileHandle::lock()
{
    if (mNative == INVALID)
        return false;
    // flock waits for other holders; EINTR only restarts the wait.
    while (::flock(int(mNative), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

void DeviceFileHandle::unlock()
{
    if (mNative != INVALID)
        ::flock(int(mNative), LOCK_UN);
}

bool DeviceFileHandle::tryClaim(int slot)
{
    if (mNative == INVALID || slot < 0 || slot > 255)
        return false;
    // A one-byte write lock on byte `slot` (slot 3 locks byte 3), which may lie past the end of
    // the file. F_OFD_SETLK fails at once when the byte is held. Because the lock belongs to the
    // open file description, two handles in one process also exclude each other, and close()
    // releases it.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = slot;
    fl.l_len = 1;
    return ::fcntl(int(mNative), F_OFD_SETLK, &fl) == 0;
}

bool DeviceFileHandle::isSameFileAs(const std::string &path) const
{
    struct stat a, b;
    if (mNative == INVALID || ::fstat(int(mNative), &a) != 0 || ::stat(path.c_str(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool DeviceFileHandle::creationStamp(const std::string &path, uint64_t *stamp)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_INO, &sx) != 0)
        return false;
    if (sx.stx_mask & STATX_BTIME)
        *stamp = uint64_t(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    else
        *stamp = sx.stx_ino;
    return true;
}

bool DeviceFileHandle::replaceFile(const std::string &from, const std::string &to, std::string *error)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    if (error)
        *error = to + ": " + std::strerror(errno);
    return false;
}
