/*
 * Composes the event line in one string and streams it out whole, if NET logging is on. Events 5,
 * which is 1 + 4, end the line with "S M ", trailing space included.
 */
#include "qv/zel/interface/write_log.h"

#include <string>

#include "qv/zel/log.h"

namespace qv::zel::interface {

void write_log(data& entry, unsigned long events) {
    if (!log::enabled(log::NET))
        return;
    std::string line = "NET: interface " + entry.display_name + ": events ";
    if (events & EVENT_STATE)
        line += "S ";
    if (events & EVENT_ADDRESS)
        line += "A ";
    if (events & EVENT_NETMASK)
        line += "M ";
    if (events & EVENT_GATEWAY)
        line += "G ";
    if (events & EVENT_EXTERNAL)
        line += "E";
    log::writer << line << std::endl;
}

}  // namespace qv::zel::interface
