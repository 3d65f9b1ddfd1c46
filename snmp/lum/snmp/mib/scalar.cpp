/*
 * Connects scalar objects to the agent library. The constructor registers scalar_handler with the
 * object's address attached; for each request the library calls that function, which picks the
 * object's virtual method by mode. The scalar template's overrides lead back to answer_get() and
 * answer_set_action(), which move the value between the object and the request.
 */
#include "lum/snmp/mib/scalar.h"

#include <iostream>

#include "lum/snmp/mib/sets.h"
#include "lum/snmp/mib/values.h"
#include "lum/snmp/net_snmp.h"

namespace lum::snmp::mib {

namespace {

// The library's handler for every scalar of this layer.  Each request of
// the list is served alike (a get may name one scalar twice).
int scalar_handler(netsnmp_mib_handler* handler, netsnmp_handler_registration*,
                   netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
    // The constructor stored a scalar_base pointer, so the cast must name that same type.
    auto* object = static_cast<scalar_base*>(handler->myvoid);
    for (netsnmp_request_info* request = requests; request; request = request->next) {
        if (request->processed)
            continue;
        int answer = no_error;
        switch (info->mode) {
        case mode_reserve1:
            // The type is checked in the first set phase, before any value is stored. The error
            // stays with this request, and the loop goes on to the next.
            if (request->requestvb->type != object->asn_type()) {
                netsnmp_set_request_error(info, request, wrong_type);
                continue;
            }
            answer = object->set_reserve1(info, request);
            break;
        case mode_reserve2:
            answer = object->set_reserve2(info, request);
            break;
        case mode_action:
            answer = object->set_action(info, request);
            break;
        case mode_commit:
            answer = object->set_commit(info, request);
            break;
        case mode_free:
            answer = object->set_free(info, request);
            break;
        case mode_undo:
            answer = object->set_undo(info, request);
            break;
        case mode_get:
            answer = object->get(info, request);
            break;
        default:
            return gen_err;
        }
        // Unlike a wrong type, an error status from the object ends the pass, leaving the later
        // requests unserved.
        if (answer != no_error) {
            netsnmp_set_request_error(info, request, answer);
            return answer;
        }
    }
    return no_error;
}

}  // namespace

scalar_base::scalar_base(char const* name, unsigned long const* oid, unsigned int oid_length,
                         unsigned char asn_type, bool read_only)
    : read_only_(read_only), asn_type_(asn_type) {
    int const modes = read_only ? HANDLER_CAN_RONLY : HANDLER_CAN_RWRITE;
    netsnmp_handler_registration* registration =
        netsnmp_create_handler_registration(name, scalar_handler, oid, oid_length, modes);
    if (!registration) {
        std::cout << "snmp::mib error, could not create handler registration " << std::endl;
        return;
    }
    // Must come before registering: that puts the library's helpers in front of the chain, and
    // requests may arrive from then on.
    registration->handler->myvoid = this;
    int const result = read_only ? netsnmp_register_read_only_scalar(registration)
                                 : netsnmp_register_scalar(registration);
    if (result != 0) {
        // The library has let the record go with the registration.
        std::cout << "snmp::mib error, handle better, result = " << result << std::endl;
        return;
    }
    // Set only on success, so after a failure registered() is false, the destructor frees nothing
    // and `scalars` doesn't hold the object.
    registration_ = registration;
    scalars.insert(this);
}

scalar_base::~scalar_base() {
    if (registration_)
        netsnmp_handler_registration_free(registration_);
    registration_ = nullptr;
}

char const* scalar_base::get_name() const {
    return registration_ ? registration_->handlerName : "NOT-SET";
}

int scalar_base::set_var_typed_value(netsnmp_variable_list* variable, unsigned char const* data,
                                     unsigned int length) {
    return set_typed_value(variable, asn_type_, data, length);
}

int scalar_base::answer_get(netsnmp_request_info* request) {
    unsigned char const* data = nullptr;
    unsigned int length = 0;
    if (!get(data, length))
        return gen_err;
    // The library answers 0 or a code of its own, no SNMP status.
    return set_var_typed_value(request->requestvb, data, length) == 0 ? no_error : gen_err;
}

int scalar_base::answer_set_action(netsnmp_agent_request_info* info,
                                   netsnmp_request_info* request) {
    // Returned as a status, which scalar_handler records on the request before it stops.
    if (read_only_)
        return not_writable;
    request_value const value(request->requestvb);
    // A refused value, such as one whose length isn't the four bytes the handlers take, is marked
    // on the request here. Returning no_error then lets scalar_handler serve the remaining
    // requests.
    if (!set(value.data(), value.length()))
        netsnmp_set_request_error(info, request, not_writable);
    return no_error;
}

}  // namespace lum::snmp::mib
