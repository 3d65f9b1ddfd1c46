/*
 * Supplies the text for the help command of the serial servers. A table pairs command names with
 * detailed pages, and help_text searches it, falling back to a general list of commands built on
 * demand. Whether saving is offered is passed in by the caller and affects both the lookup and the
 * list, so the two stay in agreement. Nothing here is modified at run time.
 */
#include "lum/serserver/help.h"

namespace lum::serserver {

namespace {

// Both pointers refer to string literals, so a page owns nothing and stays valid for the whole
// run.
struct page {
    char const* command;
    char const* text;  // title, empty line, usage line, explanation
};

// The lookup loops over the whole array, so a new page needs no other change to be found, but its
// line in general has to be added by hand. Limits and defaults are repeated here as plain text:
// the 10 seconds under tba mirror least_retry_time, which config::parse applies, and the 19200
// under clear equals default_baud. Changing such a value means editing the page as well.
page const pages[] = {
    {"status",
     "Status help:\n\n"
     " status\n\n"
     " Shows every serial server:\n"
     "   Enabled      : whether the server shall run.\n"
     "   Serial Port Setup and Network Setup: the stored settings.\n"
     "   Server       : started or stopped.\n"
     "   Network      : not connected, trying... (first attempt of a client),\n"
     "                  waiting... (between attempts, or listening), connected.\n"
     "   Attempts     : failed connection attempts of a client since its start.\n"
     "   Restarts     : restarts of the server.\n"
     "   From, Port   : the peer connected to a listener.\n"
     "   Ser bytes rx : bytes received from the serial port in this session.\n"
     "   Net bytes rx : bytes received from the network in this session.\n\n"},
    {"enable",
     "Enable Setting help:\n\n"
     " enable <server name> <y/n>\n\n"
     " y enables the server and starts it; n disables and stops it.\n"
     " Remember to save the settings after a change.\n\n"},
    {"serial",
     "Edit Serial Settings help:\n\n"
     " serial <server name> <baud rate> [<bits> <stop> <parity> <flow>]\n\n"
     " <baud rate> : 50 to 460800, a standard rate (1800 is not one).\n"
     " <bits>      : 5 to 8 data bits.\n"
     " <stop>      : 1 or 2 stop bits.\n"
     " <parity>    : 'n' none, 'o' odd, 'e' even.\n"
     " <flow>      : 'n' none, 'h' RTS/CTS, 's' XON/XOFF, 'b' both.\n"
     " With the rate alone: 8 bits, 1 stop bit, no parity, no flow control.\n"
     " The server must be stopped. Remember to save the settings after a change.\n\n"},
    {"net",
     "Edit Network Settings help:\n\n"
     " net <server name> <type> <ip> <port>\n\n"
     " <type> : 'l' listen for a peer, 'c' client that connects to the peer.\n"
     " <ip>   : the peer's address in decimal dotted notation. A listener's\n"
     "          address 0.0.0.0 accepts any address; any other accepts only\n"
     "          that peer.\n"
     " <port> : 0 to 65535. A listener and a client must use the same port.\n"
     " The server must be stopped. Remember to save the settings after a change.\n\n"},
    {"clear",
     "Clear Settings help:\n\n"
     " clear <server name>\n\n"
     " Disables the server and resets it to 19200 baud, 8 bits, 1 stop bit,\n"
     " no parity, no flow control, client of 0.0.0.0 port 0.\n"
     " The server must be stopped. Remember to save the settings after a change.\n\n"},
    {"save",
     "Save Settings help:\n\n"
     " save\n\n"
     " Writes the serial server settings to persistent storage.\n\n"},
    {"restart",
     "Retart Server help:\n\n"
     " restart <server name>\n\n"
     " Stops the server and starts it again, also when it is not enabled.\n\n"},
    {"options",
     "Options help:\n\n"
     " options <server name> [<option> <value>]\n\n"
     " Without an option, shows the options. Options:\n"
     "   tba        : seconds between the connection attempts of a client\n"
     "                (10 or more once the settings are read again).\n"
     "   accept-new : 'y' or 'n'; when listening, a new connection takes\n"
     "                over from the current one.\n"
     "   vmin       : least bytes of one serial read, 1 to 255.\n"
     "   vtime      : gap after the last byte that ends a serial read, in\n"
     "                tenths of a second, 0 to 255 (0: one second).\n"
     " Remember to save the settings after a change.\n\n"},
};

// Assembled in pieces because the save line sits in the middle: it follows clear directly and
// comes before the blank line that sets restart apart.
std::string general(bool with_save) {
    std::string text =
        "Serial Server help:\n\n"
        " help       : Command help. Try 'help <command>' for detailed help.\n\n"
        " status     : Display status of serial servers.\n\n"
        " enable     : Enable or disable a serial server.\n"
        " serial     : Edit serial port settings of a serial server.\n"
        " net        : Edit network settings of a serial server.\n"
        " options    : Set the options of a serial server.\n"
        " clear      : Clear the settings of a serial server.\n";
    if (with_save)
        text += " save       : Save serial server settings to persistent storage.\n";
    // The leading newline ends the block above with an empty line, whether or not the save line
    // was added.
    text += "\n restart    : restart a serial server.\n"
            "\n Please remember to save any changes.\n\n";
    return text;
}

}  // namespace

// Names are compared by content, exactly and with case, so "status" finds its page while "Status",
// "help" or an empty string gets the general text.
std::string help_text(std::string const& command, bool with_save) {
    // For "save" without with_save no entry can match, so the loop runs out and general(false)
    // answers, which does not mention save either.
    for (page const& p : pages)
        if (command == p.command && (with_save || command != "save"))
            return p.text;
    return general(with_save);
}

}  // namespace lum::serserver
