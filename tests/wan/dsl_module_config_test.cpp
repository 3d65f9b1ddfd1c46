// The DSL module's configuration document (built from /etc/dsl-base, the
// line's settings and the connections; compared byte for byte with golden
// files, checked by xmllint), its compare and write judged by the
// simulated module's record of requests, and the module image check
// against images built by python3 and cross-checked with md5sum.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "lum/os/shell_quote.h"
#include "qv/zel/arena.h"
#include "qv/zel/dsl/base64.h"
#include "qv/zel/dsl/connection.h"
#include "qv/zel/processes.h"
#include "support/checks.h"
#include "support/device.h"
#include "wan/dsl_service.h"

using lum::test::captured_output;
using lum::test::command_output;
using lum::test::with_own_service;
using namespace lum::test::dsl;
using qv::zel::dsl::connection;
using qv::zel::dsl::manager;
using qv::zel::service;

namespace {

// Read in binary so that a comparison is byte for byte. A file that cannot be opened gives an
// empty string, just as an empty file does, so a caller that must tell the two apart has to check
// for itself.
std::string file_text(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool exists(char const* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

std::string golden_path(std::string const& name) {
    return lum::test::source_dir() + "/tests/wan/dsl_documents/" + name + ".xml";
}

// The rows below fill this by position: the params record, then -ip-conf, -ppp-user, -ppp-pass and
// -ppp-service. Changing the order of the fields shifts the rows silently, since they are all
// strings.
struct stored_connection {
    std::string params, ip_conf, user, password, service;
};

// The stored connections read as the daemon reads them, the line's
// record too.
void store(rig& r, char const* line_setup, std::vector<stored_connection> const& list) {
    auto& config = r.arena.config;
    config.get("dsl-line-setup")->set(line_setup);
    // The count has to be stored before the first pass, which makes the connection list from it.
    // The records of the single connections are looked up after that pass, and the pointer that
    // get() returns is used unchecked.
    config.get("dsl-conn-count")->set(std::to_string(list.size()).c_str());
    r.m.update(false);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Index 2 gives the names dsl-conn-2-params, dsl-conn-2-ip-conf and so on.
        std::string const k = "dsl-conn-" + std::to_string(i);
        config.get((k + "-params").c_str())->set(list[i].params.c_str());
        config.get((k + "-ip-conf").c_str())->set(list[i].ip_conf.c_str());
        config.get((k + "-ppp-user").c_str())->set(list[i].user.c_str());
        config.get((k + "-ppp-pass").c_str())->set(list[i].password.c_str());
        config.get((k + "-ppp-service").c_str())->set(list[i].service.c_str());
    }
    // The second pass reads the values set since the first one; without it the connections would
    // not see the records just stored.
    r.m.update(true);
}

}  // namespace

TEST(DslModuleConfig, DocumentsMatchTheirGoldenFilesAndAreWellFormed) {
    struct row {
        // The row's own source line, put into SCOPED_TRACE so that a failure in the shared loop
        // body names the row it came from.
        int line;
        char const* name;
        char const* line_setup;
        std::vector<stored_connection> connections;
    } const rows[] = {
        // nothing enabled: the line's settings, circuit 9999 and the end
        {__LINE__, "no-connection", "m=127;b=0;s=1;p=1400;w=1480",
         {{"z=0;t=1", "", "u", "p", ""}}},
        // every modulation but AnnexM; PPPoE at index 0 on 8/35 with LLC
        {__LINE__, "pppoe", "m=63;d=1",
         {{"z=1;t=1;p=8;c=35;e=0", "a=2", "user@isp", "secret", "isp"}}},
        // PPPoA with VC multiplexing, a disabled one, MER at index 2, IPoA
        // on a VBR circuit, bridged
        {__LINE__, "mixed", "",
         {{"z=1;t=0;p=0;c=38;e=1;s=1;a=5000", "a=1", "u1", "p1", ""},
          {"z=0;t=1;p=1;c=33", "", "", "", ""},
          {"z=1;t=2;p=1;c=40;e=1", "m=0;i=192.168.5.2;s=255.255.255.0", "", "", ""},
          {"z=1;t=3;p=2;c=41;e=0;s=3;a=1000;b=2000;d=50", "i=10.9.0.5;s=255.255.0.0", "", "", ""},
          {"z=1;t=4;p=2;c=42;e=1", "", "", "", ""}}},
        // names the XML reserves characters of
        {__LINE__, "escaped", "",
         {{"z=1;t=1", "a=3", "a\"b&c<d>'e", "pw&<\"", "x&y \"z\""}}},
    };
    // The variable's presence counts, not its value: set to an empty text it still regenerates. In
    // such a run the golden comparison reads back what was just written, so the new files need to
    // be looked over by eye before they are kept.
    bool const regenerate = std::getenv("LUM_DSL_GOLDEN_UPDATE") != nullptr;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        with_own_service(sarn_unit(), [&r, regenerate](service& s) {
            rig rg(s);
            store(rg, r.line_setup, r.connections);
            // A failed ASSERT returns from the lambda alone, so the row is given up here and not
            // the function around it.
            ASSERT_TRUE(rg.m.build_config());
            std::string const built = file_text("/tmp/dsl-config");
            struct stat st;
            ASSERT_EQ(::stat("/tmp/dsl-config", &st), 0);
            // The mask drops the file type bits from st_mode. What remains must give group and
            // others nothing, as the document carries the passwords in plain base64.
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            if (regenerate)
                std::ofstream(golden_path(r.name), std::ios::binary) << built;
            EXPECT_EQ(built, file_text(golden_path(r.name))) << r.name;
            // Searching backwards from position 0 can match at the very start or not at all, so
            // this is a test for the prefix.
            EXPECT_EQ(built.rfind("<psitree>\n", 0), 0u) << "/etc/dsl-base first";
            // The result is 0 when the shell ran and xmllint exited with 0; a missing xmllint
            // fails the test too.
            EXPECT_EQ(std::system("xmllint --noout /tmp/dsl-config"), 0) << built;
            // the password is the base64 of the record, as coreutils has it
            for (auto const& c : r.connections) {
                // Picks the enabled PPPoE connections by the start of their record. The PPPoA
                // connection with password p1 (z=1;t=0) is passed over here and is covered by the
                // golden file.
                if (c.params.find("z=1;t=1") != 0 || c.password.empty())
                    continue;
                // The fixed %s format adds no newline and keeps a percent sign in the password
                // from being interpreted, and -w0 leaves the output unwrapped. For "secret" the
                // result is c2VjcmV0. Quoting is needed because one row's password holds &, < and
                // a double quote.
                std::string const expected = command_output(
                    "printf %s " + lum::os::shell_quote(c.password) + " | base64 -w0");
                // The closing quote is part of the search, so a longer value that merely begins
                // with the expected text does not match.
                EXPECT_NE(built.find("password=\"" + expected + "\""), std::string::npos)
                    << expected;
            }
        });
    }
}

TEST(DslModuleConfig, Base64OfTexts) {
    // The short texts go through the padding cases: "a" gives YQ==, "ab" gives YWI= and "abc"
    // gives YWJj with no padding. The long one shows that no line break is put in.
    struct row {
        int line;
        char const* text;
    } const rows[] = {{__LINE__, ""}, {__LINE__, "a"}, {__LINE__, "ab"}, {__LINE__, "abc"},
                      {__LINE__, "secret"},
                      {__LINE__, "a long password that takes more than one line of base64 output "
                                 "in tools that wrap at 76 characters"}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        // The text already in the string shows that the encoder appends to its output and does not
        // replace it.
        std::string out = "x";
        qv::zel::dsl::base64_encode(out, r.text);
        // The text is put between single quotes as it is, so a new row must not contain a single
        // quote.
        std::string const peer =
            command_output(std::string("printf %s '") + r.text + "' | base64 -w0");
        EXPECT_EQ(out, "x" + peer);
    }
}

TEST(DslModuleConfig, BuildingNeedsTheBaseDocument) {
    with_own_service(sarn_unit(), [](service& s) {
        rig rg(s);
        ASSERT_EQ(std::rename("/etc/dsl-base", "/etc/dsl-base.kept"), 0);
        // An EXPECT, not an ASSERT: the test goes on after a failure here and the base document is
        // put back under its name.
        EXPECT_FALSE(rg.m.build_config());
        ASSERT_EQ(std::rename("/etc/dsl-base.kept", "/etc/dsl-base"), 0);
        // The same manager builds again once the file is back, so the failed attempt leaves
        // nothing behind that blocks the next one.
        EXPECT_TRUE(rg.m.build_config());
    });
}

// ---------------------------------------------------------------- compare and write

namespace {

// A rig with one enabled PPPoE connection and a freshly reset module, whose MAC address is the
// same as the LAN interface's. Its tests set the module's document or its replies first and then
// call start().
struct module_rig : rig {
    explicit module_rig(service& s) : rig(s) {
        // With the flag left on, start() would store our document in the module and overwrite the
        // differing one that a test has set.
        module_holds_our_document = false;   // each test gives the module its own
        // The record of requests counts from this reset, so writes() and received() see nothing of
        // an earlier row.
        fresh_module();
        set_lan_mac(factory_mac0);
        fake.set(std::string(R"("mac": )") + quoted(factory_mac0) + R"(, "restart_ms": 300)");
        store(*this, "", {{"z=1;t=1", "", "user", "pass", ""}});
    }
    // The document the settings call for.
    std::string document() {
        // Building rewrites /tmp/dsl-config as a side effect. The check is an EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(m.build_config());
        return file_text("/tmp/dsl-config");
    }
    // A write is recorded as the bare key "w", while commands carry their text after "c:", so an
    // exact match counts the writes alone.
    std::size_t writes() {
        auto const got = fake.received();
        return static_cast<std::size_t>(std::count(got.begin(), got.end(), "w"));
    }
};

}  // namespace

TEST(DslModuleConfig, TheModuleGetsTheDocumentOnlyWhenItsOwnDiffers) {
    struct row {
        int line;
        bool equal;
        int frame_size;   // of the module's replies; 0 whole
    } const rows[] = {
        {__LINE__, true, 0},
        {__LINE__, true, 50},   // read in several frames: still equal
        {__LINE__, false, 0},
        {__LINE__, false, 64},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        with_own_service(sarn_unit(), [&r](service& s) {
            module_rig rg(s);
            std::string const ours = rg.document();
            // The frame size cuts the module's replies, so a size of 50 makes the manager join
            // many pieces before it compares. The other document is well-formed but has an empty
            // ADSL element, so it differs from ours in content.
            rg.fake.set("\"frame_size\": " + std::to_string(r.frame_size) + ", \"config\": " +
                        quoted(r.equal ? ours : "<psitree>\n<ADSL>\n</ADSL>\n</psitree>"));
            rg.start();
            // The version request serves as the sign that the compare, and the write if there was
            // one, is over; the number of writes is checked right after it.
            ASSERT_TRUE(rg.run_until([&] { return rg.received("v"); })) << rg.fake.status();
            auto const got = rg.fake.received();
            if (r.equal) {
                EXPECT_EQ(rg.writes(), 0u);
                // This file holds what was read from the module. Equality shows that no frame of a
                // cut reply was lost or stored twice.
                EXPECT_EQ(file_text("/tmp/dsl-config-now"), ours) << "the whole document";
                return;
            }
            EXPECT_EQ(rg.writes(), 1u) << rg.fake.status();
            // The status is JSON, so the document is searched for in its quoted form, with
            // newlines and quotes escaped.
            EXPECT_EQ(rg.fake.control(R"({"op": "status"})").find(quoted(ours)) != std::string::npos,
                      true)
                << "the module holds the whole document";
            // it restarts, reads back what it was sent, and nothing more is sent
            ASSERT_TRUE(rg.run_until([&] { return rg.received("r", 2) && rg.received("v"); }))
                << rg.fake.status();
            EXPECT_EQ(rg.writes(), 1u) << rg.fake.status();
            EXPECT_EQ(file_text("/tmp/dsl-config-now"), ours);
        });
    }
}

TEST(DslModuleConfig, TheWritesReplyLine) {
    // The reply's text decides the outcome. Both rows end their reply with a normal finishing
    // frame, so the protocol itself sees no failure in either.
    struct row {
        int line;
        char const* reply;
        bool applied;
    } const rows[] = {
        {__LINE__, "configuration written\n", true},
        {__LINE__, "error: no space\n", false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        with_own_service(sarn_unit(), [&r](service& s) {
            module_rig rg(s);
            // Scripts the module's answer to a write: one result frame with the row's text, then
            // an empty finishing frame.
            rg.fake.reply("w", "[[\"r\", " + quoted(r.reply) + "], [\"f\", \"\"]]");
            captured_output out;
            rg.start();
            ASSERT_TRUE(rg.run_until([&] { return rg.received("v"); })) << rg.fake.status();
            // The pin's history is measured before check() is called below, so that changes made
            // while starting up are not taken for the restart.
            auto const before = board::pin_history(board::module_line_b).size();
            if (r.applied) {
                EXPECT_EQ(rg.writes(), 1u) << rg.fake.status() << out.text();
                EXPECT_NE(out.text().find("DSL: applying module configuration\n"),
                          std::string::npos);
                // The manager's data is read under its mutex, which the guard holds until the
                // return.
                lum::os::mutex_guard g(rg.m.get_mutex());
                EXPECT_EQ(rg.m.get_data().module_state, qv::zel::dsl::applying_config);
                EXPECT_FALSE(rg.m.get_data().line_up);
                return;
            }
            EXPECT_NE(out.text().find("DSL: failed to rewrite configuration.\n"),
                      std::string::npos);
            // By the time of the version request the document has been sent at least twice, so a
            // refused write leads to another compare and another write before the manager goes on.
            EXPECT_GE(rg.writes(), 2u) << "the configuration is checked again";
            rg.m.check();
            // Two more entries mean that the line was changed and changed again, not just set
            // once.
            EXPECT_GE(board::pin_history(board::module_line_b).size(), before + 2)
                << "a restart is asked for";
        });
    }
}

// ---------------------------------------------------------------- images

namespace {

// A module image by python3: the signature (or another), 106 bytes, the
// MD5 digest over bytes 0-111 and the payload (or, whole_header, over
// all 128 header bytes with the digest's place zero), then the payload;
// `mutate` changes the byte at that offset after the digest was taken.
std::string make_image(std::string const& path, int payload, bool good_signature, int mutate,
                       int size, bool whole_header) {
    // The header is 6 signature bytes and 106 counting bytes, offsets 0-111, with the digest at
    // 112-127 and the payload from 128. Payload bytes run 3, 10, 17 and so on modulo 256. The
    // doubled backslashes leave the \x escapes for Python to read. A byte is changed before the
    // image is cut, and a negative number skips either step. The XOR with 0x40 is sure to change
    // the byte.
    std::string const script =
        "import hashlib,sys\n"
        "p=bytes((i*7+3)%256 for i in range(" + std::to_string(payload) + "))\n"
        "h=bytearray(b'" + std::string(good_signature ? "\\x55\\xde\\xad\\xbe\\xef\\xaa" : "\\x55\\xde\\xad\\xbe\\xef\\xab") +
        "'+bytes(range(106)))\n"
        "d=hashlib.md5(bytes(h)+" + std::string(whole_header ? "bytes(16)+" : "") + "p).digest()\n"
        "img=bytearray(bytes(h)+d+p)\n"
        "m=" + std::to_string(mutate) + "\n"
        "if m>=0: img[m]^=0x40\n"
        "s=" + std::to_string(size) + "\n"
        "if s>=0: img=img[:s]\n"
        "open(sys.argv[1],'wb').write(img)\n";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python3 starts.
    std::ofstream("/tmp/make-image.py") << script;
    // The path goes to the shell unquoted and must therefore be free of spaces and special
    // characters.
    EXPECT_EQ(std::system(("python3 /tmp/make-image.py " + path).c_str()), 0);
    return path;
}

}  // namespace

TEST(DslModuleConfig, ImagesAreCheckedAndTheirPayloadUnpacked) {
    // The rows sit around the 128-byte header: 100 and 127 bytes are too short to process, while
    // 128 bytes with no payload are accepted. Changed offsets hit the last digested header byte
    // (111), the digest itself (120) and the payload (2628).
    struct row {
        int line;
        int payload;
        bool good_signature;
        int mutate;     // offset changed after the digest; -1 none
        int size;       // cut to; -1 whole
        bool whole_header;
        bool taken;
        char const* message;
    } const rows[] = {
        {__LINE__, 5000, true, -1, -1, false, true, "DSL: upgrade image validated.\n"},
        {__LINE__, 0, true, -1, -1, false, true, "DSL: upgrade image validated.\n"},   // 128 bytes
        {__LINE__, 2048, true, -1, -1, false, true, "DSL: upgrade image validated.\n"},
        // the digest's own bytes are not digested
        {__LINE__, 4096, true, -1, -1, true, false, "DSL: file verification failed\n"},
        {__LINE__, 100, true, -1, 100, false, false, "DSL: can't process upgrade file.\n"},
        {__LINE__, 127, true, -1, 127, false, false, "DSL: can't process upgrade file.\n"},
        {__LINE__, 500, false, -1, -1, false, false, "DSL: file verification failed\n"},
        {__LINE__, 3000, true, 128 + 2500, -1, false, false, "DSL: file verification failed\n"},
        {__LINE__, 3000, true, 111, -1, false, false, "DSL: file verification failed\n"},
        {__LINE__, 3000, true, 120, -1, false, false, "DSL: file verification failed\n"},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.line);
        with_own_service(sarn_unit(), [&r](service& s) {
            rig rg(s);
            // Clears the result of an earlier row, so that what is examined below was unpacked by
            // this call. The file may be absent, hence the ignored result.
            std::remove("/tmp/dsl-upgrade.img");
            std::string const upload = make_image("/tmp/upload-image", r.payload, r.good_signature,
                                                  r.mutate, r.size, r.whole_header);
            // the peer's own view of the payload
            std::string const payload_md5 =
                command_output("tail -c +129 " + upload + " | md5sum | cut -d' ' -f1");
            captured_output out;
            EXPECT_EQ(rg.m.perform_upgrade(upload.c_str()), r.taken);
            EXPECT_NE(out.text().find(r.message), std::string::npos) << out.text();
            EXPECT_EQ(exists(upload.c_str()), !r.taken) << "deleted only when taken over";
            if (!r.taken)
                return;
            EXPECT_EQ(command_output("md5sum < /tmp/dsl-upgrade.img | cut -d' ' -f1"), payload_md5);
            struct stat st;
            ASSERT_EQ(::stat("/tmp/dsl-upgrade.img", &st), 0);
            // The header is stripped: an image of 5128 bytes leaves 5000, and one of 128 bytes
            // leaves an empty file.
            EXPECT_EQ(st.st_size, r.payload);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        });
    }
    with_own_service(sarn_unit(), [](service& s) {
        rig rg(s);
        captured_output out;
        // A file that cannot be opened has its own message, apart from the one for an image that
        // is too short.
        EXPECT_FALSE(rg.m.perform_upgrade("/tmp/no-such-image"));
        EXPECT_NE(out.text().find("DSL: can't open upgrade file.\n"), std::string::npos);
    });
}

TEST(DslModuleConfig, TheModuleFetchesAValidatedImageByTftp) {
    with_own_service(sarn_unit(), [](service& s) {
        module_rig rg(s);
        auto t = quick_manager_timing();
        // The rig's quick timing waits just a millisecond here, but this test runs a real TFTP
        // server, which must be up before the module asks for the file.
        t.tftpd_pause_us = 1000000;   // the server's start, as on the unit
        rg.m.set_timing(t);
        qv::zel::set_kill_poll_interval(10000);
        // At TFTP's default block of 512 bytes this payload takes 136 full blocks and a last one
        // of 368, so the transfer is well beyond a single packet.
        std::string const upload = make_image("/tmp/upload-image", 70000, true, -1, -1, false);
        // The reference copy has to be cut now, since perform_upgrade deletes the upload once it
        // takes it over.
        ASSERT_EQ(std::system("tail -c +129 /tmp/upload-image > /tmp/expected-payload"), 0);
        rg.start();
        ASSERT_TRUE(rg.run_until([&] { return rg.received("v"); })) << rg.fake.status();
        captured_output out;
        // A true result means that the image was accepted and unpacked. The transfer itself
        // happens while run_until turns the loop below.
        ASSERT_TRUE(rg.m.perform_upgrade(upload.c_str()));
        std::string const fetch = "c:tftp -g -t i -f /tmp/dsl-upgrade.img 10.255.255.254";
        ASSERT_TRUE(rg.run_until([&] {
            return out.text().find("DSL: module upgrade in progress.\n") != std::string::npos;
        })) << out.text() << rg.fake.status();
        EXPECT_TRUE(rg.received(fetch));
        EXPECT_EQ(std::system("cmp /tmp/expected-payload /run/sim/peers/dsl-module/fetched.img"), 0)
            << "the module has the payload, by real TFTP";
        {
            // The guard has a block of its own so that the mutex is free again before the loop is
            // next turned.
            lum::os::mutex_guard g(rg.m.get_mutex());
            EXPECT_EQ(rg.m.get_data().module_state, qv::zel::dsl::upgrading);
        }
        // The end of a process takes real time, not loop time, so this waits outside the loop.
        EXPECT_TRUE(lum::test::eventually([] { return qv::zel::check_process("/bin/tftpd") == 0; }))
            << "the server goes when the command finishes";
        // the module returns after its restart
        ASSERT_TRUE(rg.run_until([&] { return rg.received("r", 2); })) << rg.fake.status();
        EXPECT_EQ(qv::zel::check_process("/bin/tftpd"), 0);
    });
}

TEST(DslModuleConfig, AnImageTheModuleCannotFetchIsReported) {
    with_own_service(sarn_unit(), [](service& s) {
        module_rig rg(s);
        qv::zel::set_kill_poll_interval(10000);
        std::string const upload = make_image("/tmp/upload-image", 3000, true, -1, -1, false);
        // The key is the beginning of the full tftp command. The module answers with an error text
        // and then finishes normally, so the failure has to be recognised from the text.
        rg.fake.reply("c:tftp -g", R"([["r", "tftp: timeout\n"], ["f", ""]])");
        rg.start();
        ASSERT_TRUE(rg.run_until([&] { return rg.received("v"); })) << rg.fake.status();
        captured_output out;
        // The image itself is valid, so the call still succeeds; the failed fetch shows up later,
        // in the log.
        ASSERT_TRUE(rg.m.perform_upgrade(upload.c_str()));
        ASSERT_TRUE(rg.run_until([&] {
            return out.text().find("DSL: failed to apply module upgrade.\n") != std::string::npos;
        })) << out.text();
        EXPECT_EQ(out.text().find("upgrade in progress"), std::string::npos);
    });
}
