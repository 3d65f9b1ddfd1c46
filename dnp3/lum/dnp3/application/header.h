// The application header at the start of every fragment: control byte and
// function code, and for responses the internal indications.
#pragma once

#include "lum/dnp3/bytes.h"

namespace lum::dnp3::application {

enum class function_codes : unsigned char {
    confirm = 0,
    read = 1,
    write = 2,
    select = 3,
    operate = 4,
    direct_operate = 5,
    direct_operate_no_ack = 6,
    immediate_freeze = 7,
    immediate_freeze_no_ack = 8,
    freeze_and_clear = 9,
    freeze_and_clear_no_ack = 10,
    freeze_with_time = 11,
    freeze_with_time_no_ack = 12,
    cold_restart = 13,
    warm_restart = 14,
    initialize_data = 15,
    initialize_application = 16,
    start_application = 17,
    stop_application = 18,
    save_configuration = 19,
    enable_unsolicited = 20,
    disable_unsolicited = 21,
    assign_class = 22,
    delay_measure = 23,
    record_current_time = 24,
    open_file = 25,
    close_file = 26,
    delete_file = 27,
    get_file_info = 28,
    authenticate_file = 29,
    abort_file = 30,
    activate_config = 31,
    authenticate_request = 32,
    authenticate_request_no_ack = 33,
    response = 129,
    unsolicited_response = 130,
    authenticate_response = 131,
};

// Control byte.
constexpr unsigned char fir_bit = 0x80;
constexpr unsigned char fin_bit = 0x40;
constexpr unsigned char con_bit = 0x20;
constexpr unsigned char uns_bit = 0x10;
constexpr unsigned char seq_mask = 0x0F;
constexpr unsigned char seq_modulo = 16;
// Function codes with this bit (responses) carry the internal indications.
constexpr unsigned char response_bit = 0x80;

constexpr unsigned request_header_size = 2;
constexpr unsigned response_header_size = 4;

// No confirmation awaited.
constexpr unsigned char nothing_expected = 255;

// The header size a fragment needs, given its function code.
inline unsigned header_size(unsigned char function) {
    return (function & response_bit) ? response_header_size : request_header_size;
}

class header {
public:
    header() = default;
    // IIN1 is the low byte of `iin`, IIN2 the high one.
    header(bool fir, bool fin, bool con, bool uns, unsigned char seq, function_codes fc,
           unsigned short iin);

    // Writes the header into an empty fragment.
    void encode(Bytes& fragment) const;
    // Takes the header from the front: 2 bytes, or 4 for a response
    // function.  A shorter fragment throws short_buffer_error and loses
    // nothing; the outstation checks the length first.
    void decode(Bytes& fragment);

    bool get_first() const { return bytes_[0] & fir_bit; }
    bool get_final() const { return bytes_[0] & fin_bit; }
    bool get_confirm() const { return bytes_[0] & con_bit; }
    bool get_unsolicited() const { return bytes_[0] & uns_bit; }
    unsigned char get_seq_num() const { return bytes_[0] & seq_mask; }
    function_codes get_function_code() const { return static_cast<function_codes>(bytes_[1]); }
    unsigned short get_iin() const {
        return static_cast<unsigned short>(bytes_[2] | bytes_[3] << 8);
    }
    unsigned size() const { return size_; }

private:
    unsigned char bytes_[response_header_size] = {};
    unsigned size_ = 0;
};

inline void inc_seq_num(unsigned char& seq) {
    seq = static_cast<unsigned char>((seq + 1) % seq_modulo);
}
inline void dec_seq_num(unsigned char& seq) {
    seq = seq == 0 ? seq_modulo - 1 : static_cast<unsigned char>(seq - 1);
}
inline void set_nothing_expected(unsigned char& seq) { seq = nothing_expected; }
inline bool is_nothing_expected(unsigned char const& seq) { return seq > nothing_expected - 1; }

// Readers of an encoded fragment; they leave it unchanged and throw
// short_buffer_error when it is too short.
unsigned char get_sequence_number(Bytes const& fragment);
function_codes get_function_code(Bytes const& fragment);
unsigned short get_iin(Bytes const& fragment);

}  // namespace lum::dnp3::application
