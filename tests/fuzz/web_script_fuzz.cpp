// The ej interpreter: script bytes evaluated by a fresh engine with a
// small function table, under the bounds every page runs with (so no
// script may stall or overflow the web thread).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webs/ej.h"

namespace {

constexpr size_t MAX_INPUT = 65536;

// "f": sets no result; "set": its first argument; "fail": answers -1.
int f(int, webs_t, int, char**, intptr_t) { return 0; }
int set(int eid, webs_t, int argc, char** argv, intptr_t) {
    ejSetResult(eid, argc > 0 ? argv[0] : "");
    return 0;
}
int fail(int, webs_t, int, char**, intptr_t) { return -1; }

bool setUp() {
    bopen(nullptr, 65536, B_USE_MALLOC);
    symSubOpen();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready || size > MAX_INPUT)
        return 0;
    std::string script(reinterpret_cast<const char*>(data), size);
    int eid = ejOpenEngine(-1, -1);
    if (eid < 0)
        return 0;
    ejSetGlobalFunction(eid, "f", f, 0);
    ejSetGlobalFunction(eid, "set", set, 0);
    ejSetGlobalFunction(eid, "fail", fail, 0);
    char* message = nullptr;
    char* result = ejEval(eid, script.c_str(), &message);
    if (!result && !message)
        __builtin_trap();  // a failure always comes with its (maybe empty) text
    if (result && message)
        __builtin_trap();
    bfreeSafe(message);
    if (ejBudgetExceeded() && result)
        __builtin_trap();  // a bound ends the evaluation
    ejCloseEngine(eid);
    return 0;
}
