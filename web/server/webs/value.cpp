// Values: an integer, a text (owned when made with a copy), or a routine
// a table maps a name to.
#include "webs/emf.h"

value_t valueInteger(long n) {
    value_t v{};
    v.value.integer = n;
    v.type = VALUE_INTEGER;
    v.valid = 1;
    return v;
}

value_t valueString(const char* text, int flags) {
    value_t v{};
    v.type = VALUE_STRING;
    v.valid = 1;
    if (flags & VALUE_ALLOCATE) {
        v.value.string = bstrdup(text);
        v.allocated = 1;
    } else {
        v.value.string = const_cast<char*>(text);
    }
    return v;
}

value_t valueFunction(ejFunction fn) {
    value_t v{};
    v.value.function = fn;
    v.type = VALUE_FUNCTION;
    v.valid = 1;
    return v;
}

value_t valueForm(websFormProc routine) {
    value_t v{};
    v.value.form = routine;
    v.type = VALUE_FORM;
    v.valid = 1;
    return v;
}

void valueFree(value_t* v) {
    if (v->valid && v->allocated && v->type == VALUE_STRING)
        bfreeSafe(v->value.string);
    v->type = 0;
    v->valid = 0;
    v->allocated = 0;
    v->value.string = nullptr;
}
