// The channel's side of the request handlers: the loop over a request's
// object headers and the response.
#include <algorithm>
#include <vector>

#include "lum/dnp3/object/groups.h"
#include "lum/dnp3/outstation.h"
#include "lum/dnp3/outstation_channel.h"

namespace lum::dnp3 {

namespace g = object::groups;
using object::header_mode;

namespace {

// IIN1's DEVICE RESTART sits at index 7 of group 80 variation 1.
constexpr int device_restart_iin_index = 7;

bool invalid(object::header const& h) { return h.get_mode() == header_mode::invalid; }

// The events a READ flags as sent go out only with its response: a READ
// that ends in PARAMETER ERROR, or that runs short of its own objects,
// leaves them as they were, so a confirmation of an earlier response
// cannot remove events that never left.
class sent_flags_guard {
public:
    explicit sent_flags_guard(std::list<event>& events) : events_(events) {
        for (event const& e : events_)
            if (e.sent)
                flagged_.push_back(&e);
    }
    ~sent_flags_guard() {
        if (kept_)
            return;
        for (event& e : events_)
            e.sent = std::find(flagged_.begin(), flagged_.end(), &e) != flagged_.end();
    }
    sent_flags_guard(sent_flags_guard const&) = delete;
    sent_flags_guard& operator=(sent_flags_guard const&) = delete;
    void keep() { kept_ = true; }

private:
    std::list<event>& events_;
    std::vector<event const*> flagged_;
    bool kept_ = false;
};

}  // namespace

void outstation_channel::read(unsigned short source, Bytes& request) {
    sent_flags_guard flags(events_);
    Bytes objects;
    bool with_events = false;
    while (!request.empty()) {
        object_header_.decode(request);
        if (invalid(object_header_)) {
            send_parameter_error(source);
            return;
        }
        if (object_header_.get_group() == g::class_data) {
            if (object_header_.get_variation() == g::class_0_variation)
                outstation_.read_encode_all(objects);
            else if (outstation_.read_encode_events(events_, object_header_, objects, false))
                with_events = true;
        } else if (outstation_.read_encoder(events_, object_header_, request, objects)) {
            with_events = true;
        }
    }
    flags.keep();
    init_response(true, true, with_events, false, 0, function_codes::response);
    appendBytes(response_, objects);
    transmit(source);
}

void outstation_channel::write(unsigned short source, bool no_reply, Bytes& request) {
    bool refused = false;
    Bytes unused;
    while (!request.empty()) {
        object_header_.decode(request);
        if (invalid(object_header_)) {
            refused = true;
            break;
        }
        if (object_header_.get_group() == g::internal_indications &&
            object_header_.get_variation() == 1) {
            bool const restart_bit_only =
                object_header_.get_prefix_code() == object::prefix_none &&
                object_header_.get_range_code() == object::range_start_stop_1 &&
                object_header_.get_start() == device_restart_iin_index &&
                object_header_.get_stop() == device_restart_iin_index;
            if (!restart_bit_only) {
                refused = true;
                break;
            }
            removeUINT8(request);  // cleared whatever the master wrote
            iin_ &= static_cast<unsigned short>(~iin_device_restart);
            continue;
        }
        // Not handled: the answer is PARAMETER ERROR, and decoding goes on
        // behind the header.
        if (!outstation_.write_decoder(object_header_, request, unused))
            refused = true;
    }
    if (no_reply)
        return;
    if (refused)
        send_parameter_error(source);
    else
        send_null_response(source);
}

void outstation_channel::control(unsigned short source, Bytes& request,
                                 function_codes function) {
    Bytes const echo = request;
    bool const select = function == function_codes::select;
    Bytes unused;
    while (!request.empty()) {
        object_header_.decode(request);
        if (invalid(object_header_)) {
            send_null_response(source);
            return;
        }
        bool const crob = object_header_.get_group() == g::control_relay_output_block &&
                          object_header_.get_variation() == 1;
        if (crob && !outstation_.crob_parser(object_header_, select, request, unused)) {
            send_null_response(source);
            return;
        }
    }
    init_response(true, true, false, false, 0, function_codes::response);
    appendBytes(response_, echo);
    transmit(source);
}

void outstation_channel::handle_unsolicited_control(unsigned short source, Bytes& request,
                                                    function_codes function) {
    bool const enable = function == function_codes::enable_unsolicited;
    while (!request.empty()) {
        object_header_.decode(request);
        if (invalid(object_header_)) {
            send_parameter_error(source);
            return;
        }
        outstation_.handle_unsolicited_control(object_header_, request, enable);
    }
    send_null_response(source);
}

}  // namespace lum::dnp3
