/*
 * Builds a notification as a Net-SNMP variable list and hands it over for sending. The list is
 * begun lazily by start_list, from the first binding or from send() itself, so snmpTrapOID.0 comes
 * first. The typed add methods narrow their value to 32 bits in add_word, and these and the bit
 * sets all pass through add_var_value. Until send() the trap owns the list.
 */
#include "lum/snmp/mib/trap.h"

#include <cstdint>
#include <vector>

#include "lum/snmp/mib/notifications.h"
#include "lum/snmp/net_snmp.h"

namespace lum::snmp::mib {

namespace {

// snmpTrapOID.0
oid const trap_oid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
constexpr unsigned trap_oid_length = sizeof trap_oid / sizeof trap_oid[0];

}  // namespace

// For example 0x05, bits 0 and 2, becomes 0xA0, bits 7 and 5. Each byte is read completely before
// its result is written, so both pointers may name the same buffer.
void bit_swap(unsigned char const* in, unsigned char* out, int count) {
    for (int n = 0; n < count; ++n) {
        unsigned char swapped = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (in[n] & (1u << bit))
                swapped |= static_cast<unsigned char>(0x80u >> bit);
        out[n] = swapped;
    }
}

trap::trap() = default;

trap::trap(char const*, unsigned long const* oid, unsigned int length)
    : oid_(oid), length_(length) {}

trap::~trap() {
    if (list_)
        snmp_free_varbind(list_);
}

// To take effect on a notification this must come before its first binding: a list already begun
// keeps the identifier it was begun with.
void trap::set(char const*, unsigned long const* oid, unsigned int length) {
    oid_ = oid;
    length_ = length;
}

bool trap::start_list() {
    // An existing list is left alone, so repeated calls add the identifier once. The value's
    // length is in bytes, not in elements: 10 elements of 8 bytes give 80.
    return list_ ||
           snmp_varlist_add_variable(&list_, trap_oid, trap_oid_length, ASN_OBJECT_ID,
                                     reinterpret_cast<u_char const*>(oid_),
                                     length_ * sizeof(oid)) != nullptr;
}

bool trap::add_var_value(unsigned long const* oid, unsigned int length, unsigned char type,
                         void const* value, unsigned int value_length) {
    if (!start_list())
        return false;
    return snmp_varlist_add_variable(&list_, oid, length, type,
                                     static_cast<u_char const*>(value), value_length) != nullptr;
}

bool trap::add_word(unsigned long const* oid, unsigned int length, unsigned char type,
                    unsigned long value) {
    // The library is told the value has four bytes, so it must be given a 32-bit object. Higher
    // bits are lost: 4294967301 is sent as 5, while an INTEGER of -1 keeps its value.
    auto const word = static_cast<std::uint32_t>(value);
    return add_var_value(oid, length, type, &word, sizeof word);
}

bool trap::add_integer_var(unsigned long const* oid, unsigned int length, long value) {
    return add_word(oid, length, ASN_INTEGER, static_cast<unsigned long>(value));
}
bool trap::add_integer_var(unsigned long const* oid, unsigned int length, unsigned long value) {
    return add_word(oid, length, ASN_INTEGER, value);
}
bool trap::add_integer_var(unsigned long const* oid, unsigned int length, int value) {
    return add_integer_var(oid, length, static_cast<long>(value));
}
bool trap::add_integer_var(unsigned long const* oid, unsigned int length, unsigned int value) {
    return add_integer_var(oid, length, static_cast<unsigned long>(value));
}
bool trap::add_integer_var(unsigned long const* oid, unsigned int length, char value) {
    // Where char is signed, widening it directly would send the byte 0xE9 as -23; through unsigned
    // char it goes as 233.
    return add_integer_var(oid, length, static_cast<unsigned char>(value));
}
bool trap::add_integer_var(unsigned long const* oid, unsigned int length, unsigned char value) {
    return add_word(oid, length, ASN_INTEGER, value);
}

bool trap::add_counter_var(unsigned long const* oid, unsigned int length, long value) {
    // A negative value wraps: -1 is sent as 4294967295.
    return add_word(oid, length, ASN_COUNTER, static_cast<unsigned long>(value));
}
bool trap::add_counter_var(unsigned long const* oid, unsigned int length, unsigned long value) {
    return add_word(oid, length, ASN_COUNTER, value);
}
bool trap::add_counter_var(unsigned long const* oid, unsigned int length, int value) {
    return add_counter_var(oid, length, static_cast<long>(value));
}
bool trap::add_counter_var(unsigned long const* oid, unsigned int length, unsigned int value) {
    return add_counter_var(oid, length, static_cast<unsigned long>(value));
}

bool trap::add_bits_var(unsigned long const* oid, unsigned int length, void const* bits,
                        int bytes) {
    // A negative count would become a huge size in the conversion below.
    if (bytes < 0)
        return false;
    std::vector<unsigned char> swapped(static_cast<std::size_t>(bytes));
    bit_swap(static_cast<unsigned char const*>(bits), swapped.data(), bytes);
    return add_var_value(oid, length, ASN_OCTET_STR, swapped.data(),
                         static_cast<unsigned>(bytes));
}

void trap::send() {
    if (!oid_ || length_ == 0 || !start_list())
        return;
    netsnmp_variable_list* list = list_;
    // The list is given up before it is handed over, so the destructor cannot free it as well. The
    // identifier stays, and the next binding begins a new list.
    list_ = nullptr;
    notifications::submit(list);
}

}  // namespace lum::snmp::mib
