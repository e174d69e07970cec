#include "FuzzSupport.h"
#include "IdCardOperation.h"

// The ID-card reader service's JSON answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const TIdCardAnswer answer =
        ParseIdCardResponse(QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)));
    // Either a signature that is not empty, or the reason there is none.
    if (answer.Signed ? answer.Signature.isEmpty() || !answer.Error.isEmpty() : answer.Error.isEmpty())
        __builtin_trap();
    return 0;
}
