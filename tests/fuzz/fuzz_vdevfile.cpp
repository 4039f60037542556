// The virtual device file's header: what parses must write back to text that parses to the
// same text again.
#include "fuzzinput.h"
#include "virtualdevicefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const std::string text = in.rest();
    VirtualDeviceState state;
    std::string error;
    if (!state.parse(text, &error))
        return 0;
    const std::string written = state.serialize();
    VirtualDeviceState again;
    FUZZ_CHECK(again.parse(written, &error), "written header does not parse: %s", error.c_str());
    FUZZ_CHECK(again.serialize() == written, "header changes when written twice");
    state.flashMapString();
    return 0;
}
