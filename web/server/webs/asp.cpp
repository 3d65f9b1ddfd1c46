// ASP pages: the process-wide table of ASP functions and the page
// processor, which sends a page's text and evaluates its script blocks
// between "<%" and "%>" into the response.
//
// A page is read and its blocks found before anything is sent, so a
// page that cannot be read or holds an unterminated block is answered
// with an error status.  A script error ends the page with an error
// block; its texts are escaped, since the error carries the script's line.
// A page runs within one budget with the pages it includes (webs/ej.h),
// and includes nest at most WEBS_ASP_MAX_INCLUDES deep.
#include <climits>
#include <cstring>
#include <strings.h>

#include "webs/ej.h"
#include "webs/webs.h"

namespace {

constexpr int ASP_TABLE_SIZE = 128;
constexpr long PAGE_SIZE_LIMIT = INT_MAX - 1;
constexpr int WEBS_ASP_MAX_INCLUDES = 8;
const char* const includesExceeded = "Script stopped: pages included more than 8 deep";

sym_fd_t websAspFunctions = -1;
int aspOpenCount;

// The pages being evaluated (the outermost and those it includes), and
// whether the run already ended with an error block.
int pageDepth;
bool abortShown;
const char* currentPage;  // the file of the innermost page

struct block {
    const char* script;  // where the script begins
    const char* end;     // its "%>"
};

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipWhite(const char* p) {
    while (isWhite(*p))
        ++p;
    return p;
}

// The block whose "<%" stands at open; false when no "%>" ends it.
bool findBlock(const char* open, block& b) {
    const char* p = skipWhite(open + 2);
    b.script = p;
    if (strncasecmp(p, "language", 8) == 0) {
        const char* q = skipWhite(p + 8);
        if (*q == '=') {
            q = skipWhite(q + 1);
            if (strncasecmp(q, "javascript", 10) == 0)
                b.script = q + 10;
        }
    }
    b.end = std::strstr(b.script, "%>");
    return b.end != nullptr;
}

bool allTerminated(const char* text) {
    for (const char* open = std::strstr(text, "<%"); open; ) {
        block b;
        if (!findBlock(open, b))
            return false;
        open = std::strstr(b.end + 2, "<%");
    }
    return true;
}

// A backslash followed by carriage returns or newlines joins the lines.
void joinLines(char* script) {
    for (char* p = script; *p; ++p) {
        if (*p != '\\' || (p[1] != '\r' && p[1] != '\n'))
            continue;
        *p = ' ';
        while (p[1] == '\r' || p[1] == '\n')
            *++p = ' ';
    }
}

int writeText(webs_t wp, const char* text, int len) {
    return len > 0 ? websWriteQueued(wp, text, len) : 0;
}

void writeEscaped(webs_t wp, const char* format, const char* text) {
    char* escaped = websEscapeHtml(text);
    websWrite(wp, format, escaped ? escaped : "");
    bfreeSafe(escaped);
}

void writeErrorBlock(webs_t wp, const char* message, const char* script) {
    if (message) {
        writeEscaped(wp, "<h2><b>ASP Error: %s</b></h2>\n", message);
        writeEscaped(wp, "<pre>%s</pre>", script);
    } else {
        websWrite(wp, "%s", "<h2><b>ASP Error</b></h2>\n");
        writeEscaped(wp, "%s\n", script);
    }
    websWrite(wp, "%s", "</body></html>\n");
}

// Before anything of the page was sent: an error status; inside a page
// that includes this one, its text ends that page (and the request).
int pageError(webs_t wp, const char* text, const char* file = "") {
    websError(wp, 500, "%s%s", text, file);
    return -1;
}

class pageRun {
public:
    explicit pageRun(const char* file) : outer_(currentPage) {
        if (pageDepth++ == 0)
            abortShown = false;
        currentPage = file;
        ejBudgetEnter();
    }
    ~pageRun() {
        ejBudgetLeave();
        currentPage = outer_;
        --pageDepth;
    }
    pageRun(pageRun const&) = delete;
    pageRun& operator=(pageRun const&) = delete;

private:
    const char* outer_;
};

// Evaluates the blocks of a page read whole; 0, or -1 when the request
// went away while the page ran.
int runPage(webs_t wp, char* text, int eid) {
    char* rest = text;
    for (char* open = std::strstr(rest, "<%"); open; open = std::strstr(rest, "<%")) {
        if (writeText(wp, rest, static_cast<int>(open - rest)) < 0)
            return 0;
        block b;
        findBlock(open, b);  // every block was found terminated before
        char* script = const_cast<char*>(b.script);
        char* end = const_cast<char*>(b.end);
        *end = '\0';
        rest = end + 2;
        joinLines(script);
        script = websSkipWhite(script);
        if (!*script)
            continue;
        char* message = nullptr;
        int rc = scriptEval(EMF_SCRIPT_EJSCRIPT, script, &message, eid);
        if (rc == 0) {
            if (!websValid(wp))
                return -1;  // a function completed the request
            continue;
        }
        bool live = websValid(wp) != 0;
        // a run ended by a bound shows one error block, where it ended
        bool shown = abortShown && ejBudgetExceeded();
        if (live && !shown)
            writeErrorBlock(wp, message, script);
        if (ejBudgetExceeded())
            abortShown = true;
        bfreeSafe(message);
        return live ? 0 : -1;
    }
    if (*rest)
        writeText(wp, rest, static_cast<int>(std::strlen(rest)));
    return websValid(wp) ? 0 : -1;
}

}  // namespace

int websAspOpen() {
    if (aspOpenCount++ == 0) {
        websAspFunctions = symOpen(ASP_TABLE_SIZE);
        websAspDefine("write", websAspWrite, 0);
    }
    return 0;
}

void websAspClose() {
    if (aspOpenCount <= 0 || --aspOpenCount > 0)
        return;
    symClose(websAspFunctions);
    websAspFunctions = -1;
}

int websAspDefine(const char* name, ejFunction fn, intptr_t arg) {
    if (websAspFunctions < 0 || !name)
        return -1;
    return ejSetGlobalFunctionDirect(websAspFunctions, name, fn, arg);
}

int websAspRequest(webs_t wp, char* localPath) {
    if (pageDepth >= WEBS_ASP_MAX_INCLUDES + 1) {
        ejBudgetExceed(includesExceeded);
        return -1;
    }
    pageRun within(localPath);
    bool included = (wp->flags & WEBS_FLAG_HEADER_SENT) != 0;
    int eid = ejOpenEngine(websRequestVars(wp), websAspFunctions);
    if (eid < 0)
        return pageError(wp, "Can't create Ejscript engine");
    ejSetUserHandle(eid, reinterpret_cast<intptr_t>(wp));
    struct engineCloser {
        int eid;
        ~engineCloser() { ejCloseEngine(eid); }
    } closer{eid};

    websStatType info{};
    if (websPageStat(wp, localPath, websGetRequestPath(wp), &info) < 0)
        return pageError(wp, "Can't stat ", localPath);
    if (info.size < 0 || info.size > PAGE_SIZE_LIMIT)
        return pageError(wp, "Can't get memory");
    int size = static_cast<int>(info.size);
    char* buf = static_cast<char*>(balloc(size + 1));
    if (!buf)
        return pageError(wp, "Can't get memory");
    int got = websPageReadData(wp, buf, size);
    websPageClose(wp);
    if (got != size) {
        bfree(buf);
        return pageError(wp, "Cant read ", localPath);
    }
    buf[size] = '\0';
    char* text = ballocAscToUni(buf, size);
    bfree(buf);
    if (!text)
        return pageError(wp, "Can't get memory");
    if (!allTerminated(text)) {
        bfree(text);
        websError(wp, 500, "Unterminated script in %s: \n", localPath);
        return -1;
    }
    if (!included && websWritePageHeader(wp, nullptr) < 0) {
        bfree(text);
        websDone(wp, 0);
        return -1;
    }
    wp->flags |= WEBS_FLAG_HEADER_SENT;
    int rc = runPage(wp, text, eid);
    bfree(text);
    return rc;
}

const char* websAspCurrentPage() { return currentPage; }

int websAspWrite(int, webs_t wp, int argc, char** argv, intptr_t) {
    if (!websValid(wp))
        return -1;
    for (int i = 0; i < argc; ++i) {
        const char* text = argv[i] ? argv[i] : "";
        int len = static_cast<int>(std::strlen(text));
        if (!ejBudgetCharge(len + 1) || writeText(wp, text, len) < 0)
            return -1;
        if (i + 1 < argc && websWriteQueued(wp, " ", 1) < 0)
            return -1;
    }
    return 0;
}
