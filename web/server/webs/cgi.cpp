// In-process CGIs: the handler builds the program path, arguments and
// environment and has the object layer run the CGI; the clean-up after
// each loop pass drops finished CGIs and their scratch files.
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "webs/webs.h"

namespace {

// Keeps one record per CGI in cgiList, from just before the launch until websCgiCleanup finds it
// finished. The handler collects program, arguments and environment as owned texts, hands them to
// the record and then launches. The request may end before the record does, even inside the
// launch; websCgiOwnsRequest then clears the record's wp, so later code must test it before
// touching the request. Freeing a record releases memory only, so a scratch file has to be
// unlinked beforehand, while its name still exists.
struct cgiRec {
    webs_t wp;            // the request; none once it has been freed
    void* server;         // the word the handler was installed with
    char* inputFile;      // the scratch file with the request body
    char* outputFile;     // never set here
    char* program;
    char** args;
    char** env;
    int handle;           // what the launcher answered
    long outputSent;
};
B_CHECK_ALIGNMENT(cgiRec);

void** cgiList;
int cgiMax;

constexpr int ARGS_INITIAL = 10;
constexpr int ENV_INITIAL = 64;

// A growing array of owned texts, ended by none.
struct textList {
    char** items;
    int count;
    int capacity;
};

// Takes ownership of text: on failure it is freed here, and a null, as from a failed bstrdup, is
// refused. A failed growth leaves the list as it was.
bool listAdd(textList& list, char* text) {
    if (!text)
        return false;
    // One slot is kept for the ending null: with capacity 10 the tenth text finds count 9 and
    // first grows the array to 20.
    if (list.count + 1 >= list.capacity) {
        int capacity = list.capacity * 2;
        auto** grown =
            static_cast<char**>(brealloc(list.items, static_cast<int>(sizeof(char*)) * capacity));
        if (!grown) {
            bfree(text);
            return false;
        }
        list.items = grown;
        list.capacity = capacity;
    }
    list.items[list.count++] = text;
    list.items[list.count] = nullptr;
    return true;
}

textList listOpen(int capacity) {
    textList list{static_cast<char**>(balloc(static_cast<int>(sizeof(char*)) * capacity)), 0,
                  capacity};
    if (list.items)
        list.items[0] = nullptr;
    return list;
}

void freeTexts(char** items) {
    if (!items)
        return;
    for (char** p = items; *p; ++p)
        bfree(*p);
    bfree(items);
}

char* envEntry(const char* name, const char* value) {
    char entry[WEBS_ENV_ENTRY + 1];
    fmtStatic(entry, sizeof entry, "%s=%s", name, value ? value : "");
    return bstrdup(entry);
}

void freeRecord(int index) {
    auto* cgi = static_cast<cgiRec*>(cgiList[index]);
    bfreeSafe(cgi->inputFile);
    bfreeSafe(cgi->outputFile);
    bfreeSafe(cgi->program);
    freeTexts(cgi->args);
    freeTexts(cgi->env);
    bfree(cgi);
    // hFree answers the new upper bound, which the loops over cgiList compare against on every
    // pass.
    cgiMax = hFree(&cgiList, index);
}

}  // namespace

int websCreateBodyFile(const char* name) {
    // O_EXCL makes an existing name fail, a symbolic link included, so success means this call
    // made the file. websCGIStreamOpen later opens it without O_CREAT.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int websCgiOwnsRequest(webs_t wp) {
    int owned = 0;
    for (int i = 0; i < cgiMax; ++i) {
        auto* cgi = cgiList ? static_cast<cgiRec*>(cgiList[i]) : nullptr;
        if (cgi && cgi->wp == wp) {
            cgi->wp = nullptr;  // the record outlives the request
            owned = 1;
        }
    }
    return owned;
}

// Answers 1 on every path, since failures are reported here through websError.
int websCgiHandler(webs_t wp, char*, char*, void* server, char*, char* path, char* query) {
    char name[WEBS_MAX_NAME_LOOK + 1];
    if (!websSecondSegment(path, name, sizeof name)) {
        websError(wp, 404, "%s", "Missing CGI name");
        return 1;
    }
    char* program = nullptr;
    fmtAlloc(&program, WEBS_REDIRECT_LIMIT, "%s/%s/%s", websGetDefaultDir(),
             webCgiPath ? webCgiPath : "", name);
    textList args = listOpen(ARGS_INITIAL);
    textList env = listOpen(ENV_INITIAL);
    if (!program || !args.items || !env.items) {
        bfreeSafe(program);
        freeTexts(args.items);
        freeTexts(env.items);
        websError(wp, 503, "%s", "Insufficient memory");
        return 1;
    }
    listAdd(args, bstrdup(program));
    // Only a query without "=" becomes arguments. Decoding comes before the split, so "one%20two"
    // gives two arguments after the program path; strtok cuts the text up, hence the private copy.
    if (query && *query && !std::strchr(query, '=')) {
        char* words = bstrdup(query);
        if (words) {
            websDecodeUrl(words, words, static_cast<int>(std::strlen(words)));
            for (char* word = std::strtok(words, " "); word; word = std::strtok(nullptr, " "))
                listAdd(args, bstrdup(word));
            bfree(words);
        }
    }
    char scriptName[WEBS_ENV_ENTRY + 1];
    fmtStatic(scriptName, sizeof scriptName, "%s/%s", webCgiPath ? webCgiPath : "", name);
    listAdd(env, envEntry("PATH_TRANSLATED", program));
    listAdd(env, envEntry("SCRIPT_NAME", scriptName));
    listAdd(env, envEntry("REMOTE_USER", wp->user));
    listAdd(env, envEntry("AUTH_TYPE", wp->authScheme));
    for (sym_t* sp = symFirst(websRequestVars(wp)); sp; sp = symNext(wp->vars)) {
        const char* var = sp->name.value.string;
        if (sp->content.type != VALUE_STRING || !sp->content.value.string ||
            std::strcmp(var, "REMOTE_HOST") == 0 || std::strcmp(var, "HTTP_AUTHORIZATION") == 0)
            continue;
        listAdd(env, envEntry(var, sp->content.value.string));
    }
    if (!wp->bodyFile) {
        wp->bodyFile = websGetCgiCommName();
        if (!wp->bodyFile) {
            bfree(program);
            freeTexts(args.items);
            freeTexts(env.items);
            websError(wp, 500, "%s", "failed to spawn CGI task");
            return 1;
        }
    }
    // the record exists while the CGI runs, so that a request the CGI
    // completes leaves its scratch file to the clean-up
    int index = hAllocEntry(&cgiList, &cgiMax, sizeof(cgiRec));
    // Until the record is filled in, the texts belong to this function and each early return must
    // free them; afterwards freeRecord does.
    if (index < 0) {
        bfree(program);
        freeTexts(args.items);
        freeTexts(env.items);
        websError(wp, 503, "%s", "Insufficient memory");
        return 1;
    }
    auto* cgi = static_cast<cgiRec*>(cgiList[index]);
    cgi->wp = wp;
    cgi->server = server;
    cgi->inputFile = bstrdup(wp->bodyFile);
    cgi->program = program;
    cgi->args = args.items;
    cgi->env = env.items;
    // the record's own copy of the name outlives a request the CGI completes
    cgi->handle = websLaunchCgiProc(server, wp, program, args.items, env.items, cgi->inputFile, nullptr);
    if (cgi->handle == -1) {
        // Whether the request survived the launch must be noted before wp is cleared. If it did
        // not, its scratch file was left to the record and is unlinked here, before freeRecord
        // drops the name.
        bool live = cgi->wp != nullptr;
        cgi->wp = nullptr;
        if (cgi->inputFile && !live)
            unlink(cgi->inputFile);
        freeRecord(index);
        if (live)
            websError(wp, 500, "%s", "failed to spawn CGI task");
        return 1;
    }
    // The launch can complete the request, and wp may then no longer be used.
    if (cgi->wp)
        websTimeoutCancel(wp);
    return 1;
}

void websCgiCleanup() {
    for (int i = 0; i < cgiMax; ++i) {
        auto* cgi = cgiList ? static_cast<cgiRec*>(cgiList[i]) : nullptr;
        if (!cgi)
            continue;
        // Only an answer of zero ends the record; otherwise the CGI is asked about again at the
        // next clean-up.
        if (websCheckCgiProc(cgi->server, cgi->handle) == 0) {
            if (cgi->inputFile)
                unlink(cgi->inputFile);
            freeRecord(i);
        }
    }
}
