// One SNMPv2 notification: its object identifier and variable bindings.
//
//     lum::snmp::mib::trap t("tempTrap", temp_trap_oid, temp_trap_oid_length);
//     t.add_integer_var(status_temp_oid, status_temp_oid_length, temperature);
//     t.send();
//
// Built on any thread.  send() hands the bindings to the agent thread,
// the only one that calls the agent library (notifications.h); without a
// running agent the notification is dropped.  After send() the object is
// empty and can be filled and sent again.
#pragma once

#include "lum/snmp/mib/library.h"

namespace lum::snmp::mib {

class trap {
public:
    trap();
    // The object identifier is not copied: it must live as long as the
    // trap is used.  The name is not kept.
    trap(char const* name, unsigned long const* oid, unsigned int length);
    virtual ~trap();
    trap(trap const&) = delete;
    trap& operator=(trap const&) = delete;

    void set(char const* name, unsigned long const* oid, unsigned int length);

    // Appends a binding (the value is copied); the first also puts
    // snmpTrapOID.0 with the trap's identifier in front.  False when the
    // library could not add it.
    bool add_var_value(unsigned long const* oid, unsigned int length, unsigned char type,
                       void const* value, unsigned int value_length);
    // INTEGER, as a 32-bit value; characters as 0 to 255.
    bool add_integer_var(unsigned long const* oid, unsigned int length, long value);
    bool add_integer_var(unsigned long const* oid, unsigned int length, unsigned long value);
    bool add_integer_var(unsigned long const* oid, unsigned int length, int value);
    bool add_integer_var(unsigned long const* oid, unsigned int length, unsigned int value);
    bool add_integer_var(unsigned long const* oid, unsigned int length, char value);
    bool add_integer_var(unsigned long const* oid, unsigned int length, unsigned char value);
    // Counter32, as a 32-bit value.
    bool add_counter_var(unsigned long const* oid, unsigned int length, long value);
    bool add_counter_var(unsigned long const* oid, unsigned int length, unsigned long value);
    bool add_counter_var(unsigned long const* oid, unsigned int length, int value);
    bool add_counter_var(unsigned long const* oid, unsigned int length, unsigned int value);
    // A bit set whose bit 0 is the low bit of its first byte, as an OCTET
    // STRING in SNMP BITS order.
    bool add_bits_var(unsigned long const* oid, unsigned int length, void const* bits, int bytes);

    // Sends when an identifier is set (without bindings it carries only
    // snmpTrapOID.0) and empties the trap; without one nothing happens.
    void send();

    // What send() would hand over (tests, doubles).
    unsigned long const* get_oid() const { return oid_; }
    unsigned int get_oid_length() const { return length_; }
    netsnmp_variable_list const* variables() const { return list_; }

private:
    // The list begins with snmpTrapOID.0 and the trap's identifier.
    bool start_list();
    bool add_word(unsigned long const* oid, unsigned int length, unsigned char type,
                  unsigned long value);

    unsigned long const* oid_ = nullptr;
    unsigned int length_ = 0;
    netsnmp_variable_list* list_ = nullptr;
};

// Bit i of each input byte (0 the least significant) becomes bit 7 - i.
void bit_swap(unsigned char const* in, unsigned char* out, int count);

}  // namespace lum::snmp::mib
