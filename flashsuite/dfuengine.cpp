#include "dfuengine.h"

#include "FlashSuite_API.h"
#include "dfuprotocol.h"
#include "flashsuitelog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace dfu;

namespace {

// A boot loader that keeps answering "busy" this often is considered hung.
constexpr int MAX_BUSY_POLLS = 2000;
// Poll timeouts above this are clamped (a corrupt status must not freeze the caller).
constexpr uint32_t MAX_POLL_MS = 10000;
// Longest total wait for one operation (setting the address, erasing a page, writing a
// block, the address setting before leaving). The microcontrollers of these devices erase
// a 2 KiB page in about 25 ms and program a 2 KiB block in under 30 ms; even a full mass
// erase of the larger parts of the family stays within a few seconds. 20 s leaves a wide
// margin for slow hosts and hubs, while a boot loader that never stops answering "busy"
// is given up on in seconds instead of hours.
constexpr uint64_t OPERATION_LIMIT_MS = 20000;
// Longest wait while bringing a failed boot loader back to dfuIDLE; past it a busy boot
// loader is aborted (it stalls into dfuERROR, which is then cleared).
constexpr uint64_t RECOVERY_LIMIT_MS = 5000;

struct Clock {
    std::function<uint64_t()> now;
    std::function<void(uint32_t)> sleep;
};

uint64_t steadyMs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void realSleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock &waitClock()
{
    static Clock c{steadyMs, realSleep};
    return c;
}

std::string hex32(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

} // namespace

void DfuEngine::setClock(std::function<uint64_t()> nowMs, std::function<void(uint32_t)> sleepMs)
{
    waitClock().now = nowMs ? std::move(nowMs) : steadyMs;
    waitClock().sleep = sleepMs ? std::move(sleepMs) : realSleep;
}

DfuEngine::DfuEngine(std::unique_ptr<DfuConnection> connection, const DfuDeviceDescription &device)
    : mConn(std::move(connection))
    , mDevice(device)
{
    if (device.transferSize > 0)
        mTransferSize = device.transferSize;
    // The flash is the first alternate setting whose map holds writable sectors.
    mFlashAlt = -1;
    for (size_t i = 0; i < device.alts.size(); ++i) {
        MemoryMap map;
        map.parse(device.alts[i].name);
        mAltMaps.push_back(map);
        if (mFlashAlt < 0) {
            for (const MemoryRun &run : map.runs())
                if (run.type & 4)
                    mFlashAlt = int(i);
        }
    }
    if (mFlashAlt < 0)
        mFlashAlt = 0;
    if (size_t(mFlashAlt) < mAltMaps.size())
        mFlashMap = mAltMaps[mFlashAlt];
}

void DfuEngine::message(int kind, const std::string &text)
{
    if (onMessage)
        onMessage(kind, text);
}

void DfuEngine::progress(uint64_t current, uint64_t total)
{
    if (onProgress)
        onProgress(current, total);
}

bool DfuEngine::fail(const std::string &text)
{
    mError = text;
    return false;
}

int DfuEngine::ctl(uint8_t rt, uint8_t req, uint16_t value, uint8_t *data, uint16_t length)
{
    if (mGone)
        return ERR_NO_DEVICE;
    ++mTransfers;
    int r = mConn->control(rt, req, value, uint16_t(mDevice.interfaceNumber), data, length);
    if (r == ERR_NO_DEVICE)
        mGone = true;
    return r;
}

bool DfuEngine::transferFailed(int r, const char *what, uint32_t address)
{
    std::string text = std::string(what) + " at " + hex32(address) + " failed: " + transferErrorName(r);
    if (r == ERR_NO_DEVICE)
        text = std::string(what) + " at " + hex32(address) + " failed: the device was disconnected";
    fail(text);
    recover();
    return false;
}

bool DfuEngine::getStatus(StatusReply *s)
{
    uint8_t b[STATUS_REPLY_LENGTH] = {};
    int r = ctl(REQ_IN, GETSTATUS, 0, b, STATUS_REPLY_LENGTH);
    if (r < 0)
        return fail(std::string("GETSTATUS failed: ") + transferErrorName(r));
    if (r < STATUS_REPLY_LENGTH)
        return fail("GETSTATUS: short reply");
    *s = decodeStatusReply(b);
    mState = s->state;
    return true;
}

bool DfuEngine::clearStatus()
{
    int r = ctl(REQ_OUT, CLRSTATUS, 0, nullptr, 0);
    if (r < 0)
        return fail(std::string("CLRSTATUS failed: ") + transferErrorName(r));
    mState = dfuIDLE;
    return true;
}

bool DfuEngine::abortToIdle()
{
    int r = ctl(REQ_OUT, ABORT, 0, nullptr, 0);
    if (r < 0)
        return fail(std::string("ABORT failed: ") + transferErrorName(r));
    mState = dfuIDLE;
    return true;
}

// Brings the boot loader back to dfuIDLE after a failure, so that the next operation
// (or a retry by the user) starts clean.
void DfuEngine::recover()
{
    if (mGone)
        return;
    const std::string keep = mError;
    mPointerKnown = false;
    uint64_t waited = 0;
    for (int i = 0; i < 6; ++i) {
        StatusReply s;
        if (!getStatus(&s))
            break;
        if (s.state == dfuIDLE)
            break;
        if (s.state == dfuERROR) {
            if (!clearStatus())
                break;
        } else if (s.state == dfuDNBUSY || s.state == dfuDNLOAD_SYNC) {
            const uint32_t wait = std::min(s.pollTimeout, MAX_POLL_MS);
            if (waited + wait <= RECOVERY_LIMIT_MS) {
                waitClock().sleep(wait);
                waited += wait;
            } else {
                // Refused while busy: the boot loader stalls into dfuERROR, cleared next round.
                abortToIdle();
            }
        } else if (!abortToIdle()) {
            break;
        }
    }
    mError = keep;
}

bool DfuEngine::selectAlt(int index)
{
    if (mCurrentAlt == index)
        return true;
    if (index < 0 || size_t(index) >= mDevice.alts.size())
        return fail("no such alternate setting");
    if (mGone)
        return fail("the device was disconnected");
    ++mTransfers;
    int r = mConn->setAltSetting(mDevice.interfaceNumber, mDevice.alts[index].alt);
    if (r == ERR_NO_DEVICE)
        mGone = true;
    if (r != 0)
        return fail(std::string("selecting alternate setting failed: ") + transferErrorName(r));
    mCurrentAlt = index;
    mPointerKnown = false;
    return true;
}

int DfuEngine::altFor(uint32_t address, uint64_t length, uint8_t mask) const
{
    if (size_t(mFlashAlt) < mAltMaps.size() && mAltMaps[mFlashAlt].covers(address, length, mask))
        return mFlashAlt;
    for (size_t i = 0; i < mAltMaps.size(); ++i)
        if (mAltMaps[i].covers(address, length, mask))
            return int(i);
    return -1;
}

bool DfuEngine::attach()
{
    if (mDevice.alts.empty())
        return fail("the device offers no DFU alternate setting");
    if (mFlashMap.isEmpty())
        return fail("the device's memory map cannot be read: \"" + mDevice.alts[mFlashAlt].name + "\"");
    if (!selectAlt(mFlashAlt))
        return false;
    StatusReply s;
    if (!getStatus(&s))
        return false;
    if (s.state != dfuIDLE) {
        recover();
        if (!getStatus(&s))
            return false;
        if (s.state != dfuIDLE)
            return fail(std::string("the boot loader does not return to dfuIDLE (") + stateName(s.state) + ")");
    }
    return true;
}

bool DfuEngine::waitDownloadDone(const char *what, uint32_t address)
{
    const uint64_t start = waitClock().now();
    for (int i = 0; i < MAX_BUSY_POLLS; ++i) {
        StatusReply s;
        if (!getStatus(&s)) {
            mError = std::string(what) + " at " + hex32(address) + ": " + mError;
            recover();
            return false;
        }
        if (s.state == dfuDNBUSY || s.state == dfuDNLOAD_SYNC) {
            const uint64_t elapsed = waitClock().now() - start;
            if (elapsed >= OPERATION_LIMIT_MS)
                break;
            if (s.pollTimeout) {
                const uint64_t left = OPERATION_LIMIT_MS - elapsed;
                waitClock().sleep(uint32_t(std::min<uint64_t>({s.pollTimeout, MAX_POLL_MS, left})));
            }
            continue;
        }
        if (s.state == dfuDNLOAD_IDLE && s.status == OK)
            return true;
        if (s.state == dfuERROR) {
            std::string text =
                std::string(what) + " at " + hex32(address) + " failed: the device reports " + statusName(s.status);
            if (s.status == errVENDOR)
                text += " (read protection is active)";
            else if (s.status == errTARGET)
                text += " (address outside the device's memory)";
            fail(text);
            recover();
            return false;
        }
        fail(std::string(what) + " at " + hex32(address) + ": unexpected state " + stateName(s.state));
        recover();
        return false;
    }
    fail(std::string(what) + " at " + hex32(address) + ": the device stays busy (gave up after "
         + std::to_string((waitClock().now() - start) / 1000) + " s)");
    recover();
    return false;
}

bool DfuEngine::sendCommand(const uint8_t *cmd, uint16_t length, const char *what, uint32_t address)
{
    if (mState != dfuIDLE && mState != dfuDNLOAD_IDLE && !abortToIdle())
        return false;
    std::vector<uint8_t> buf(cmd, cmd + length);
    int r = ctl(REQ_OUT, DNLOAD, 0, buf.data(), length);
    if (r < 0)
        return transferFailed(r, what, address);
    return waitDownloadDone(what, address);
}

bool DfuEngine::setAddress(uint32_t address)
{
    uint8_t cmd[ADDRESS_COMMAND_LENGTH];
    packAddressCommand(CMD_SET_ADDRESS, address, cmd);
    mPointerKnown = false;
    if (!sendCommand(cmd, ADDRESS_COMMAND_LENGTH, "setting the address", address))
        return false;
    mPointerKnown = true;
    mPointer = address;
    return true;
}

bool DfuEngine::erasePage(uint32_t address)
{
    uint8_t cmd[ADDRESS_COMMAND_LENGTH];
    packAddressCommand(CMD_ERASE, address, cmd);
    return sendCommand(cmd, ADDRESS_COMMAND_LENGTH, "erasing", address);
}

bool DfuEngine::downloadBlock(uint16_t block, const uint8_t *data, uint16_t length, uint32_t address)
{
    std::vector<uint8_t> buf(data, data + length);
    int r = ctl(REQ_OUT, DNLOAD, block, buf.data(), length);
    if (r < 0)
        return transferFailed(r, "writing", address);
    return waitDownloadDone("writing", address);
}

bool DfuEngine::ensureIdleForUpload()
{
    if (mState == dfuIDLE || mState == dfuUPLOAD_IDLE)
        return true;
    return abortToIdle();
}

bool DfuEngine::readRange(uint32_t address, uint32_t length, uint8_t *out, uint64_t *done, uint64_t total)
{
    uint32_t offset = 0;
    while (offset < length) {
        // The pointer stays where it was set; blocks 2, 3, ... address consecutive chunks.
        const uint32_t at = address + offset;
        if (!mPointerKnown || mPointer != at) {
            if (!setAddress(at))
                return false;
        }
        if (!ensureIdleForUpload())
            return false;
        uint32_t block = 2;
        while (offset < length && block <= 0xFFFF) {
            const uint16_t n = uint16_t(std::min<uint32_t>(mTransferSize, length - offset));
            int r = ctl(REQ_IN, UPLOAD, uint16_t(block), out + offset, n);
            if (r < 0) {
                StatusReply s;
                std::string why = transferErrorName(r);
                if (!mGone && getStatus(&s) && s.state == dfuERROR) {
                    why = std::string("the device reports ") + statusName(s.status);
                    if (s.status == errVENDOR)
                        why += " (read protection is active)";
                }
                fail("reading at " + hex32(address + offset) + " failed: " + why);
                recover();
                return false;
            }
            if (r < n) {
                mState = dfuIDLE;
                fail("reading at " + hex32(address + offset) + ": the device ended the upload early");
                recover();
                return false;
            }
            mState = dfuUPLOAD_IDLE;
            offset += n;
            ++block;
            if (done) {
                *done += n;
                progress(*done, total);
            }
        }
        // The pointer itself never moves; a new chunk of 64K blocks needs a new address.
        if (offset < length)
            mPointerKnown = false;
    }
    if (mState == dfuUPLOAD_IDLE && !abortToIdle())
        return false;
    return true;
}

bool DfuEngine::read(uint32_t address, uint32_t length, uint8_t *out)
{
    mError.clear();
    if (length == 0)
        return true;
    const int alt = altFor(address, length, 1);
    if (alt < 0)
        return fail("reading at " + hex32(address) + ": the range is not readable on this device");
    if (!selectAlt(alt))
        return false;
    return readRange(address, length, out, nullptr, 0);
}

bool DfuEngine::readIdCode(uint32_t *idCode)
{
    // Where no alternate setting maps the register, ask anyway on the flash setting: some
    // boot loaders answer reads outside their map, the others refuse (cleared again).
    int alt = altFor(ID_CODE_ADDRESS, 4, 1);
    if (alt < 0)
        alt = mFlashAlt;
    uint8_t b[4];
    const std::string keep = mError;
    if (!selectAlt(alt) || !readRange(ID_CODE_ADDRESS, 4, b, nullptr, 0)) {
        mError = keep;
        return false;
    }
    *idCode = readLe32(b);
    return true;
}

// write() in steps. The plan is filled in by the planning steps (no transfer beyond the
// reads of the pages before the write) and then carried out; every step reports a failure
// through fail() or the transfer that failed, and write() stops at the first.
struct DfuEngine::WritePlan {
    bool erase = false;
    bool verify = false;
    std::vector<ImageSegment> runs; // the image as contiguous runs in address order
    uint64_t totalBytes = 0;
    // With the erase: the pages the image covers, in order, each once; what they held before
    // the write (where read) and where each starts in it; whether each is erased and
    // written (else kept as it is).
    std::vector<MemorySector> pages;
    std::vector<uint8_t> before;
    std::vector<size_t> pageOffset;
    std::vector<bool> rewrite;
    // Whether the page holding the image's end goes last, and the pieces written before it
    // and into it.
    bool deferLast = false;
    std::vector<WritePiece> first, last;
    // Progress of the write and read-back, in bytes.
    uint64_t done = 0;
    uint64_t total = 0;
};

bool DfuEngine::write(const std::vector<ImageSegment> &segments, bool erase, bool verify)
{
    mError.clear();
    WritePlan plan;
    plan.erase = erase;
    plan.verify = verify;
    if (!planRuns(segments, &plan) || !selectAlt(mFlashAlt))
        return false;
    planPages(&plan);
    if (!readPagesBefore(&plan))
        return false;
    planPieces(&plan);
    return eraseChangedPages(plan) && writeFirstPieces(&plan) && writeLastPage(&plan) && endWrite(plan);
}

// The segments arranged into runs, each within the device's writable (and, with the erase,
// erasable) flash.
bool DfuEngine::planRuns(const std::vector<ImageSegment> &segments, WritePlan *plan)
{
    plan->runs = segments;
    imagesegment::Fault fault;
    switch (imagesegment::arrangeSegments(&plan->runs, &fault)) {
    case imagesegment::Arranged::BeyondSpace:
        return fail("the image goes beyond the 32-bit address space");
    case imagesegment::Arranged::Overlap:
        return fail("the image's segments overlap at " + hex32(segments[fault.segment].address));
    case imagesegment::Arranged::Ok:
        break;
    }
    if (plan->runs.empty())
        return fail("the image is empty");
    const uint8_t need = plan->erase ? (4 | 2) : 4;
    for (const ImageSegment &r : plan->runs) {
        if (!mFlashMap.covers(r.address, r.data.size(), need))
            return fail("the image (" + hex32(r.address) + " to " + hex32(uint32_t(r.address + r.data.size() - 1))
                        + ") lies outside the device's writable flash");
        plan->totalBytes += r.data.size();
    }
    return true;
}

// The pages the image covers, in order, each once (none without the erase).
void DfuEngine::planPages(WritePlan *plan) const
{
    if (plan->erase) {
        for (const ImageSegment &r : plan->runs) {
            uint64_t at = r.address;
            const uint64_t end = uint64_t(r.address) + r.data.size();
            while (at < end) {
                MemorySector s;
                mFlashMap.sectorAt(uint32_t(at), &s);
                if (plan->pages.empty() || plan->pages.back().start != s.start)
                    plan->pages.push_back(s);
                at = s.end();
            }
        }
    }
    plan->rewrite.assign(plan->pages.size(), true);
}

// What the pages hold now, read before anything is erased (reads cost the device no busy
// time). A page that already holds what the write would leave there - the image's bytes,
// and erased cells wherever the image does not reach into the page - is neither erased nor
// written, so a write retried after an interruption only redoes what is missing. The page
// holding the image's end is always read: should its new content fail, its old content is
// put back (see writeLastPage).
bool DfuEngine::readPagesBefore(WritePlan *plan)
{
    if (!plan->erase)
        return true;
    const std::vector<MemorySector> &pages = plan->pages;
    bool compare = mSkipUnchanged;
    for (const MemorySector &p : pages)
        compare = compare && p.readable();
    size_t bytes = 0;
    for (const MemorySector &p : pages) {
        plan->pageOffset.push_back(bytes);
        bytes += p.size;
    }
    plan->before.resize(bytes);
    size_t from = compare ? 0 : pages.size() - 1;
    if (!compare && pages.size() == 1)
        from = pages.size(); // one page alone: nothing to keep back, nothing to read
    while (from < pages.size()) {
        // Adjacent pages are read in one go.
        size_t to = from + 1;
        while (to < pages.size() && pages[to].start == pages[to - 1].end())
            ++to;
        const uint32_t length = uint32_t(plan->pageOffset[to - 1] + pages[to - 1].size - plan->pageOffset[from]);
        if (!readRange(pages[from].start, length, plan->before.data() + plan->pageOffset[from], nullptr, 0))
            return fail("reading the flash at " + hex32(pages[from].start) + " before the write: " + mError);
        from = to;
    }
    if (!compare)
        return true;
    const std::vector<ImageSegment> &runs = plan->runs;
    size_t r = 0;
    size_t unchanged = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        const MemorySector &p = pages[i];
        std::vector<uint8_t> want(p.size, 0xFF);
        while (r < runs.size() && uint64_t(runs[r].address) + runs[r].data.size() <= p.start)
            ++r;
        for (size_t k = r; k < runs.size() && runs[k].address < p.end(); ++k) {
            const uint64_t lo = std::max<uint64_t>(runs[k].address, p.start);
            const uint64_t hi = std::min<uint64_t>(uint64_t(runs[k].address) + runs[k].data.size(), p.end());
            std::memcpy(want.data() + (lo - p.start), runs[k].data.data() + (lo - runs[k].address), hi - lo);
        }
        plan->rewrite[i] = std::memcmp(want.data(), plan->before.data() + plan->pageOffset[i], p.size) != 0;
        if (!plan->rewrite[i])
            ++unchanged;
    }
    message(MSG_INFO, std::to_string(unchanged) + " of " + std::to_string(pages.size())
                          + " pages already hold the image and are kept");
    return true;
}

// The page that holds the image's end (where a firmware keeps its information record) is
// erased and written last, once everything before it is written and verified: a write that
// stops early leaves the old record, and the device can still be told apart and updated
// again. Without an erase nothing is at stake.
//
// The image is cut into pieces written from one address setting each (or, where the pages
// are kept, only read back), in address order; the deferred page's part apart.
void DfuEngine::planPieces(WritePlan *plan) const
{
    const std::vector<MemorySector> &pages = plan->pages;
    plan->deferLast = plan->erase && pages.size() > 1 && plan->rewrite.back();
    for (const ImageSegment &r : plan->runs) {
        const uint64_t end = uint64_t(r.address) + r.data.size();
        uint64_t at = r.address;
        size_t pi = 0;
        while (at < end) {
            uint64_t stretchEnd = end;
            bool write = true;
            bool deferred = false;
            if (plan->erase) {
                while (pages[pi].end() <= at)
                    ++pi;
                stretchEnd = std::min(end, pages[pi].end());
                write = plan->rewrite[pi];
                deferred = plan->deferLast && pi == pages.size() - 1;
            }
            std::vector<WritePiece> &list = deferred ? plan->last : plan->first;
            const uint32_t size = uint32_t(stretchEnd - at);
            const uint8_t *data = r.data.data() + (at - r.address);
            if (!list.empty() && list.back().write == write && uint64_t(list.back().address) + list.back().size == at)
                list.back().size += size;
            else
                list.push_back({uint32_t(at), data, size, write});
            at = stretchEnd;
        }
    }
}

// 1. Erase the pages to be written (the deferred last one later).
bool DfuEngine::eraseChangedPages(const WritePlan &plan)
{
    if (!plan.erase)
        return true;
    std::vector<size_t> now;
    for (size_t i = 0; i < plan.pages.size(); ++i)
        if (plan.rewrite[i] && !(plan.deferLast && i == plan.pages.size() - 1))
            now.push_back(i);
    if (!now.empty()) {
        if (onBegin)
            onBegin();
        message(MSG_TITLE, "Erasing " + std::to_string(now.size()) + " pages");
    }
    for (size_t i = 0; i < now.size(); ++i) {
        if (!eraseSector(plan.pages[now[i]]))
            return false;
        progress(i + 1, now.size());
    }
    return true;
}

// 2. Write each piece from one address setting, with consecutive block numbers;
// 3. then read it back and compare. Kept pages count as written and are read back too:
// the verify covers everything the image covers.
bool DfuEngine::writeFirstPieces(WritePlan *plan)
{
    if (onBegin)
        onBegin();
    message(MSG_TITLE, std::string(plan->verify ? "Writing and verifying " : "Writing ")
                           + std::to_string(plan->totalBytes) + " bytes");
    plan->total = plan->verify ? plan->totalBytes * 2 : plan->totalBytes;
    for (const WritePiece &piece : plan->first) {
        if (piece.write ? !writePiece(piece, plan->verify, &plan->done, plan->total)
                        : !keepPiece(piece, plan->verify, &plan->done, plan->total))
            return false;
    }
    return true;
}

// 4. The deferred page: erased, written and verified; should that fail, it gets its
// previous content back.
bool DfuEngine::writeLastPage(WritePlan *plan)
{
    if (!plan->deferLast)
        return true;
    message(MSG_VERBOSE, "the page holding the image's end goes last");
    const MemorySector &page = plan->pages.back();
    const std::vector<uint8_t> lastPageBefore(plan->before.begin() + long(plan->pageOffset.back()),
                                              plan->before.begin() + long(plan->pageOffset.back() + page.size));
    bool ok = eraseSector(page);
    if (ok)
        progress(plan->done, plan->total);
    for (size_t i = 0; ok && i < plan->last.size(); ++i)
        ok = writePiece(plan->last[i], plan->verify, &plan->done, plan->total);
    if (!ok) {
        if (!mGone)
            restorePage(page, lastPageBefore);
        return false;
    }
    return true;
}

bool DfuEngine::endWrite(const WritePlan &plan)
{
    if (mState != dfuIDLE && !abortToIdle())
        return false;
    message(MSG_INFO, plan.verify ? "Download verified successfully" : "Download completed");
    return true;
}

// Puts back the content a page held before the write, verified. Keeps the error that
// made it necessary and tells whether the page is back.
bool DfuEngine::restorePage(const MemorySector &page, const std::vector<uint8_t> &content)
{
    const std::string cause = mError;
    message(MSG_WARNING, "restoring the previous content of the page at " + hex32(page.start));
    uint64_t done = 0;
    const WritePiece old{page.start, content.data(), uint32_t(content.size()), true};
    const bool ok = eraseSector(page) && writePiece(old, true, &done, 0);
    if (ok) {
        mError = cause + "; the page at " + hex32(page.start) + " holds its previous content again";
    } else {
        mError = cause + "; restoring the page at " + hex32(page.start) + " failed: " + mError;
        if (mState != dfuIDLE)
            recover();
    }
    return ok;
}

bool DfuEngine::eraseSector(const MemorySector &page)
{
    message(MSG_INFO, "erasing sector " + std::to_string(page.index) + " at " + hex32(page.start));
    return erasePage(page.start);
}

bool DfuEngine::writePiece(const WritePiece &piece, bool verify, uint64_t *done, uint64_t total)
{
    uint32_t offset = 0;
    while (offset < piece.size) {
        if (!setAddress(piece.address + offset))
            return false;
        for (uint32_t block = 2; offset < piece.size && block <= 0xFFFF; ++block) {
            const uint16_t n = uint16_t(std::min<uint32_t>(mTransferSize, piece.size - offset));
            if (!downloadBlock(uint16_t(block), piece.data + offset, n, piece.address + offset))
                return false;
            offset += n;
            *done += n;
            progress(*done, total);
        }
    }
    message(MSG_VERBOSE, "written " + std::to_string(piece.size) + " bytes at " + hex32(piece.address));
    if (!verify)
        return true;
    return verifyPiece(piece, done, total);
}

// A piece whose pages already hold it: counted as written, and read back like the rest.
bool DfuEngine::keepPiece(const WritePiece &piece, bool verify, uint64_t *done, uint64_t total)
{
    *done += piece.size;
    progress(*done, total);
    message(MSG_VERBOSE, "kept " + std::to_string(piece.size) + " bytes at " + hex32(piece.address));
    return !verify || verifyPiece(piece, done, total);
}

bool DfuEngine::verifyPiece(const WritePiece &piece, uint64_t *done, uint64_t total)
{
    std::vector<uint8_t> back(piece.size);
    if (!readRange(piece.address, piece.size, back.data(), done, total))
        return false;
    for (uint32_t i = 0; i < piece.size; ++i) {
        if (back[i] != piece.data[i]) {
            char text[128];
            std::snprintf(text, sizeof text, "verify failed at 0x%08X: wrote 0x%02X, read 0x%02X", piece.address + i,
                          piece.data[i], back[i]);
            fail(text);
            recover();
            return false;
        }
    }
    message(MSG_VERBOSE, "verified " + std::to_string(piece.size) + " bytes at " + hex32(piece.address));
    return true;
}

bool DfuEngine::leave(uint32_t address)
{
    mError.clear();
    if (!selectAlt(mFlashAlt) || !setAddress(address))
        return false;
    int r = ctl(REQ_OUT, DNLOAD, 0, nullptr, 0);
    if (r < 0) {
        if (r == ERR_NO_DEVICE)
            return true; // already gone to start its code
        return transferFailed(r, "leaving DFU mode", address);
    }
    StatusReply s;
    if (!getStatus(&s)) {
        // The boot loader may reset before it answers; that is the expected end.
        mGone = true;
        return true;
    }
    if (s.state == dfuMANIFEST || s.state == dfuMANIFEST_SYNC || s.state == dfuMANIFEST_WAIT_RESET || s.state == appIDLE
        || s.state == appDETACH) {
        mGone = true;
        return true;
    }
    fail(std::string("leaving DFU mode: unexpected state ") + stateName(s.state) + ", status " + statusName(s.status));
    recover();
    return false;
}
