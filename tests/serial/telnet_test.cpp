// The telnet server with RFC 2217 port control on its own, its
// connections captured and a port model answering: the byte table both
// ways, the option and subnegotiation answers, the modem state, the
// record and the status messages.
#include <gtest/gtest.h>

#include "field_rig.h"
#include "lum/serial/telnet/server.h"
#include "support/device.h"

namespace {

using namespace serialtest;
using namespace lum::serial;

// Drives one telnet server through its two data entries and its status messages, and reads what it
// emits from the wires object, which collects the bytes for the network, the bytes for the line
// and the messages to the port. Connecting makes the server send its option requests, so a test
// that looks at later answers clears the wires first. The port model holds the line parameters and
// the signal bits; the server's answers are checked against them. An empty network read serves as
// the periodic tick, at which changed modem lines are reported.
constexpr int default_port = 7001;
// Four pairs of three-byte commands, 24 bytes in all: DO and WILL for suppress go ahead (03), WILL
// and DONT for echo (01), DO and WILL for binary (00), WILL and DO for port control (2C). The
// order counts, as the bytes are compared whole.
std::string const negotiation =
    hex("FF FD 03 FF FB 03 FF FB 01 FF FE 01 FF FD 00 FF FB 00 FF FB 2C FF FD 2C");

// The members are built in the order they are declared and destroyed in reverse. The server takes
// the store's agent, the pool and the mutex, so these stand above it, and the wires come last.
class telnet_rig {
public:
    telnet_rig() {
        // The record is read before any traffic; with an empty store this leaves the defaults,
        // among them the port given to the constructor.
        server.update();
        out.attach(server);
    }
    void connect() {
        message m(msg_connected);
        m.address = lum::tcpip::address("127.0.0.1:4000");
        server.status_message_in(m);
    }
    void client(std::string const& bytes) {
        handle h = out.buffer(bytes);
        server.net_data_in(h, nullptr);
    }
    // A read of no bytes carries nothing to parse, so what comes out is the look at the modem
    // lines alone.
    void tick() {
        handle h = out.buffer("");
        server.net_data_in(h, nullptr);
    }
    void from_line(std::string const& bytes) {
        handle h = out.buffer(bytes);
        server.serial_data_in(h);
    }
    // The server answers inside the message it was given. This hands back arg1 and drops the rest,
    // so a test that needs arg2 builds its own message.
    int ask(int code) {
        message m(code);
        server.status_message_in(m);
        return m.arg1;
    }

    record_store store;
    lum::buffers::pool pool{"telnet", test_buckets};
    lum::os::mutex mutex;
    telnet::server server{store.agent(), "S0", pool, mutex, default_port};
    wires out{pool};
};

TEST(TelnetServer, ConnectingNegotiatesAndOpensThePort) {
    telnet_rig r;
    r.connect();
    EXPECT_EQ(to_hex(r.out.net()), to_hex(negotiation));
    // The whole list is compared, so connecting must send the port this one message and no other.
    EXPECT_EQ(r.out.port.codes(), std::vector<int>{msg_net_up});
    EXPECT_TRUE(r.server.settings().connected);
    EXPECT_EQ(r.server.settings().peer.get_addr_port_str(), "127.0.0.1:4000");
    message gone(msg_disconnected);
    r.server.status_message_in(gone);
    EXPECT_EQ(r.out.port.codes().back(), msg_net_down);
    EXPECT_FALSE(r.server.settings().connected);
}

// One exchange from the client: the reads, then what reaches the client
// and the line, and the port's parameters and lines afterwards.
struct exchange {
    char const* name;
    std::vector<std::string> reads;   // hex, one entry per read
    std::string to_client;            // hex
    std::string to_line = "";         // hex
    // Keyed by the port's parameter number. As the rows use them, 0 is the rate, 1 the data bits,
    // 2 the parity, 3 the stop bits and 4 the flow control.
    std::map<int, int> parameters = {};   // those that must hold afterwards
    // Compared in every row, so a row that leaves it out demands that all signals are low at the
    // end.
    unsigned long signals = 0;
};

// Must stand above the table that uses it, since globals in one source file are initialised from
// top to bottom.
std::string const signature_hex = [] {
    std::string h;
    for (char c : std::string(telnet::server::signature))
        h += to_hex(std::string(1, c)) + " ";
    return h;
}();

// An answer carries the request's code plus 0x64, so 01 is answered by 65. Rates are four bytes,
// high byte first: 00 00 25 80 is 9600, 00 00 4B 00 is the model's initial 19200, and 00 00 04 B1
// is 1201, which the model refuses. Parity on the wire is one above the port's value: 3 is stored
// as 2, and none is 1 on the wire and 0 in the port. Flow control differs too: wire 1, 2 and 3
// become 0, 2 and 1.
std::vector<exchange> const exchanges = {
    {"data passes", {"41 42 43"}, "", "41 42 43"},
    {"an escaped IAC is one data byte", {"FF FF 42"}, "", "FF 42"},
    {"IAC NOP between data", {"41 FF F1 42"}, "", "41 42"},
    {"a signature request", {"FF FA 2C 00 FF F0"}, "FF FA 2C 64 " + signature_hex + "FF F0", ""},
    {"a client's signature", {"FF FA 2C 00 61 62 63 FF F0"}, "", ""},
    {"SET-BAUDRATE 9600", {"FF FA 2C 01 00 00 25 80 FF F0"}, "FF FA 2C 65 00 00 25 80 FF F0", "",
     {{0, 9600}}},
    {"SET-BAUDRATE 0 only reports", {"FF FA 2C 01 00 00 00 00 FF F0"},
     "FF FA 2C 65 00 00 4B 00 FF F0", "", {{0, 19200}}},
    {"a rate the line refuses is answered with the one in force",
     {"FF FA 2C 01 00 00 04 B1 FF F0"}, "FF FA 2C 65 00 00 4B 00 FF F0", "", {{0, 19200}}},
    {"SET-DATASIZE 7", {"FF FA 2C 02 07 FF F0"}, "FF FA 2C 66 07 FF F0", "", {{1, 7}}},
    {"SET-PARITY 3 is even", {"FF FA 2C 03 03 FF F0"}, "FF FA 2C 67 03 FF F0", "", {{2, 2}}},
    {"SET-PARITY 4 is not applied", {"FF FA 2C 03 04 FF F0"}, "FF FA 2C 67 01 FF F0", "",
     {{2, 0}}},
    {"SET-STOPSIZE 2", {"FF FA 2C 04 02 FF F0"}, "FF FA 2C 68 02 FF F0", "", {{3, 2}}},
    {"SET-CONTROL 0 asks the flow control", {"FF FA 2C 05 00 FF F0"}, "FF FA 2C 69 01 FF F0", ""},
    {"SET-CONTROL 3 is hardware", {"FF FA 2C 05 03 FF F0"}, "FF FA 2C 69 03 FF F0", "", {{4, 1}}},
    {"SET-CONTROL 2 is XON/XOFF", {"FF FA 2C 05 02 FF F0"}, "FF FA 2C 69 02 FF F0", "", {{4, 2}}},
    {"SET-CONTROL 1 is none", {"FF FA 2C 05 03 FF F0 FF FA 2C 05 01 FF F0"},
     "FF FA 2C 69 03 FF F0 FF FA 2C 69 01 FF F0", "", {{4, 0}}},
    {"SET-CONTROL 8 raises DTR", {"FF FA 2C 05 08 FF F0"}, "FF FA 2C 69 08 FF F0", "", {},
     sig_dtr},
    {"SET-CONTROL 9 drops DTR", {"FF FA 2C 05 08 FF F0 FF FA 2C 05 09 FF F0"},
     "FF FA 2C 69 08 FF F0 FF FA 2C 69 09 FF F0", ""},
    {"SET-CONTROL 7 asks DTR", {"FF FA 2C 05 07 FF F0"}, "FF FA 2C 69 09 FF F0", ""},
    {"SET-CONTROL 11 raises RTS", {"FF FA 2C 05 0B FF F0"}, "FF FA 2C 69 0B FF F0", "", {},
     sig_rts},
    {"SET-CONTROL 12 drops RTS, 10 asks", {"FF FA 2C 05 0B FF F0 FF FA 2C 05 0C FF F0 FF FA 2C 05 0A FF F0"},
     "FF FA 2C 69 0B FF F0 FF FA 2C 69 0C FF F0 FF FA 2C 69 0C FF F0", ""},
    {"SET-CONTROL 5 (BREAK) echoes and does nothing", {"FF FA 2C 05 05 FF F0"},
     "FF FA 2C 69 05 FF F0", ""},
    {"SET-CONTROL 13 echoes", {"FF FA 2C 05 0D FF F0"}, "FF FA 2C 69 0D FF F0", ""},
    {"SET-LINESTATE-MASK is echoed", {"FF FA 2C 0A 30 FF F0"}, "FF FA 2C 6E 30 FF F0", ""},
    {"SET-MODEMSTATE-MASK 255 arrives doubled and goes doubled",
     {"FF FA 2C 0B FF FF FF F0"}, "FF FA 2C 6F FF FF FF F0", ""},
    {"PURGE-DATA is acknowledged", {"FF FA 2C 0C 03 FF F0"}, "FF FA 2C 70 03 FF F0", ""},
    {"another option's subnegotiation", {"FF FA 18 01 FF F0"}, "", ""},
    {"WILL LINEMODE is refused", {"FF FB 22"}, "FF FE 22", ""},
    {"DO ECHO gets no answer", {"FF FD 01"}, "", ""},
    {"WONT COM-PORT-OPTION silences port control", {"FF FC 2C FF FA 2C 01 00 00 25 80 FF F0"},
     "", "", {{0, 19200}}},
    {"a command split across reads", {"41 FF", "FA 2C", "01 00 00", "25 80 FF", "F0 42"},
     "FF FA 2C 65 00 00 25 80 FF F0", "41 42", {{0, 9600}}},
    {"an escape split across reads", {"41 FF", "FF 42"}, "", "41 FF 42"},
    // too short for their codes: asked only, no stale byte applied
    {"a short SET-BAUDRATE reports", {"FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 01 FF F0"},
     "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 65 00 00 25 80 FF F0", "", {{0, 9600}}},
    {"a SET-BAUDRATE of two bytes reports", {"FF FA 2C 01 25 80 FF F0"},
     "FF FA 2C 65 00 00 4B 00 FF F0", "", {{0, 19200}}},
    {"a short SET-DATASIZE reports", {"FF FA 2C 02 FF F0"}, "FF FA 2C 66 08 FF F0", "", {{1, 8}}},
    {"a short SET-PARITY reports", {"FF FA 2C 03 FF F0"}, "FF FA 2C 67 01 FF F0", ""},
    {"a short SET-STOPSIZE reports", {"FF FA 2C 04 FF F0"}, "FF FA 2C 68 01 FF F0", ""},
    {"a short SET-CONTROL asks the flow control", {"FF FA 2C 05 FF F0"}, "FF FA 2C 69 01 FF F0", ""},
    {"a short SET-MODEMSTATE-MASK reports the mask", {"FF FA 2C 0B FF F0"},
     "FF FA 2C 6F FF FF FF F0", ""},
    {"a subnegotiation without a code", {"FF FA 2C FF F0 41"}, "", "41"},
};

TEST(TelnetServer, ClientExchanges) {
    for (exchange const& e : exchanges) {
        SCOPED_TRACE(e.name);
        // A new server and port for each row, so no rate, signal or half-read command carries over
        // to the next.
        telnet_rig r;
        r.connect();
        // Drops the opening negotiation, which would otherwise stand before each expected answer.
        r.out.clear();
        for (std::string const& read : e.reads)
            r.client(hex(read));
        // Both sides pass through the same formatter, so the spacing used in the table does not
        // matter.
        EXPECT_EQ(to_hex(r.out.net()), to_hex(hex(e.to_client)));
        EXPECT_EQ(to_hex(r.out.serial()), to_hex(hex(e.to_line)));
        for (auto const& [id, value] : e.parameters)
            EXPECT_EQ(r.out.port.parameters[id], value) << "parameter " << id;
        EXPECT_EQ(r.out.port.signals, e.signals);
    }
}

TEST(TelnetServer, LongSubnegotiationIsDroppedAt128Bytes) {
    telnet_rig r;
    r.connect();
    r.out.clear();
    // 130 bytes: IAC SB 2C 01, 124 zeros, IAC SE
    r.client(hex("FF FA 2C 01") + std::string(124, '\0') + hex("FF F0") + "C");
    // The missing answer is what shows the drop. The payload is all zeros, and a rate of 0 changes
    // nothing even when it is obeyed, so the rate below could not tell the difference.
    EXPECT_EQ(r.out.net(), "");
    // The byte after IAC SE is data again: the server follows an overlong command to its end and
    // does not spill its contents onto the line.
    EXPECT_EQ(r.out.serial(), "C");
    EXPECT_EQ(r.out.port.parameters[0], 19200);
}

TEST(TelnetServer, PurgeNamesTheBuffers) {
    for (int which : {1, 2, 3}) {
        telnet_rig r;
        r.connect();
        r.out.clear();
        r.client(hex("FF FA 2C 0C") + std::string(1, static_cast<char>(which)) + hex("FF F0"));
        // The client's number reaches the port unchanged, in a single purge message.
        EXPECT_EQ(r.out.port.args(msg_purge), std::vector<int>{which});
    }
}

TEST(TelnetServer, DataBeforeACommandReachesTheLineFirst) {
    telnet_rig r;
    r.connect();
    r.out.clear();
    r.client(hex("41 42 FF FA 2C 01 00 00 25 80 FF F0 43"));
    // Two buffers show that the data is cut at the command: 41 42 leaves as one and 43 as another.
    // A single ABC would mean that the first bytes had waited until the rate was changed.
    ASSERT_EQ(r.out.to_serial.size(), 2u);
    EXPECT_EQ(r.out.to_serial[0], "AB");
    EXPECT_EQ(r.out.to_serial[1], "C");
    EXPECT_EQ(r.out.port.parameters[0], 9600);
}

TEST(TelnetServer, SerialDataIsEscaped) {
    struct row {
        std::string line, client;
    } const rows[] = {
        {"41 42", "41 42"},
        {"FF 41 FF", "FF FF 41 FF FF"},
        {"FF", "FF FF"},
    };
    for (row const& w : rows) {
        telnet_rig r;
        // No client is connected here; the escaping does not depend on it.
        r.from_line(hex(w.line));
        EXPECT_EQ(to_hex(r.out.net()), to_hex(hex(w.client)));
    }
    // a read of 512 bytes of 0xFF takes more than one buffer, in order
    telnet_rig r;
    r.from_line(std::string(512, '\xFF'));
    EXPECT_EQ(r.out.net(), std::string(1024, '\xFF'));
    // Doubling turns 512 bytes into 1024, so the output has to move on to a further buffer without
    // losing or reordering bytes.
    EXPECT_GT(r.out.to_net.size(), 1u);
}

TEST(TelnetServer, ModemStateFollowsTheLines) {
    telnet_rig r;
    r.connect();
    r.out.clear();
    // Empties just the network side, sets the lines and ticks once. It also discards the answers
    // to the mask commands sent between the calls.
    auto state_on_tick = [&](unsigned long lines) {
        r.out.to_net.clear();
        r.out.port.signals = lines;
        r.tick();
        return to_hex(r.out.net());
    };
    EXPECT_EQ(state_on_tick(0), "");   // nothing changed
    // The high half of the state byte holds the levels (CTS 10, DSR 20, RI 40, DCD 80) and the low
    // half what changed since the last look. CTS rising gives 10 + 01 = 11.
    EXPECT_EQ(state_on_tick(sig_cts), "FF FA 2C 6B 11 FF F0");
    // The line stays up but its change bit falls away, which alters the byte once more; after that
    // the ticks are silent.
    EXPECT_EQ(state_on_tick(sig_cts), "FF FA 2C 6B 10 FF F0");
    EXPECT_EQ(state_on_tick(sig_cts), "");
    // Levels 10 + 20 + 80 = B0, changes 02 for DSR and 08 for DCD, together BA.
    EXPECT_EQ(state_on_tick(sig_cts | sig_dsr | sig_dcd_in), "FF FA 2C 6B BA FF F0");
    // RI rising adds its level 40 but no change bit. The next step, where it falls, sets 04: B0 +
    // 04 = B4.
    EXPECT_EQ(state_on_tick(sig_cts | sig_dsr | sig_dcd_in | sig_ri_in), "FF FA 2C 6B F0 FF F0");
    EXPECT_EQ(state_on_tick(sig_cts | sig_dsr | sig_dcd_in), "FF FA 2C 6B B4 FF F0");
    // every line drops: the deltas alone
    EXPECT_EQ(state_on_tick(0), "FF FA 2C 6B 0B FF F0");
    // The change bits are gone and the byte is 00, which a tick does not send; a poll does.
    EXPECT_EQ(state_on_tick(0), "");

    // the client's mask: CTS only
    r.client(hex("FF FA 2C 0B 10 FF F0"));
    // DSR rising makes 22, and 22 masked with 10 leaves nothing to send.
    EXPECT_EQ(state_on_tick(sig_dsr), "");
    // The mask also takes away the change bit: 31 masked with 10 is 10.
    EXPECT_EQ(state_on_tick(sig_dsr | sig_cts), "FF FA 2C 6B 10 FF F0");
    // mask 0: nothing at all
    r.client(hex("FF FA 2C 0B 00 FF F0"));
    EXPECT_EQ(state_on_tick(0), "");
    EXPECT_EQ(state_on_tick(sig_cts), "");
}

TEST(TelnetServer, APollIsAnsweredAlsoWithEveryLineLow) {
    telnet_rig r;
    r.connect();
    r.out.clear();
    r.client(hex("FF FA 2C 07 FF F0"));
    EXPECT_EQ(to_hex(r.out.net()), "FF FA 2C 6B 00 FF F0");
    r.out.to_net.clear();
    r.out.port.signals = sig_dsr;
    r.client(hex("FF FA 2C 07 FF F0"));   // the tick sends the change, the poll again
    // Any read looks at the lines first, so the change goes out as 22. The poll then finds no
    // further change and answers 20.
    EXPECT_EQ(to_hex(r.out.net()), "FF FA 2C 6B 22 FF F0 FF FA 2C 6B 20 FF F0");
}

TEST(TelnetServer, RefusedPortControlSendsNoModemStateUntilTheNextClient) {
    telnet_rig r;
    r.connect();
    // WONT for option 2C turns port control off for this connection, for ticks as well as for
    // polls.
    r.client(hex("FF FC 2C"));
    r.out.clear();
    r.out.port.signals = sig_cts;
    r.tick();
    r.client(hex("FF FA 2C 07 FF F0"));
    EXPECT_EQ(r.out.net(), "");
    r.connect();
    // Removes the new negotiation but leaves the port's signals, as CTS must still be up at the
    // tick. It then counts as a change, although it rose before this client came.
    r.out.to_net.clear();
    r.tick();
    EXPECT_EQ(to_hex(r.out.net()), "FF FA 2C 6B 11 FF F0");
}

TEST(TelnetServer, APartCommandIsForgottenAtTheNextConnection) {
    telnet_rig r;
    r.connect();
    r.client(hex("41 FF FA 2C 01 00"));
    // Without a reset here the 42 below would be swallowed as the next byte of the unfinished rate
    // command.
    r.connect();
    r.out.clear();
    r.client(hex("42"));
    EXPECT_EQ(r.out.serial(), "B");
}

TEST(TelnetServer, TheStubsQuestions) {
    telnet_rig r;
    EXPECT_EQ(r.ask(msg_query_tick_period), 1000000);
    EXPECT_EQ(r.ask(msg_query_transport), 1);
    EXPECT_EQ(r.ask(msg_query_listen_port), 6);
    // The port number comes back in arg2, which ask() does not return.
    message port(msg_query_listen_port);
    r.server.status_message_in(port);
    EXPECT_EQ(port.arg2, default_port);
    // Asked for its effect; the returned value is of no interest.
    r.ask(msg_serial_backoff);
    EXPECT_EQ(r.out.port.codes().back(), msg_backoff);
    r.connect();
    r.ask(msg_hang_up);
    EXPECT_EQ(r.out.port.codes().back(), msg_close_request);
    // The hang-up marks the client as gone at once, without waiting for a disconnect message.
    EXPECT_FALSE(r.server.settings().connected);
}

TEST(TelnetServer, TheRecordAndTheSecondClient) {
    telnet_rig r;
    lum::tcpip::address any;
    EXPECT_TRUE(r.server.accept(any));
    // From here accept() has a client to displace, so its answer depends on the record's n.
    r.connect();
    EXPECT_TRUE(r.server.accept(any));   // accept new by default
    r.store.set("serser-telnet-serv-S0", "l=127.0.0.1;m=7100;n=0;t=5;p=1;x=3");
    r.server.update();
    EXPECT_FALSE(r.server.accept(any));
    EXPECT_EQ(r.ask(msg_query_keepalive), 5);
    EXPECT_EQ(r.ask(msg_query_nodelay), 1);
    message port(msg_query_listen_port);
    r.server.status_message_in(port);
    EXPECT_EQ(port.arg2, 7100);
    EXPECT_EQ(r.server.settings().listen.get_addr_port_str(), "127.0.0.1:7100");
    r.server.finalise();
    // The unknown x=3 is read past and is not written back.
    EXPECT_EQ(r.store.get("serser-telnet-serv-S0"), "l=127.0.0.1;m=7100;n=0;t=5;p=1");
    // a name is never looked up here: any address
    r.store.set("serser-telnet-serv-S0", "l=example.org");
    r.server.update();
    r.server.finalise();
    // Settings absent from the record return to their defaults; the 7100, n=0, t=5 and p=1 read
    // before do not linger.
    EXPECT_EQ(r.store.get("serser-telnet-serv-S0"), "l=0.0.0.0;m=7001;n=1;t=0;p=0");
}

TEST(TelnetServer, TrimFront) {
    telnet_rig r;
    handle h = r.out.buffer("abc");
    // Returns the length that is left, and the handle then starts at the second byte. An empty
    // buffer gives 0 and is no error.
    EXPECT_EQ(telnet::trim_front(h), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h[0]), 2), "bc");
    handle none = r.out.buffer("");
    EXPECT_EQ(telnet::trim_front(none), 0);
}

TEST(TelnetServer, TsharkDecodesASessionCleanly) {
    telnet_rig r;
    // Raised before the client connects, so that the capture also holds modem state messages.
    r.out.port.signals = sig_cts;
    r.connect();
    std::vector<std::string> parts = {pcap_part('s', r.out.net())};
    char const* const commands[] = {
        "FF FA 2C 00 FF F0",       "FF FA 2C 01 00 00 25 80 FF F0", "FF FA 2C 02 07 FF F0",
        "FF FA 2C 03 03 FF F0",    "FF FA 2C 04 02 FF F0",          "FF FA 2C 05 08 FF F0",
        "FF FA 2C 0B FF FF FF F0", "FF FA 2C 07 FF F0",             "FF FA 2C 0C 03 FF F0",
    };
    for (char const* c : commands) {
        // Leaves each server part with the answer to its own command, so the capture alternates
        // between client and server.
        r.out.to_net.clear();
        r.client(hex(c));
        parts.push_back(pcap_part('c', hex(c)));
        parts.push_back(pcap_part('s', r.out.net()));
    }
    std::string args = "pcap /tmp/telnet-session.pcap 23 tcp";
    for (auto const& p : parts)
        args += " " + p;
    // Port 23 makes tshark decode the stream as telnet.
    field_peer(args);
    auto const lines = tshark_lines("/tmp/telnet-session.pcap",
                                    "-e telnet.comport_subopt.baud_rate -e telnet.comport_subopt.data_size "
                                    "-e _ws.malformed -e _ws.expert.severity -e telnet.suboption_length.invalid",
                                    "tcp.port==23,telnet");
    std::string all;
    for (auto const& l : lines)
        all += l + "\n";
    EXPECT_NE(all.find("9600"), std::string::npos) << all;
    EXPECT_EQ(all.find("Malformed"), std::string::npos) << all;
    // no expert notes of error level (8388608) and no bogus lengths
    EXPECT_EQ(all.find("8388608"), std::string::npos) << all;
    int answered = 0;
    for (auto const& l : lines)
        answered += l.find("9600") != std::string::npos;
    // More than two would mean that the rate was repeated, fewer that one direction was not
    // decoded.
    EXPECT_EQ(answered, 2) << all;   // the request and its answer
}

}  // namespace
