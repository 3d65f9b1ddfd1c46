// The name resolver of the serial functions: dotted addresses at once,
// names through the system's resolver on a thread of its own (/etc/hosts
// and a name server of the test's on 127.0.0.1 inside the device), the
// cache and its refresh by the injected clock, and a resolver that never
// waits for a lookup in progress.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <fstream>
#include <future>

#include "controller_fixture.h"
#include "lum/serial/name_resolver.h"

namespace {

using namespace serialtest;
using lum::serial::name_resolver;
using lum::tcpip::FQDNAddress;

std::string resolved(name_resolver& r, FQDNAddress const& host) {
    lum::tcpip::address out;
    bool const ok = r.resolve(host, out);
    return ok ? out.get_addr_port_str() : (out.is_valid() ? "zero" : "-");
}

TEST(ResolverTest, DottedAddressesNeedNoLookup) {
    manual_clock clock;
    name_resolver r(clock);
    struct row {
        char const* host;
        unsigned short port;
        char const* found;
    } const rows[] = {
        {"10.1.2.3", 77, "10.1.2.3:77"},
        {"10.1.2.3:88", 0, "10.1.2.3:88"},
        {"10.1.2.3:88", 99, "10.1.2.3:99"},
        {" 10.1.2.3 ", 5, "10.1.2.3:5"},
        {"0.0.0.0", 5, "zero"},
        {"10.1", 5, "-"},   // inet_aton's shorthands name other hosts: refused
        {"", 5, "-"},
    };
    for (row const& w : rows) {
        SCOPED_TRACE(w.host);
        EXPECT_EQ(resolved(r, FQDNAddress(w.host, w.port)), w.found);
    }
    EXPECT_EQ(r.lookups(), 0u);
}

TEST(ResolverTest, NamesAreLookedUpAsideAndRefreshed) {
    changed_file hosts("/etc/hosts", lum::test::read_file("/etc/hosts") + "10.9.8.7 serial-peer.test\n");
    manual_clock clock;
    name_resolver r(clock);
    FQDNAddress const peer("serial-peer.test", 4000);
    EXPECT_EQ(resolved(r, peer), "-");   // not yet
    EXPECT_EQ(r.lookups(), 1u);
    ASSERT_TRUE(lum::test::eventually([&] { return r.answers() == 1u; }));
    EXPECT_EQ(resolved(r, peer), "10.9.8.7:4000");
    EXPECT_EQ(resolved(r, FQDNAddress("serial-peer.test:81", 0)), "10.9.8.7:81");
    EXPECT_EQ(r.lookups(), 1u);
    // an answer serves a while, then is looked up again while it serves
    clock.advance((name_resolver::refresh_s - 1) * 1000);
    EXPECT_EQ(resolved(r, peer), "10.9.8.7:4000");
    EXPECT_EQ(r.lookups(), 1u);
    clock.advance(1000);
    EXPECT_EQ(resolved(r, peer), "10.9.8.7:4000");
    EXPECT_EQ(r.lookups(), 2u);
}

TEST(ResolverTest, ANameThatFindsNothingIsTriedAgainLater) {
    changed_file conf("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    manual_clock clock;
    name_resolver r(clock);
    FQDNAddress const none("nothing.invalid", 1);
    EXPECT_EQ(resolved(r, none), "-");
    // nobody answers on port 53: the lookup fails
    ASSERT_TRUE(lum::test::eventually([&] { return r.answers() == 1u; }));
    EXPECT_EQ(resolved(r, none), "-");
    EXPECT_EQ(r.lookups(), 1u);
    clock.advance(name_resolver::retry_s * 1000);
    resolved(r, none);
    EXPECT_EQ(r.lookups(), 2u);
}

TEST(ResolverTest, ASilentNameServerHoldsUpNobody) {
    held_name_server dns;
    manual_clock clock;
    auto r = std::make_unique<name_resolver>(clock);
    EXPECT_EQ(resolved(*r, FQDNAddress("held.example", 1)), "-");
    ASSERT_TRUE(dns.query_came());
    // every call answers at once meanwhile; names beyond the cache's room
    // are not even asked for
    for (std::size_t i = 1; i < name_resolver::cache_limit; ++i)
        EXPECT_EQ(resolved(*r, FQDNAddress("held" + std::to_string(i) + ".example", 1)), "-");
    EXPECT_EQ(r->lookups(), name_resolver::cache_limit);
    EXPECT_EQ(resolved(*r, FQDNAddress("one-too-many.example", 1)), "-");
    EXPECT_EQ(r->lookups(), name_resolver::cache_limit);
    EXPECT_EQ(resolved(*r, FQDNAddress("127.0.0.1", 1)), "127.0.0.1:1");
    // and the resolver goes without waiting for the lookup
    auto gone = std::async(std::launch::async, [&] { r.reset(); });
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
