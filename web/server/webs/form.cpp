// Forms: routines by name under the forms prefix.
#include <cstring>

#include "webs/webs.h"

namespace {

// Negative means no table is open; websFormClose puts it back to -1, so a second close does
// nothing.
sym_fd_t formSymtab = -1;

}  // namespace

// Copies the second path segment to out: "/forms//save/x" gives "save". Returns false, with out
// untouched, when there is no such segment or when it doesn't fit in size together with its
// terminator.
bool websSecondSegment(const char* path, char* out, size_t size) {
    char look[WEBS_MAX_NAME_LOOK + 1];
    fmtStatic(look, sizeof look, "%s", path ? path : "");
    char* p = look;
    while (*p == '/')
        ++p;
    p = std::strchr(p, '/');
    if (!p)
        return false;
    while (*p == '/')
        ++p;
    size_t len = std::strcspn(p, "/");
    if (len == 0 || len >= size)
        return false;
    std::memcpy(out, p, len);
    out[len] = '\0';
    return true;
}

int websFormOpen() {
    formSymtab = symOpen(WEBS_FORM_TABLE_SIZE);
    return formSymtab < 0 ? -1 : 0;
}

void websFormClose() {
    if (formSymtab >= 0) {
        symClose(formSymtab);
        formSymtab = -1;
    }
}

int websFormDefine(const char* name, websFormProc routine, void* arg) {
    if (!routine || !name)
        return -1;
    // arg travels as an integer in the symbol and is cast back when the form is called.
    return symEnter(formSymtab, name, valueForm(routine), reinterpret_cast<intptr_t>(arg)) ? 0 : -1;
}

int websFormHandler(webs_t wp, char*, char*, void*, char*, char* path, char* query) {
    char name[WEBS_MAX_NAME_LOOK + 1];
    if (!websSecondSegment(path, name, sizeof name)) {
        websError(wp, 404, "%s", "Missing form name");
        return 1;
    }
    sym_t* sp = symLookup(formSymtab, name);
    if (!sp || sp->content.type != VALUE_FORM) {
        websError(wp, 404, "Form %s is not defined", name);
        return 1;
    }
    // The routine may complete the request and so free wp, which is why nothing touches wp after
    // this call. The 1 returned here, as after both errors, stops the handler chain.
    sp->content.value.form(wp, name, query, reinterpret_cast<void*>(sp->arg));
    return 1;
}
