// The DFU 1.1 / 1.1a protocol engine: reading, erasing, writing, verifying and leaving,
// on top of any transport's connection.
#ifndef DFUENGINE_H
#define DFUENGINE_H

#include "dfuprotocol.h"
#include "dfutransport.h"
#include "imagesegment.h"
#include "memorymap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DfuEngine
{
public:
    DfuEngine(std::unique_ptr<DfuConnection> connection, const DfuDeviceDescription &device);

    // Selects the flash alternate setting and brings the boot loader to dfuIDLE.
    bool attach();
    // Reads length bytes at address (from whichever alternate setting maps them).
    bool read(uint32_t address, uint32_t length, uint8_t *out);
    // Erases the pages the segments cover (when erase), writes them, verifies them. The
    // segments may come in any order; they are arranged here (imagesegment.h). With the
    // erase, pages that already hold what the write would leave are read back first and
    // kept (neither erased nor written, but verified). The page holding the image's end is
    // erased and written last, after the rest is written and verified, so an interrupted
    // write keeps the old firmware's record there.
    bool write(const std::vector<ImageSegment> &segments, bool erase, bool verify);
    // Whether write() keeps pages that already hold their new content (the default), or
    // erases and writes every page the image covers.
    void setSkipUnchangedPages(bool skip) { mSkipUnchanged = skip; }
    // Leaves DFU mode: the device starts the code at address.
    bool leave(uint32_t address);
    // The chip's ID code, when a readable alternate setting maps its register.
    bool readIdCode(uint32_t *idCode);

    const DfuDeviceDescription &device() const { return mDevice; }
    const MemoryMap &flashMap() const { return mFlashMap; }
    uint16_t transferSize() const { return mTransferSize; }
    bool isGone() const { return mGone; }
    const std::string &lastError() const { return mError; }
    uint64_t transfers() const { return mTransfers; }

    // Reporting: kind as in FlashSuite_API.h's MSG_* values.
    std::function<void(int kind, const std::string &text)> onMessage;
    std::function<void(uint64_t current, uint64_t total)> onProgress;
    std::function<void()> onBegin;

    // How the engine reads the time and waits for a busy boot loader (process-wide; a
    // steady clock and a real sleep unless replaced). Tests install a clock that the
    // sleep advances, so long waits add up without taking time. Empty functions restore
    // the real ones.
    static void setClock(std::function<uint64_t()> nowMs, std::function<void(uint32_t ms)> sleepMs);

private:
    // A contiguous stretch of the image, written from one address setting.
    struct WritePiece {
        uint32_t address;
        const uint8_t *data;
        uint32_t size;
        bool write; // false: the device already holds these bytes; only read back
    };
    // What write() works from, filled in step by step (see dfuengine.cpp).
    struct WritePlan;
    int ctl(uint8_t rt, uint8_t req, uint16_t value, uint8_t *data, uint16_t length);
    bool getStatus(dfu::StatusReply *s);
    bool clearStatus();
    bool abortToIdle();
    bool ensureIdleForUpload();
    bool selectAlt(int index);
    int altFor(uint32_t address, uint64_t length, uint8_t mask) const;
    bool sendCommand(const uint8_t *cmd, uint16_t length, const char *what, uint32_t address);
    bool setAddress(uint32_t address);
    bool erasePage(uint32_t address);
    bool eraseSector(const MemorySector &page);
    bool planRuns(const std::vector<ImageSegment> &segments, WritePlan *plan);
    void planPages(WritePlan *plan) const;
    bool readPagesBefore(WritePlan *plan);
    void planPieces(WritePlan *plan) const;
    bool eraseChangedPages(const WritePlan &plan);
    bool writeFirstPieces(WritePlan *plan);
    bool writeLastPage(WritePlan *plan);
    bool endWrite(const WritePlan &plan);
    bool writePiece(const WritePiece &piece, bool verify, uint64_t *done, uint64_t total);
    bool keepPiece(const WritePiece &piece, bool verify, uint64_t *done, uint64_t total);
    bool verifyPiece(const WritePiece &piece, uint64_t *done, uint64_t total);
    bool restorePage(const MemorySector &page, const std::vector<uint8_t> &content);
    bool downloadBlock(uint16_t block, const uint8_t *data, uint16_t length, uint32_t address);
    bool waitDownloadDone(const char *what, uint32_t address);
    bool readRange(uint32_t address, uint32_t length, uint8_t *out, uint64_t *progress, uint64_t total);
    bool fail(const std::string &text);
    bool transferFailed(int r, const char *what, uint32_t address);
    void recover();
    void message(int kind, const std::string &text);
    void progress(uint64_t current, uint64_t total);

    std::unique_ptr<DfuConnection> mConn;
    DfuDeviceDescription mDevice;
    std::vector<MemoryMap> mAltMaps;
    MemoryMap mFlashMap;
    int mFlashAlt = 0;
    int mCurrentAlt = -1;
    uint16_t mTransferSize = 2048;
    uint8_t mState = 0;
    bool mPointerKnown = false;
    uint32_t mPointer = 0;
    bool mGone = false;
    std::string mError;
    uint64_t mTransfers = 0;
    bool mSkipUnchanged = true;
};

#endif
