// Until the HTTPS glue and the login layer are built: no request is ever
// secure (no TLS listener exists), so the secure calls are never made,
// and a Digest challenge carries empty texts.  Weak, so that the layers
// that bring the real ones (or a test's doubles) take their place.
#include "webs/webs.h"

__attribute__((weak)) char* websCalcNonce(webs_t) { return bstrdup(""); }
__attribute__((weak)) char* websCalcOpaque(webs_t) { return bstrdup(""); }

__attribute__((weak)) int websSSLRead(webs_t, char*, int) { return -1; }
__attribute__((weak)) int websSSLGets(webs_t, char** line) {
    *line = nullptr;
    return -1;
}
__attribute__((weak)) int websSSLWrite(webs_t, char*, int) { return -1; }
__attribute__((weak)) int websSSLFlush(webs_t) { return -1; }
__attribute__((weak)) int websSSLEof(websSSL_t*) { return -1; }
__attribute__((weak)) void websSSLFree(websSSL_t*) {}
