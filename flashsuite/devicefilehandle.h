// An open virtual device file, shared between processes: positioned reads and writes, an
// exclusive lock around one exchange, non-blocking claims of numbered slots, and the check
// that the file is still the one at its path. The device files are how the virtual devices
// are driven without hardware on every platform; what differs between platforms lives in
// devicefilehandle_posix.cpp and devicefilehandle_win.cpp, one of which is built.
#ifndef DEVICEFILEHANDLE_H
#define DEVICEFILEHANDLE_H

#include <cstddef>
#include <cstdint>
#include <string>

class DeviceFileHandle
{
public:
    enum class Mode {
        ReadWrite,      // an existing file
        CreateTruncate, // a new or emptied file, written once (see replaceFile)
    };

    DeviceFileHandle() = default;
    ~DeviceFileHandle();
    DeviceFileHandle(const DeviceFileHandle &) = delete;
    DeviceFileHandle &operator=(const DeviceFileHandle &) = delete;

    // The file stays movable and removable while it is open (unplugging a device moves its
    // file away under the program's feet).
    bool open(const std::string &path, Mode mode, std::string *error);
    // False when the system reports an error while closing (data may not have been written).
    bool close();
    bool isOpen() const { return mNative != INVALID; }

    bool readAt(uint64_t offset, void *data, size_t length) const;
    bool writeAt(uint64_t offset, const void *data, size_t length);
    bool size(uint64_t *bytes) const;

    // Blocks until this handle holds the file's exchange lock (between processes too).
    bool lock();
    void unlock();

    // Takes slot `slot` (0..255) for this handle without waiting; false when another handle,
    // in this process or another, holds it. Held until close().
    bool tryClaim(int slot);

    // True while the open file is still the file found at `path`.
    bool isSameFileAs(const std::string &path) const;

    // A number that stays the same while the file at `path` stays, and changes when a file of
    // that name is created anew (its birth time, or its file number where that is better).
    static bool creationStamp(const std::string &path, uint64_t *stamp);

    // Puts `from` in place of `to`, replacing `to` when it exists.
    static bool replaceFile(const std::string &from, const std::string &to, std::string *error);

private:
    static constexpr intptr_t INVALID = -1;
    intptr_t mNative = INVALID; // a file descriptor or a HANDLE
};

#endif
