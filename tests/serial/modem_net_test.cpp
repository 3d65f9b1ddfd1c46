// The modem function's network side on its own: the phone book (saving,
// rekeying, sharing, validation, lookup), and net_pipe's answers to the
// network stub and the emulator, with the test standing in for both.
#include <gtest/gtest.h>

#include "lum/serial/controller.h"
#include "lum/serial/modem/net_pipe.h"
#include "lum/serial/modem/phone_book.h"
#include "controller_fixture.h"

namespace {

using namespace serialtest;
using namespace lum::serial;
using namespace lum::serial::modem;

// ---------------------------------------------------------------- phone book

TEST(PhoneBook, ValidEntriesAreSavedFirstUnderTheKeysOfTheirPlaces) {
    record_store store;
    // Entry i of the book lives under the given prefix followed by -pb-i; three entries use the
    // numbers 0 to 2.
    phone_book book(store.agent(), "ss-modem-em-net-S0", 3);
    store.set("ss-modem-em-net-S0-pb-0", "d=100;c=127.0.0.5;p=4001;v=1");
    store.set("ss-modem-em-net-S0-pb-1", "d=101;c=127.0.0.6;p=4002;v=0");
    store.set("ss-modem-em-net-S0-pb-2", "d=102;c=127.0.0.7;p=4003;v=1;x=9");
    book.update();
    // The records are valid, invalid, valid, and the count stops at the second, so it is 1
    // although two entries are valid. finalise() moves the valid ones to the front, and then the
    // count is 2.
    EXPECT_EQ(book.valid_entries(), 1) << "up to the first invalid entry";
    book.finalise("ss-modem-em-net-S0");
    EXPECT_EQ(store.get("ss-modem-em-net-S0-pb-0"), "d=100;c=127.0.0.5;p=4001;v=1");
    // Entry 102 moves from place 2 to place 1 and is saved under the key of its new place. Its
    // unknown field x=9 is not written back.
    EXPECT_EQ(store.get("ss-modem-em-net-S0-pb-1"), "d=102;c=127.0.0.7;p=4003;v=1");
    EXPECT_EQ(store.get("ss-modem-em-net-S0-pb-2"), "d=101;c=127.0.0.6;p=4002;v=0");
    EXPECT_EQ(book.get_entry(1)->number, "102");
    // An index equal to the size is answered with a null pointer.
    EXPECT_EQ(book.get_entry(3), nullptr);
    EXPECT_EQ(book.valid_entries(), 2);
    book.finalise("ss-modem-em-net-S0");   // once more: nothing moves
    EXPECT_EQ(std::string(book.get_entry(2)->record.key()), "ss-modem-em-net-S0-pb-2");
    EXPECT_EQ(store.get("ss-modem-em-net-S0-pb-2"), "d=101;c=127.0.0.6;p=4002;v=0");
}

TEST(PhoneBook, LookupFindsOnlyValidEntriesByTheWholeNumber) {
    record_store store;
    phone_book book(store.agent(), "ss-modem-em-net-S0", 3);
    store.set("ss-modem-em-net-S0-pb-0", "d=200;c=10.0.0.1;p=1;v=0");   // deleted on the page
    store.set("ss-modem-em-net-S0-pb-1", "d=200;c=10.0.0.2;p=2;v=1");
    store.set("ss-modem-em-net-S0-pb-2", "d=300;c=10.0.0.3;p=3;v=0");
    book.update();
    lum::tcpip::FQDNAddress to;
    // Two entries carry the number 200. The first is invalid and has to be passed over, so the
    // second one's address comes back rather than a failure at the first match.
    ASSERT_TRUE(book.lookup("200", to));
    EXPECT_EQ(to.GetHostPort(), "10.0.0.2:2");
    EXPECT_FALSE(book.lookup("300", to)) << "a deleted entry is no longer dialled";
    EXPECT_FALSE(book.lookup("20", to));
    EXPECT_FALSE(book.lookup(nullptr, to));
}

TEST(PhoneBook, Validate) {
    struct {
        char const* number;
        char const* host;
        unsigned short port;
        bool valid;
    } const rows[] = {
        {"555", "127.0.0.5", 4001, true},
        {"", "127.0.0.5", 4001, false},
        {"555", "127.0.0.5", 0, false},
        {"555", "", 4001, false},
        {"555", "0.0.0.0", 4001, false},
    };
    record_store store;
    phone_book book(store.agent(), "ss-modem-em-net-S0", 1);
    for (auto const& r : rows) {
        // One entry is used for all rows, so validate() has to set the flag both ways: the valid
        // first row leaves it true, and the empty number after it must bring it back to false.
        phone_book_entry& e = *book.get_entry(0);
        e.number = r.number;
        e.destination = lum::tcpip::FQDNAddress(r.host, r.port);
        e.validate();
        EXPECT_EQ(e.valid, r.valid) << r.number << " " << r.host << ":" << r.port;
    }
}

// ---------------------------------------------------------------- net pipe

// The pipe with the test as its network stub and emulator: messages it
// sends, data each way; the emulator's answer to msg_incoming_call.
class pipe_rig {
public:
    // The connections are set before the first update(), and the record is in the store by then,
    // so update() reads it. With an empty argument no record is stored at all and the pipe shows
    // its defaults.
    explicit pipe_rig(std::string const& record = "", std::string const& port = "S0")
        : pool_("modem-net-test", test_buckets),
          services_{lum::async::system_clock(), names_},
          pipe(store.agent(), port, pool_, mutex_, 6001, services_) {
        pipe.set_connections(&net_link_, &serial_link_, &status_link_);
        if (!record.empty())
            store.set("ss-modem-em-net-" + port, record);
        pipe.update();
    }
    // Queries are answered in arg1 of the same message, so what the pipe left there is returned. A
    // message that sets nothing gives back the argument passed in, 0 by default.
    int tell(int code, int arg1 = 0, char const* text = nullptr) {
        message m(code);
        m.arg1 = arg1;
        m.text = text;
        pipe.status_message_in(m);
        return m.arg1;
    }
    void from_network(std::string const& bytes) {
        handle h(pool_);
        h.copy(bytes.data(), static_cast<int>(bytes.size()));
        pipe.net_data_in(h, nullptr);
    }
    // Reading the list empties it, so each check sees only the codes sent since the one before; a
    // bare call throws them away.
    std::vector<int> codes() {
        std::vector<int> c;
        c.swap(sent);
        return c;
    }

    record_store store;
    std::vector<int> sent;              // codes sent, in order
    std::vector<std::string> network;   // to the connection
    std::string terminal;               // towards the emulator
    // The emulator's part in accept(): 0 refuses the caller, 1 lets it ring.
    int incoming_answer = 1;

private:
    // Whoever receives a buffer gives it back to the pool, so the bytes are copied out before the
    // release.
    void to_network(handle& h, lum::tcpip::address*) {
        network.emplace_back(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
    }
    void to_serial(handle& h) {
        terminal.append(reinterpret_cast<char*>(h[0]), static_cast<std::size_t>(h.get_data_fill()));
        h.release();
    }
    // Each message is recorded, whatever the answer; only an incoming call gets one that a test
    // can choose.
    int status(message& m) {
        sent.push_back(m.code);
        return m.code == msg_incoming_call ? incoming_answer : 1;
    }
    lum::os::mutex mutex_;
    lum::buffers::pool pool_;
    name_resolver names_;
    port_services services_;
    lum::callbacks::member_translator<addressed_connection, pipe_rig,
                                      void (pipe_rig::*)(handle&, lum::tcpip::address*)>
        net_link_{*this, &pipe_rig::to_network};
    lum::callbacks::member_translator<data_connection, pipe_rig, void (pipe_rig::*)(handle&)> serial_link_{
        *this, &pipe_rig::to_serial};
    lum::callbacks::member_translator<status_connection, pipe_rig, int (pipe_rig::*)(message&)> status_link_{
        *this, &pipe_rig::status};

public:
    // Declared last on purpose: members are built in the order of declaration and destroyed in
    // reverse, so the pool, mutex, services and links exist before the pipe that uses them and
    // outlive it.
    net_pipe pipe;
};

TEST(NetPipe, AnswersAndTranslations) {
    pipe_rig rig("k=5;p=1;m=7000");
    EXPECT_EQ(rig.tell(msg_query_keepalive), 5);
    EXPECT_EQ(rig.tell(msg_query_nodelay), 1);
    EXPECT_EQ(rig.tell(msg_query_transport), 1);
    EXPECT_EQ(rig.tell(msg_query_listen_port), 6);
    EXPECT_EQ(rig.tell(msg_query_tick_period), 0) << "no ticks";
    // A result of -1 stands for a message that the pipe keeps to itself and does not pass on.
    struct {
        int in;
        int out;
    } const rows[] = {
        {msg_connect_failed, msg_call_failed},
        {msg_disconnected, msg_net_down},
        {msg_serial_backoff, msg_backoff},
        {msg_hang_up, msg_close_request},
        {msg_connection_opened, -1},
        {msg_connection_accepted, -1},
    };
    for (auto const& r : rows) {
        rig.tell(r.in);
        EXPECT_EQ(rig.codes(), r.out < 0 ? std::vector<int>{} : std::vector<int>{r.out}) << r.in;
    }
    pipe_rig closed("n=0");
    EXPECT_EQ(closed.tell(msg_query_listen_port), 0);
    lum::tcpip::address local;
    lum::serial::controller c(closed.store.agent());
    EXPECT_FALSE(closed.pipe.listen(c, local)) << "no listener";
    EXPECT_TRUE(rig.pipe.listen(c, local));
    EXPECT_EQ(local.get_host_port(), 7000);
    // Starts at 1 so that the 0 checked below can only have been written by connect(); 0 asks for
    // no further attempt.
    unsigned long retry = 1;
    EXPECT_FALSE(rig.pipe.connect(c, local, local, retry)) << "nothing dialled";
    EXPECT_EQ(retry, 0u);
}

TEST(NetPipe, RecordReadOntoDefaultsAndWrittenWhole) {
    // Fields that belong together are read into one address, l with m and c with f. The unknown
    // z=1 is missing from the text that finalise() writes, and a=42 becomes the character '*'.
    pipe_rig rig("d=2;l=127.0.0.3;m=7000;q=1;n=0;c=host.example;f=23;s=1;k=3;p=1;a=42;z=1");
    net_data& s = rig.pipe.settings();
    EXPECT_EQ(s.dial_mode, dial_phone_book);
    EXPECT_EQ(s.listen.get_addr_port_str(), "127.0.0.3:7000");
    EXPECT_TRUE(s.use_loopback);
    EXPECT_FALSE(s.can_listen);
    EXPECT_EQ(s.connect.GetHostPort(), "host.example:23");
    EXPECT_TRUE(s.signal_on_answer);
    EXPECT_EQ(s.alternate_separator, '*');
    rig.pipe.finalise();
    EXPECT_EQ(rig.store.get("ss-modem-em-net-S0"),
              "d=2;l=127.0.0.3;m=7000;q=1;n=0;c=host.example;f=23;s=1;k=3;p=1;a=42");
    rig.store.set("ss-modem-em-net-S0", "");
    // An empty record brings every field back to its default instead of leaving the last values in
    // place: host.example is gone. Both ports become 6001, the number the rig gave the
    // constructor.
    rig.pipe.update();
    rig.pipe.finalise();
    EXPECT_EQ(rig.store.get("ss-modem-em-net-S0"), "d=0;l=0.0.0.0;m=6001;q=0;n=1;c=;f=6001;s=0;k=0;p=0;a=0");
}

TEST(NetPipe, SignalOnAnswerOnTheDiallingSide) {
    // Without the signal msg_connected is enough for msg_net_up. With s=1 the pipe holds it back
    // until the byte 0x01 comes from the network, and it takes that byte out of the data. Without
    // s=1 the same byte is ordinary data and goes on to the terminal.
    for (bool signal : {false, true}) {
        pipe_rig rig(signal ? "d=1;s=1" : "d=1");
        rig.tell(msg_dial, 0, "127.0.0.5:4001");
        EXPECT_EQ(rig.codes(), std::vector<int>{msg_connect_request});
        rig.tell(msg_connection_opened);
        rig.tell(msg_connected);
        EXPECT_EQ(rig.codes(), signal ? std::vector<int>{} : std::vector<int>{msg_net_up});
        rig.from_network("\x01");
        rig.from_network("hello");
        EXPECT_EQ(rig.codes(), signal ? std::vector<int>{msg_net_up} : std::vector<int>{});
        // The escape ends at the h, which is no hex digit, so the literal is the byte 1 and then
        // the word. A text beginning with a to f would be read into the escape.
        EXPECT_EQ(rig.terminal, signal ? "hello" : "\x01hello") << "the signal never reaches the terminal";
    }
}

TEST(NetPipe, SignalOnAnswerOnTheAnsweringSide) {
    for (bool signal : {false, true}) {
        pipe_rig rig(signal ? "s=1" : "");
        lum::tcpip::address peer;
        EXPECT_TRUE(rig.pipe.accept(peer));
        // the stub's sequence for an incoming connection
        rig.tell(msg_connection_opened);
        rig.tell(msg_connected);
        rig.tell(msg_connection_accepted);
        // Discards the codes of the connection phase, the incoming call among them, so the next
        // check shows what msg_answer alone brings about. msg_net_up waits for that answer, not
        // for msg_connected.
        rig.codes();
        rig.tell(msg_answer);
        EXPECT_EQ(rig.codes(), std::vector<int>{msg_net_up});
        EXPECT_EQ(rig.network, signal ? std::vector<std::string>{"\x01"} : std::vector<std::string>{});
        rig.from_network("data");
        EXPECT_EQ(rig.terminal, "data") << "an answering side takes no signal off";
    }
    pipe_rig busy;
    busy.incoming_answer = 0;
    lum::tcpip::address peer;
    EXPECT_FALSE(busy.pipe.accept(peer));
}

TEST(NetPipe, DialStringsWithoutADestinationFailAtOnce) {
    // Each row fails for its own reason: the unspecified address, digits too few for the all-digit
    // form, a group above 255, fixed dialling without a host in the record, a phone book that was
    // never made, and a dial mode that does not exist. msg_call_failed is the only code, so no
    // connect request went out.
    struct {
        char const* record;
        char const* dial;
    } const rows[] = {
        {"d=1", "0.0.0.0:4001"}, {"d=1", "12345"},    {"d=1", "12700030000504001"},
        {"d=0", "1"},            {"d=2", "555"},      {"d=7", "127.0.0.5:4001"},
    };
    for (auto const& r : rows) {
        pipe_rig rig(r.record);
        rig.tell(msg_dial, 0, r.dial);
        EXPECT_EQ(rig.codes(), std::vector<int>{msg_call_failed}) << r.record << " " << r.dial;
    }
    pipe_rig rig("d=1");
    // The digits split into 012 000 000 003 00023 behind a space that is skipped. The groups are
    // decimal despite the leading zero: 012 gives 12, where reading it as octal would give 10.
    EXPECT_TRUE(rig.pipe.setup_address(" 01200000000300023"));
    EXPECT_EQ(rig.pipe.remote_host().GetHostPort(), "12.0.0.3:23") << "leading zeros allowed";
}

TEST(NetPipe, PipesShareTheFirstPortsBook) {
    record_store store;
    lum::os::mutex mutex;
    lum::buffers::pool pool("share", test_buckets);
    name_resolver names;
    port_services services{lum::async::system_clock(), names};
    net_pipe first(store.agent(), "S0", pool, mutex, 6001, services);
    net_pipe second(store.agent(), "S1", pool, mutex, 6002, services);
    first.initialise_phone_book(15);
    // The second pipe only borrows the book. It is declared after the owner and so destroyed
    // before it, which keeps the borrowed pointer good to the end.
    second.set_phone_book(first.get_phone_book());
    ASSERT_NE(first.get_phone_book(), nullptr);
    EXPECT_EQ(second.get_phone_book(), first.get_phone_book());
    EXPECT_EQ(first.get_phone_book()->size(), 15);
    // Fifteen entries end at number 14, and the records are there as soon as the book has been
    // made.
    EXPECT_NE(store.agent().get("ss-modem-em-net-S0-pb-14"), nullptr);
    EXPECT_EQ(store.agent().get("ss-modem-em-net-S1-pb-0"), nullptr) << "only the first port's records";
    first.set_phone_book(nullptr);
    EXPECT_NE(first.get_phone_book(), nullptr) << "a pipe with its own book keeps it";
}

TEST(NetPipe, AnExternalHandlerServesItsNumber) {
    pipe_rig rig("d=1");
    recording_network_handler ppp;
    rig.pipe.register_external_handler(ppp, "*99#");
    rig.tell(msg_dial, 0, " *99#");
    EXPECT_EQ(rig.codes(), std::vector<int>{msg_net_up});
    EXPECT_EQ(ppp.starts, 1);
    lum::tcpip::address peer;
    EXPECT_FALSE(rig.pipe.accept(peer)) << "no incoming calls meanwhile";
    // The answer is 1 whether or not the message is passed on, so only the recorded codes tell
    // them apart: the link state goes through and the connect request does not.
    EXPECT_EQ(ppp.send(msg_link_state, 1), 1);
    EXPECT_EQ(ppp.send(msg_connect_request), 1);
    EXPECT_EQ(rig.codes(), std::vector<int>{msg_link_state}) << "only 114 and 107 pass";
    // The handler's own close request reaches the emulator as msg_net_down and also stops the
    // handler, after which the pipe is free for the next dial.
    EXPECT_EQ(ppp.send(msg_close_request), 1);
    EXPECT_EQ(rig.codes(), (std::vector<int>{msg_link_state, msg_net_down}));
    EXPECT_EQ(ppp.stops, 1);
    EXPECT_EQ(ppp.send(msg_connect_request), 1) << "its own connections are back: none";
    EXPECT_TRUE(rig.codes().empty());
    // hanging up while it serves stops it
    rig.tell(msg_dial, 0, "*99#");
    // A hang-up that comes from the emulator's side sends no msg_net_down back; besides the
    // msg_net_up of the dial only a link state is recorded.
    rig.tell(msg_hang_up);
    EXPECT_EQ(ppp.stops, 2);
    EXPECT_EQ(rig.codes(), (std::vector<int>{msg_net_up, msg_link_state}));
}

}  // namespace
