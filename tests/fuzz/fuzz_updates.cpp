// The maintenance tool's answer to --checkupdates: an update is offered only with records.
#include "fuzzinput.h"
#include "mtool.h"

#include <QLoggingCategory>

// Runs once before any input; turning off the kvr.* categories keeps each run's logging out of the
// fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kvr.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const QByteArray output = QByteArray::fromStdString(in.rest());
    QList<mtool::mtoolUpdatesInfo_TypeDef> list;
    const mtool::mtoolErrorCode_TypeDef result = mtool::readCheckAnswer(output, &list);
    // Only these three outcomes may come from any answer text.
    FUZZ_CHECK(result == mtool::ERROR_NULL || result == mtool::ERROR_BACKEND
                   || result == mtool::ERROR_NO_UPDATE_AVAILABLE,
               "result %d", int(result));
    // Success and a non-empty list must go together, in both directions.
    FUZZ_CHECK((result == mtool::ERROR_NULL) == !list.isEmpty(), "update offered without records, or records dropped");
    // Passing no list must not change the result.
    FUZZ_CHECK(mtool::readCheckAnswer(output, nullptr) == result, "result depends on the list");
    return 0;
}
