// URLs: splitting, percent-decoding and the canonical path.
//
// The URL is split into path, query and fragment first and each part is
// decoded once: the path here, form fields by the form parser.  So an
// encoded "?", "&" or "#" stays data, and "%2526" never becomes "&".
#include <cctype>
#include <cstring>

#include "lum/hex_digit.h"
#include "webs/webs.h"

namespace {


bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Decodes a path of `len` bytes into `out` (room for len + 1).  False for
// a path that decodes to a control character, "/" or "\": a name on disk
// never holds those, and a decoded separator would move the request to
// another directory than the one its checks saw.
bool decodePath(char* out, const char* in, size_t len) {
    size_t o = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < len && lum::hex_digit_value(in[i + 1]) >= 0 && lum::hex_digit_value(in[i + 2]) >= 0) {
            c = static_cast<unsigned char>(lum::hex_digit_value(in[i + 1]) * 16 + lum::hex_digit_value(in[i + 2]));
            i += 2;
            if (c == '/' || c == '\\' || isControl(c))
                return false;
        } else if (c == '+') {
            c = ' ';
        } else if (isControl(c)) {
            return false;
        }
        out[o++] = static_cast<char>(c);
    }
    out[o] = '\0';
    return true;
}

const char* extensionOf(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return nullptr;
    const char* p = dot + 1;
    while (*p && *p != '/' && *p != '\\')
        ++p;
    for (const char* q = p; *q; ++q)
        if (*q != '/' && *q != '\\')
            return nullptr;
    return dot;
}

}  // namespace

void websDecodeUrl(char* out, const char* in, int len) {
    int o = 0;
    for (int i = 0; i < len && in[i]; ++i) {
        char c = in[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < len && in[i + 1] && in[i + 2] && lum::hex_digit_value(in[i + 1]) >= 0 &&
                   lum::hex_digit_value(in[i + 2]) >= 0) {
            c = static_cast<char>(lum::hex_digit_value(in[i + 1]) * 16 + lum::hex_digit_value(in[i + 2]));
            i += 2;
        }
        out[o++] = c;
    }
    out[o] = '\0';
}

int websUrlParse(const char* url, char** pbuf, char** phost, char** ppath, char** pport,
                 char** pquery, char** pproto, char** ptag, char** pext) {
    size_t len = std::strlen(url);
    // host, port, path, query, extension and the fixed texts, each at most
    // the URL's length, with their zeros
    size_t size = len * 2 + 64;
    char* buf = static_cast<char*>(balloc(static_cast<int>(size)));
    if (!buf)
        return -1;
    char* out = buf;
    auto store = [&out](const char* text, size_t n) {
        char* start = out;
        std::memcpy(out, text, n);
        out[n] = '\0';
        out += n + 1;
        return start;
    };

    const char* rest = url;
    char* host;
    char* port = nullptr;
    if (std::strncmp(url, "http://", 7) == 0) {
        const char* h = url + 7;
        const char* hostEnd = h + std::strcspn(h, "/?#");
        const char* colon = static_cast<const char*>(std::memchr(h, ':', static_cast<size_t>(hostEnd - h)));
        host = store(h, static_cast<size_t>((colon ? colon : hostEnd) - h));
        if (colon)
            port = store(colon + 1, static_cast<size_t>(hostEnd - colon - 1));
        rest = hostEnd;
    } else {
        host = store("localhost", 9);
    }
    if (!port) {
        char number[16];
        stritoa(websGetPort(), number, sizeof number);
        port = store(number, std::strlen(number));
    }
    char* proto = store("http", 4);

    size_t pathLen = std::strcspn(rest, "?#");
    const char* q = rest[pathLen] == '?' ? rest + pathLen + 1 : nullptr;
    char* path;
    if (rest != url && pathLen == 0) {
        path = store("/", 1);  // an absolute URL without a path
    } else {
        if (!decodePath(out, rest, pathLen)) {
            bfree(buf);
            return -1;
        }
        path = out;
        out += std::strlen(out) + 1;
    }
    char* query = q ? store(q, std::strcspn(q, "#")) : store("", 0);
    char* tag = store("", 0);
    const char* dot = extensionOf(path);
    char* ext;
    if (dot) {
        size_t n = std::strcspn(dot, "/\\");
        ext = store(dot, n);
    } else {
        ext = store(WEBS_HTM_EXT, std::strlen(WEBS_HTM_EXT));
    }

    if (phost) *phost = host;
    if (ppath) *ppath = path;
    if (pport) *pport = port;
    if (pquery) *pquery = query;
    if (pproto) *pproto = proto;
    if (ptag) *ptag = tag;
    if (pext) *pext = ext;
    *pbuf = buf;
    return 0;
}

char* websNormalizePath(const char* path) {
    size_t len = std::strlen(path);
    // the segments are cut in the first half, the result built in the second
    char* block = static_cast<char*>(balloc(static_cast<int>(len * 2 + 3)));
    if (!block)
        return nullptr;
    char* work = block + len + 2;
    char* result = block;
    const char* kept[WEBS_MAX_PATH_SEGMENTS];
    bool onlySlashes = true;
    for (size_t i = 0; i <= len; ++i) {
        work[i] = path[i] == '\\' ? '/' : path[i];
        if (i < len && work[i] != '/')
            onlySlashes = false;
    }
    bool trailing = len > 0 && work[len - 1] == '/';

    int count = 0;
    bool valid = true;
    for (char* p = work; *p && valid;) {
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        char* segment = p;
        while (*p && *p != '/')
            ++p;
        if (*p)
            *p++ = '\0';
        if (count == WEBS_MAX_PATH_SEGMENTS) {
            valid = false;
        } else if (std::strcmp(segment, ".") == 0) {
        } else if (std::strcmp(segment, "..") == 0) {
            if (count > 0)
                --count;
        } else {
            kept[count++] = segment;
        }
    }
    if (!valid || (count == 0 && !onlySlashes)) {
        bfree(block);
        return nullptr;
    }
    // the result never outgrows the path plus a leading "/", and it ends
    // before the work area starts
    char* o = result;
    *o++ = '/';
    for (int i = 0; i < count; ++i) {
        size_t n = std::strlen(kept[i]);
        std::memmove(o, kept[i], n);
        o += n;
        if (i + 1 < count || trailing)
            *o++ = '/';
    }
    *o = '\0';
    return result;
}
