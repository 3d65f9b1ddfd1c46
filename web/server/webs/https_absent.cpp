// Until the HTTPS glue is built: no request is ever secure (no TLS
// listener exists), so the secure calls are never made.
#include "webs/webs.h"

__attribute__((weak)) int websSSLRead(webs_t, char*, int) { return -1; }
__attribute__((weak)) int websSSLGets(webs_t, char** line) {
    *line = nullptr;
    return -1;
}
__attribute__((weak)) int websSSLWrite(webs_t, char*, int) { return -1; }
__attribute__((weak)) int websSSLFlush(webs_t) { return -1; }
__attribute__((weak)) int websSSLEof(websSSL_t*) { return -1; }
__attribute__((weak)) void websSSLFree(websSSL_t*) {}
