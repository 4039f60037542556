// The DFU engine against a device that answers arbitrary bytes. The input is the device:
// every control transfer and SET_INTERFACE takes its answer from it, and once it is used up
// the device is gone. The engine's waits are added up instead of slept, so a device that
// keeps the engine waiting shows as a figure (printed at the end of a run) rather than as a
// stalled fuzzer; an engine that goes on talking to a device that is gone is a failure.
//
// Input: 4 bytes of set-up (operation, length, transfer size), then the answers. Each answer
// starts with one byte b: 0xF7..0xFF fail with transfer error -(b - 0xF6); 0xF6 answers an IN
// request in full with the next byte repeated; below, an IN request gets min(b, wLength)
// bytes that follow; an OUT request is accepted.
#include "dfuengine.h"
#include "dfuprotocol.h"
#include "fuzzinput.h"

#include <algorithm>
#include <cstring>

namespace {

struct Figures {
    uint64_t inputs = 0;
    uint64_t longestWaitMs = 0;
    uint64_t mostTransfers = 0;
} figures;

void printFigures()
{
    std::fprintf(stderr, "dfuengine: inputs=%llu longest_simulated_wait_s=%.1f most_transfers=%llu\n",
                 (unsigned long long)figures.inputs, figures.longestWaitMs / 1000.0,
                 (unsigned long long)figures.mostTransfers);
}

class FuzzedConnection : public DfuConnection
{
public:
    FuzzedConnection(FuzzInput &in, uint64_t *afterGone)
        : m_in(in)
        , m_afterGone(afterGone)
    {}

    int control(uint8_t rt, uint8_t, uint16_t, uint16_t, uint8_t *data, uint16_t length) override
    {
        int r;
        if (!answer(&r))
            return r;
        const uint8_t b = m_last;
        if (!(rt & 0x80))
            return length;
        if (b == 0xF6) {
            std::memset(data, m_in.byte(0), length);
            return length;
        }
        const std::string bytes = m_in.bytes(std::min<size_t>(b, length));
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        return int(bytes.size());
    }
    int setAltSetting(int, int) override
    {
        int r;
        return answer(&r) ? 0 : r;
    }

private:
    // False with the error to return; true when the request is answered.
    bool answer(int *error)
    {
        if (m_in.empty()) {
            ++*m_afterGone;
            *error = dfu::ERR_NO_DEVICE;
            return false;
        }
        m_last = m_in.byte();
        if (m_last >= 0xF7) {
            *error = -(int(m_last) - 0xF6);
            return false;
        }
        return true;
    }

    FuzzInput &m_in;
    uint64_t *m_afterGone;
    uint8_t m_last = 0;
};

DfuDeviceDescription device(uint16_t transferSize)
{
    DfuDeviceDescription d;
    d.key = "1-1";
    d.vendorId = 0x0483;
    d.productId = 0xDF11;
    d.transferSize = transferSize;
    d.dfuVersion = 0x011A;
    d.attributes = 0x0B;
    d.alts.push_back({0, "@Internal Flash  /0x08000000/256*002Kg"});
    d.alts.push_back({1, "@Device ID /0xE0042000/01*004 a"});
    return d;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit(printFigures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t operation = in.byte();
    const uint32_t length = uint32_t(in.byte()) << 8 | in.byte();
    static const uint16_t sizes[] = {2048, 1024, 64, 0};
    const uint16_t transferSize = sizes[in.byte() % 4];

    uint64_t afterGone = 0;
    DfuEngine engine(std::unique_ptr<DfuConnection>(new FuzzedConnection(in, &afterGone)), device(transferSize));
    // The engine's clock advances only by its own waits: they add up instead of being slept.
    static uint64_t waitedMs;
    waitedMs = 0;
    DfuEngine::setClock([] { return waitedMs; },
                        [](uint32_t ms) {
                            FUZZ_CHECK(ms <= 10000, "one wait of %u ms", ms);
                            waitedMs += ms;
                        });
    engine.onProgress = [](uint64_t current, uint64_t total) {
        FUZZ_CHECK(current <= total, "progress %llu of %llu", (unsigned long long)current, (unsigned long long)total);
    };

    if (engine.attach()) {
        switch (operation % 4) {
        case 0: {
            std::vector<uint8_t> out(length % 6000 + 1);
            engine.read(0x08019000 + (operation >> 2) * 0x100, uint32_t(out.size()), out.data());
            break;
        }
        case 1: {
            // An image ending inside a page, across a page boundary.
            ImageSegment s;
            s.address = 0x0807E800 + (operation >> 2) * 4;
            s.data.assign(length % 3000 + 1, uint8_t(operation));
            engine.write({s}, true, (operation & 0x40) != 0);
            break;
        }
        case 2: {
            uint32_t id = 0;
            engine.readIdCode(&id);
            break;
        }
        default:
            engine.leave(0x08000000);
            break;
        }
    }
    // A device that is gone answers nothing: a few more attempts to tidy up are fine, going on
    // and on is not.
    FUZZ_CHECK(afterGone <= 16, "%llu transfers after the device was gone", (unsigned long long)afterGone);

    ++figures.inputs;
    figures.longestWaitMs = std::max(figures.longestWaitMs, waitedMs);
    figures.mostTransfers = std::max(figures.mostTransfers, engine.transfers());
    return 0;
}
