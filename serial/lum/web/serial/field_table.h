// One table of named fields per settings record, so every item family
// reads and writes its fields the same way.
#pragma once

#include <cstring>
#include <string>

#include "lum/serial/dotted_address.h"
#include "lum/tcpip/address.h"
#include "lum/web/item_words.h"
#include "lum/web/request.h"
#include "qv/zel/web/page_input.h"

namespace lum::web::serial {

// How a field stands on the wire.
enum class field_kind {
    flag,            // 0 or 1; any non-zero number sets it
    number,          // decimal
    listen_any,      // dotted address; none given: not valid (any address)
    listen_zero,     // dotted address; none given: 0.0.0.0
    listen_port,     // the port of a listen address
    host,            // host text
    host_port,       // the port of a host, 16 bits
};

template <typename R>
struct field {
    field(char const* n, bool R::*m) : name(n), kind(field_kind::flag), flag(m) {}
    field(char const* n, int R::*m, field_kind k = field_kind::number)
        : name(n), kind(k), number(m) {}
    field(char const* n, unsigned R::*m) : name(n), kind(field_kind::number), unsigned_number(m) {}
    field(char const* n, tcpip::address R::*m, field_kind k) : name(n), kind(k), address(m) {}
    field(char const* n, tcpip::FQDNAddress R::*m, field_kind k) : name(n), kind(k), host(m) {}

    char const* name;
    field_kind kind;
    bool R::*flag = nullptr;
    int R::*number = nullptr;
    unsigned R::*unsigned_number = nullptr;
    tcpip::address R::*address = nullptr;
    tcpip::FQDNAddress R::*host = nullptr;
};

template <typename R, std::size_t N>
field<R> const* find_field(field<R> const (&table)[N], char const* name) {
    for (auto const& f : table)
        if (std::strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

template <typename R>
void answer_field(request& r, field<R> const& f, R& d) {
    switch (f.kind) {
    case field_kind::flag:
        r.set_result(f.flag ? (d.*f.flag ? 1 : 0) : (d.*f.number != 0 ? 1 : 0));
        return;
    case field_kind::number:
        if (f.number)
            r.set_result(d.*f.number);
        else
            r.set_result(static_cast<unsigned long>(d.*f.unsigned_number));
        return;
    case field_kind::listen_any:
    case field_kind::listen_zero:
        r.set_result((d.*f.address).get_address_str(), true);
        return;
    case field_kind::listen_port:
        r.set_result(static_cast<int>((d.*f.address).get_host_port()));
        return;
    case field_kind::host:
        r.set_result((d.*f.host).GetHost(), true);
        return;
    case field_kind::host_port:
        r.set_result(static_cast<int>((d.*f.host).GetPort()));
        return;
    }
}

// Listen addresses are taken as dotted text only: a name would be looked
// up while the serial loop waits.  A host is a text of its record.
// Answers the set's code.
template <typename R>
int store_field(field<R> const& f, R& d, char const* word) {
    unsigned long const value = word_number(word);
    switch (f.kind) {
    case field_kind::flag:
        if (f.flag)
            d.*f.flag = value != 0;
        else
            d.*f.number = value != 0 ? 1 : 0;
        return answer_done;
    case field_kind::number:
        if (f.number)
            d.*f.number = static_cast<int>(value);
        else
            d.*f.unsigned_number = static_cast<unsigned>(value);
        return answer_done;
    case field_kind::listen_any:
    case field_kind::listen_zero: {
        int const port = (d.*f.address).get_host_port();
        d.*f.address = f.kind == field_kind::listen_any ? lum::serial::dotted_address(word, port)
                                                         : lum::serial::listen_address(word, port);
        return answer_done;
    }
    case field_kind::listen_port:
        (d.*f.address).set_port(word);
        return answer_done;
    case field_kind::host:
        if (!qv::zel::web::valid_record_value(word, qv::zel::web::record_key::inner))
            return answer_refused_text;
        (d.*f.host).SetHost(word);
        return answer_done;
    case field_kind::host_port:
        (d.*f.host).SetPort(static_cast<unsigned short>(value & 0xffff));
        return answer_done;
    }
    return answer_done;
}

// A family's whole get or set over its table: argv[0] the item, argv[1]
// the value of a set.  `unknown` answers an item not in the table.
template <typename R, std::size_t N>
bool get_from_table(request& r, int argc, char const** argv, R& d, field<R> const (&table)[N],
                    int unknown) {
    if (argc < 1) {
        r.set_result(answer_too_few);
        return true;
    }
    field<R> const* f = find_field(table, argv[0]);
    if (!f)
        r.set_result(unknown);
    else
        answer_field(r, *f, d);
    return true;
}

template <typename R, std::size_t N>
bool set_from_table(request& r, int argc, char const** argv, R& d, field<R> const (&table)[N],
                    int unknown) {
    if (argc < 1) {
        r.set_result(answer_too_few);
        return true;
    }
    field<R> const* f = find_field(table, argv[0]);
    if (!f) {
        r.set_result(unknown);
    } else if (argc < 2) {
        r.set_result(answer_too_few);
    } else {
        r.set_result(store_field(*f, d, argv[1]));
    }
    return true;
}

}  // namespace lum::web::serial
