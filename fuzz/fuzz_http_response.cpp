#include "FuzzSupport.h"
#include "HttpTransport.h"

// A server's answer as the transport reads it off a connection: the first byte gives the size of
// the pieces the bytes arrive in, the rest are the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int pieceSize = data[0] == 0 ? 1 << 20 : data[0];
    const QByteArray bytes = fuzzsupport::bytes(data + 1, size - 1);
    bool closeAfter = false;
    const protocol::HttpResponse r = protocol::HttpTransport::readResponse(bytes, pieceSize, &closeAfter);
    if (r.networkError.isEmpty() && r.status <= 0)
        __builtin_trap(); // a response without a status must come with a failure
    return 0;
}
