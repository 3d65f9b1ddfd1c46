// Values: an integer, a text (owned when made with a copy), or a routine
// a table maps a name to.
#include "webs/emf.h"

namespace {

value_t valid(unsigned char type) {
    value_t v{};
    v.type = type;
    v.valid = 1;
    return v;
}

}  // namespace

value_t valueInteger(long n) {
    value_t v = valid(VALUE_INTEGER);
    v.value.integer = n;
    return v;
}

value_t valueString(const char* text, int flags) {
    value_t v = valid(VALUE_STRING);
    if (flags & VALUE_ALLOCATE) {
        v.value.string = bstrdup(text);
        v.allocated = 1;
    } else {
        v.value.string = const_cast<char*>(text);
    }
    return v;
}

value_t valueFunction(ejFunction fn) {
    value_t v = valid(VALUE_FUNCTION);
    v.value.function = fn;
    return v;
}

value_t valueForm(websFormProc routine) {
    value_t v = valid(VALUE_FORM);
    v.value.form = routine;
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
