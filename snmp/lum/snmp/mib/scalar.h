// A scalar object published to SNMP, bound to a variable of its owner.
//
//     int level = 0;
//     lum::snmp::mib::scalar<int, lum::snmp::mib::asn_integer> o(
//         level, "myLevel", oid, oid_length, false);
//
// Construction registers the object with the agent library under `oid`
// (the instance .0 follows it) and adds it to `scalars`; a registration
// that fails prints why and leaves the object inert.  Objects are made on
// the agent thread (in its MIB hook) and live as long as the agent: the
// library keeps serving them, so they must not be destroyed while it runs.
// Requests are served on the agent thread; bound values are read there
// without their owners' locks.
#pragma once

#include <cstdint>
#include <cstring>

#include "lum/snmp/mib/library.h"

namespace lum::snmp::mib {

class scalar_base {
public:
    scalar_base(char const* name, unsigned long const* oid, unsigned int oid_length,
                unsigned char asn_type, bool read_only);
    // Frees the library's registration record (the agent is not told).
    virtual ~scalar_base();
    scalar_base(scalar_base const&) = delete;
    scalar_base& operator=(scalar_base const&) = delete;

    // The value's bytes and length; true when there is a value.
    virtual bool get(unsigned char const*& data, unsigned int& length) = 0;
    // Stores a value; true when stored.
    virtual bool set(void const* data, unsigned int length) = 0;
    // The request modes; each answers an SNMP error status (0: none).
    virtual int get(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;
    virtual int set_reserve1(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;
    virtual int set_reserve2(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;
    virtual int set_free(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;
    virtual int set_action(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;
    virtual int set_commit(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;
    virtual int set_undo(netsnmp_agent_request_info* info, netsnmp_request_info* request) = 0;

    // The registration's name, "NOT-SET" without one.
    char const* get_name() const;
    // Stores a value of the object's own type into a variable binding.
    int set_var_typed_value(netsnmp_variable_list* variable, unsigned char const* data,
                            unsigned int length);

    bool read_only() const { return read_only_; }
    unsigned char asn_type() const { return asn_type_; }
    bool registered() const { return registration_ != nullptr; }

protected:
    // What the modes of a bound value do, for the template below.
    int answer_get(netsnmp_request_info* request);
    int answer_set_action(netsnmp_agent_request_info* info, netsnmp_request_info* request);
    int answer_other_mode() const { return read_only_ ? not_writable : no_error; }

private:
    bool read_only_;
    unsigned char asn_type_;
    netsnmp_handler_registration* registration_ = nullptr;
};

// Binds a 32-bit value: the library gets a copy of its four bytes, and a
// set stores four bytes into it.
template <typename T>
class handler {
    static_assert(sizeof(T) == sizeof(std::int32_t), "SNMP integers and counters are 32-bit");

public:
    static constexpr bool writable = true;
    static constexpr unsigned size = sizeof(std::int32_t);
    explicit handler(T& value) : value_(&value) {}
    void get(unsigned char const*& data, unsigned& length) {
        data = reinterpret_cast<unsigned char const*>(value_);
        length = size;
    }
    // Only a four-byte value is taken.
    bool mib_set(void const* data, unsigned length) {
        if (length != size)
            return false;
        std::memcpy(value_, data, size);
        return true;
    }

private:
    T* value_;
};

// Publishes a bool as the INTEGER 1 or 0; a set stores "not 0".
class boolean_handler {
public:
    static constexpr bool writable = true;
    static constexpr unsigned size = sizeof(std::int32_t);
    explicit boolean_handler(bool& value) : value_(&value) {}
    void get(unsigned char const*& data, unsigned& length) {
        scratch_ = *value_ ? 1 : 0;
        data = reinterpret_cast<unsigned char const*>(&scratch_);
        length = size;
    }
    bool mib_set(void const* data, unsigned length) {
        if (length != size)
            return false;
        std::memcpy(&scratch_, data, size);
        *value_ = scratch_ != 0;
        return true;
    }

private:
    std::int32_t scratch_ = 0;
    bool* value_;
};

// T the bound value's type, Type its ASN type, Handler the binding (one
// whose `writable` is false refuses every set).  The flag changes nothing.
template <typename T, unsigned char Type, bool Flag = true, typename Handler = handler<T>>
class scalar : public scalar_base {
public:
    scalar(T& value, char const* name, unsigned long const* oid, unsigned int oid_length,
           bool read_only)
        : scalar_base(name, oid, oid_length, Type, read_only), handler_(value) {}

    bool get(unsigned char const*& data, unsigned int& length) override {
        handler_.get(data, length);
        return true;
    }
    bool set(void const* data, unsigned int length) override {
        if constexpr (!Handler::writable) {
            (void)data;
            (void)length;
            return false;
        } else {
            return !read_only() && handler_.mib_set(data, length);
        }
    }
    int get(netsnmp_agent_request_info*, netsnmp_request_info* request) override {
        return answer_get(request);
    }
    int set_reserve1(netsnmp_agent_request_info*, netsnmp_request_info*) override {
        return answer_other_mode();
    }
    int set_reserve2(netsnmp_agent_request_info*, netsnmp_request_info*) override {
        return answer_other_mode();
    }
    int set_free(netsnmp_agent_request_info*, netsnmp_request_info*) override {
        return answer_other_mode();
    }
    int set_action(netsnmp_agent_request_info* info, netsnmp_request_info* request) override {
        return answer_set_action(info, request);
    }
    int set_commit(netsnmp_agent_request_info*, netsnmp_request_info*) override {
        return answer_other_mode();
    }
    int set_undo(netsnmp_agent_request_info*, netsnmp_request_info*) override {
        return answer_other_mode();
    }

private:
    Handler handler_;
};

}  // namespace lum::snmp::mib
