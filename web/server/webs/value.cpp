// Values: an integer or a text, the text owned when made with a copy.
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

void valueFree(value_t* v) {
    if (v->valid && v->allocated && v->type == VALUE_STRING)
        bfreeSafe(v->value.string);
    v->type = 0;
    v->valid = 0;
    v->allocated = 0;
    v->value.string = nullptr;
}
