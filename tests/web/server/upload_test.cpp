// Multipart uploads, streamed into an uploader and decoded from the saved
// body, against curl -F and python3 clients: sizes around the buffers,
// boundary text inside the data, bodies split at every byte, names taken
// by links, a full file system, the body limit and cut bodies.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fstream>
#include <sstream>

#include "fixture.h"
#include "lum/web/cgi.h"
#include "lum/web/server.h"
#include "lum/web/uploader.h"
#include "login_fixture.h"
#include "support/device.h"

namespace lum::web::test {
namespace {

// Binary, so that no byte is changed. A file that can't be opened reads as empty, so a lost file
// shows up as a wrong checksum in the comparison, not as an error here.
std::string file_bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns both lists into one text, so that a test compares an upload, or the two ways of decoding
// it, with a single equality. Files come before fields whatever their order in the body. Each file
// is read for its checksum before it is removed.
std::string describe(std::list<upload_file_info> const& files, std::list<upload_field> const& fields,
                     bool remove) {
    std::string out;
    for (auto const& f : files) {
        out += "file " + f.name + " " + f.filename + " [" + f.content_type + "] " +
               std::to_string(f.size) + " " + md5_hex(file_bytes(f.path)) + "\n";
        if (remove)
            ::unlink(f.path.c_str());
    }
    for (auto const& f : fields)
        out += "field " + f.name + "=" + f.value + "\n";
    return out;
}

// The CGIs "upload" (streamed) and "decoded" (the saved body).
class upload_object {
public:
    // The body has been parsed by the time this runs; the handler only asks for the request's
    // uploader and reports it. A null uploader and a failed one give different texts, so a test
    // sees which of the two happened.
    bool streamed(request& r, char const*, int, char const**, int, char const**) {
        r.header("text/plain");
        uploader* u = get_uploader(r);
        if (!u)
            r.out << "no uploader\n";
        else if (!u->is_valid())
            r.out << "invalid: " << u->error() << "\n";
        else
            r.out << describe(u->files(), u->fields(), !keep_files);
        // Recorded whether or not the files were removed above, and also for an invalid upload, in
        // the order the uploads were made.
        if (u)
            for (auto const& f : u->files())
                paths.push_back(f.path);
        r.done(200);
        return true;
    }
    bool decoded(request& r, char const* body, int, char const**, int envc, char const** envp) {
        r.header("text/plain");
        // Outside the try, so that the files listed before an exception are still there for the
        // loop that records their paths.
        std::list<upload_file_info> files;
        std::list<upload_field> fields;
        try {
            // Parses the saved body and reports a failure by throwing, where the streamed way
            // keeps an error text in the uploader. The catch makes text of it, so both CGIs answer
            // in a form the tests can compare.
            upload_decode(files, fields, r, false, body, "/tmp", envc, envp);
            r.out << describe(files, fields, !keep_files);
        } catch (lum::web::error const& e) {
            r.out << "error: " << e.where() << ": " << e.reason() << "\n";
        }
        for (auto const& f : files)
            paths.push_back(f.path);
        r.done(200);
        return true;
    }
    // Has to be set before the upload is posted, since the handler looks at it while answering. A
    // test that sets it removes the files itself.
    bool keep_files = false;
    std::vector<std::string> paths;
};

// Temporary upload files in a directory.
int ud_files(std::string const& dir) {
    // grep -c prints 0 but exits with 1 when nothing matches; the `|| true` makes that an ordinary
    // result, and stoi gets its number either way.
    return std::stoi(lum::test::command_output("ls " + dir + " | grep -c '^ud' || true"));
}

// Serves the same object through two CGIs, so that one body can be sent both ways. The raw posts
// below control how the bytes are split; curl gives the requests of a real client.
class uploads : public web_server {
protected:
    // The cgi objects were built on the server object, so they go before it does.
    void before_close() override { cgis_.clear(); }
    // The limit applies to the streamed path alone. Left at 0 it does not stand in the way of the
    // 16 MiB upload below.
    void serve(std::size_t limit = 0) {
        start(false, [this, limit] {
            auto* s = server_object();
            // The path has to be the one under which "upload" is reached. "decoded" is not
            // registered, so its body is saved and handed to the handler instead.
            register_upload_stream_path("/cgi/upload", limit);
            cgis_.push_back(std::make_unique<cgi<upload_object>>(*s, object_, &upload_object::streamed));
            s->insert(*cgis_.back(), "upload");
            cgis_.push_back(std::make_unique<cgi<upload_object>>(*s, object_, &upload_object::decoded));
            s->insert(*cgis_.back(), "decoded");
        });
    }
    std::string curl_form(std::string const& cgi, std::string const& form) {
        return curl(form + " " + url("/cgi/" + cgi));
    }
    // A raw POST of a multipart body with the boundary "XyZ", sent in
    // the pieces given (each after the server read the one before).
    std::string post_pieces(std::string const& cgi, std::vector<std::string> const& pieces,
                            std::string const& boundary = "XyZ") {
        // The length covers all pieces together, so the server goes on waiting for the rest after
        // the first one.
        std::size_t length = 0;
        for (auto const& p : pieces)
            length += p.size();
        int fd = connect_to(port_);
        // The boundary goes into the header just as given, so a caller may pass quotes or further
        // parameters with it. The header goes out before any piece of the body.
        send_all(fd, "POST /cgi/" + cgi + " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" +
                         boundary + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
        for (auto const& p : pieces) {
            wait_passes(2);
            send_all(fd, p);
        }
        // The request is HTTP/1.0, so the end of the connection marks the end of the answer.
        std::string out = read_to_end(fd);
        ::close(fd);
        return body_of(out);
    }
    upload_object object_;
    // Held by pointer, so that adding the second does not move the first, which the server has
    // already been given.
    std::vector<std::unique_ptr<cgi<upload_object>>> cgis_;
};

TEST_F(uploads, curl_files_of_every_size_arrive_whole_both_ways) {
    serve();
    // Nothing, one byte, and one byte around each of 256 and 1024, where an error at a buffer's
    // edge would show; then two sizes that span many reads.
    for (std::size_t size : {0u, 1u, 255u, 256u, 257u, 1023u, 1024u, 1025u, 1u << 20, 16u << 20}) {
        SCOPED_TRACE(size);
        std::string source = base_ + "/in.bin";
        lum::test::command_output("head -c " + std::to_string(size) + " /dev/urandom > " + source);
        // The note is sent before the image but expected after it, because describe lists files
        // first.
        std::string expected = "file image in.bin [application/octet-stream] " +
                               std::to_string(size) + " " + md5_hex(file_bytes(source)) +
                               "\nfield note=hello\n";
        std::string form = "-F note=hello -F 'image=@" + source + ";type=application/octet-stream'";
        EXPECT_EQ(curl_form("upload", form), expected);
        if (size <= (1u << 20)) {  // the saved body's way needs the whole body on disk twice
            EXPECT_EQ(curl_form("decoded", form), expected);
        }
    }
    // The handlers removed what they reported, so a file still there would be one that no list
    // mentioned.
    EXPECT_EQ(ud_files("/tmp"), 0);
}

TEST_F(uploads, boundary_text_inside_the_data_stays_data) {
    serve();
    // The length is given because the literal holds a zero byte. 29 takes in its 28 characters and
    // the closing zero, so a second zero byte comes before the text added after it. No place has
    // the full delimiter, a carriage return, a newline and "--XyZ" in a row: one lacks the
    // newline, one has a single dash, one is broken by the zero byte.
    std::string const content = std::string("a--XyZ\nb\r--XyZ\r\n-XyZ\r\n--Xy\0Z", 29) +
                                "XyZ--XyZ\r\n--X\r\n-XyZ";
    std::string const body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
                             "Content-Type: application/x\r\n\r\n" +
                             content + "\r\n--XyZ--\r\n";
    std::string expected = "file f x.bin [application/x] " + std::to_string(content.size()) + " " +
                           md5_hex(content) + "\n";
    EXPECT_EQ(post_pieces("upload", {body}, "XyZ"), expected);
}

// The same body through the streamed parser in two pieces split at every
// byte, and through the saved-body decoder: the same lists and bytes.
TEST_F(uploads, a_body_split_anywhere_gives_the_lists_of_the_saved_body) {
    serve();
    object_.keep_files = false;
    // The line end before a delimiter belongs to the delimiter. So "up" is "line", a line end,
    // "--Xy" and a line end, 4 + 2 + 4 + 2 = 12 bytes, and "up2" is empty. The preamble and the
    // epilogue must appear in neither list.
    std::string const body =
        "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue one\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nline\r\n--Xy\r\n\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"up2\"; filename=\"g\"\r\n\r\n\r\n--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XyZ--\r\nepilogue";
    // The reference for the comparisons below. It is checked on its own first, since two ways that
    // were wrong alike would otherwise agree.
    std::string const whole = post_pieces("decoded", {body});
    ASSERT_NE(whole.find("file up f.txt [text/plain] 12"), std::string::npos) << whole;
    ASSERT_NE(whole.find("file up2 g [] 0"), std::string::npos) << whole;
    ASSERT_NE(whole.find("field a=value one\nfield empty=\n"), std::string::npos) << whole;
    // over the wire at some positions, in process at every one
    for (std::size_t at = 1; at < body.size(); at += 17) {
        SCOPED_TRACE(at);
        EXPECT_EQ(post_pieces("upload", {body.substr(0, at), body.substr(at)}), whole);
    }
    // From 1 to size - 1, so that neither piece is empty. Each position gets a new parser, because
    // a parser carries its state from one feed to the next.
    for (std::size_t at = 1; at < body.size(); ++at) {
        SCOPED_TRACE(at);
        multipart_parser parser;
        ASSERT_EQ(parser.init("multipart/form-data; boundary=XyZ", "/tmp"),
                  multipart_parser::setup::ok);
        EXPECT_TRUE(parser.feed(body.data(), at));
        EXPECT_TRUE(parser.feed(body.data() + at, body.size() - at));
        EXPECT_EQ(parser.where_it_ends(), multipart_parser::ending::complete);
        // Removes the files of this round, so the hundreds of rounds don't fill the directory.
        EXPECT_EQ(describe(parser.files, parser.fields, true), whole);
    }
}

TEST_F(uploads, two_uploads_in_one_second_get_two_names) {
    serve();
    // The first file has to stay, or its name would be free again for the second upload.
    object_.keep_files = true;
    std::string source = base_ + "/in.txt";
    write_file(source, "same second\n");
    // until both fall into one second (the second name goes back a step)
    unsigned step = (264 + '/' + 't' + 'm' + 'p') % 173;
    bool same_second = false;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
        // An attempt that crossed into the next second is thrown away with its files, so that the
        // paths hold just the last pair.
        for (auto const& p : object_.paths)
            ::unlink(p.c_str());
        object_.paths.clear();
        std::time_t before = std::time(nullptr);
        curl_form("upload", "-F 'f=@" + source + "'");
        curl_form("upload", "-F 'f=@" + source + "'");
        // The time is taken before the first upload and after the second; if both are equal, both
        // names started from the same second.
        same_second = std::time(nullptr) == before;
    }
    ASSERT_EQ(object_.paths.size(), 2u);
    EXPECT_NE(object_.paths[0], object_.paths[1]);
    // Five attempts may all cross a second. The names must differ even so, but their distance is
    // known only within one second. The 7 skipped characters are "/tmp/ud".
    if (same_second) {
        EXPECT_EQ(std::stoul(object_.paths[1].substr(7)) + step,
                  std::stoul(object_.paths[0].substr(7)));
    }
    for (auto const& p : object_.paths) {
        EXPECT_EQ(file_bytes(p), "same second\n");
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // Readable and writable by the owner only, since uploads lie in a directory that others
        // can use as well.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ::unlink(p.c_str());
    }
}

TEST_F(uploads, a_name_taken_by_a_link_is_never_written_through) {
    serve();
    object_.keep_files = true;
    std::string target = base_ + "/target";
    write_file(target, "untouched");
    unsigned step = (264 + '/' + 't' + 'm' + 'p') % 173;
    long now = static_cast<long>(std::time(nullptr));
    std::vector<std::string> links;
    // Which second the upload falls in isn't known beforehand, so nine seconds around now are
    // covered, each with its first name and the two steps back from it: 27 links at most. The
    // upload has to step past them to a free name.
    for (long t = now - 3; t <= now + 5; ++t)
        for (int k = 0; k < 3; ++k) {
            std::string link = "/tmp/ud" + std::to_string(t - k * static_cast<long>(step));
            // Fails when the name exists already; such a name is not recorded, so the cleanup
            // below doesn't remove what this test did not make.
            if (::symlink(target.c_str(), link.c_str()) == 0)
                links.push_back(link);
        }
    std::string source = base_ + "/in.txt";
    write_file(source, "payload\n");
    std::string out = curl_form("upload", "-F 'f=@" + source + "'");
    EXPECT_NE(out.find("file f in.txt [text/plain] 8"), std::string::npos) << out;
    // The upload arrived whole, yet the file behind the links is as it was: no link was opened for
    // writing.
    EXPECT_EQ(file_bytes(target), "untouched");
    ASSERT_EQ(object_.paths.size(), 1u);
    for (auto const& l : links) {
        EXPECT_NE(object_.paths[0], l);
        ::unlink(l.c_str());
    }
    ::unlink(object_.paths[0].c_str());
}

TEST_F(uploads, a_full_file_system_fails_the_upload_and_leaves_no_file) {
    std::string dir = base_ + "/small";
    ::mkdir(dir.c_str(), 0700);
    // A file system of its own, 64 KiB, makes the disk full for this upload without touching the
    // real one. Mounting takes privilege, and the test ends here without it.
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    // Set before the server starts, so the upload's files go to the small file system. The setting
    // outlives the test, and is put back at its end.
    set_upload_cgi_temp_path(dir.c_str());
    serve();
    std::string source = base_ + "/in.bin";
    lum::test::command_output("head -c 1048576 /dev/urandom > " + source);
    std::string out = curl_form("upload", "-F 'f=@" + source + "'");
    EXPECT_EQ(out, "invalid: temporary file write failed: No space left on device\n");
    stop();  // the request is freed: its files go
    EXPECT_EQ(ud_files(dir), 0);
    set_upload_cgi_temp_path("/tmp");
    ::umount(dir.c_str());
}

TEST_F(uploads, a_body_over_the_limit_fails_and_leaves_no_file) {
    serve(64 * 1024);
    std::string source = base_ + "/in.bin";
    lum::test::command_output("head -c 100000 /dev/urandom > " + source);
    EXPECT_EQ(curl_form("upload", "-F 'f=@" + source + "'"), "invalid: upload too large\n");
    // The limit is 65536 bytes: 100000 is over it, while 60000 leaves room for the part headers
    // and delimiters around the data. It also shows that a refused upload does not spoil the next
    // one.
    lum::test::command_output("head -c 60000 /dev/urandom > " + source);
    // The first 11 characters are enough to tell a reported file from an "invalid" answer.
    EXPECT_EQ(curl_form("upload", "-F 'f=@" + source + "'").substr(0, 11), "file f in.b");
    stop();
    EXPECT_EQ(ud_files("/tmp"), 0);
}

// One body with the answers expected from the two ways, which differ in their wording when the
// body is bad.
struct ending_row {
    int line;
    std::string body;
    std::string streamed, decoded;
};

TEST_F(uploads, bodies_that_end_early_and_fields_past_their_bound) {
    serve();
    // Ends after a complete header line, but without the empty line that ends the headers. A row
    // adds that line and data, or stops inside the next header. The first row shows that a
    // delimiter at the very end of the input, without its closing dashes, still completes the
    // file.
    std::string const head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n";
    ending_row const rows[] = {
        {__LINE__, head + "\r\ncomplete\r\n--XyZ", "file f a [] 8 " + md5_hex("complete") + "\n",
         "file f a [] 8 " + md5_hex("complete") + "\n"},
        {__LINE__, head + "\r\ncut in the data", "invalid: premature file end\n",
         "error: EOF before file finished: f\n"},
        {__LINE__, head + "Content-Ty", "invalid: incomplete part headers\n",
         "error: incomplete part headers: \n"},
        {__LINE__, "--XyZ\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" +
                       std::string(upload_field_limit + 1, 'v') + "\r\n--XyZ--",
         "invalid: field value too long\n", "error: field value too long: \n"},
        {__LINE__, "--XyZ\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" +
                       std::string(upload_field_limit, 'v') + "\r\n--XyZ--",
         "field v=" + std::string(upload_field_limit, 'v') + "\n",
         "field v=" + std::string(upload_field_limit, 'v') + "\n"},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE("row of line " + std::to_string(row.line));
        EXPECT_EQ(post_pieces("upload", {row.body}), row.streamed);
        EXPECT_EQ(post_pieces("decoded", {row.body}), row.decoded);
    }
    // Frees the requests before the files are counted, so those of the cut uploads must be gone as
    // well.
    stop();
    EXPECT_EQ(ud_files("/tmp"), 0);
}

// The boundary as a quoted string (RFC 2046 allows it, Python's email
// package always sends it so) and with parameters after it: the same
// part both ways.
TEST_F(uploads, a_quoted_boundary_or_one_followed_by_parameters_finds_the_parts) {
    serve();
    // The header carries `parameter` while the body uses `boundary`, so a row passes only if the
    // quotes, what follows them and a trailing space are taken off. Spaces and colons inside the
    // quotes belong to the boundary.
    struct row {
        int line;
        std::string parameter;  // what follows "boundary="
        std::string boundary;   // what the body's delimiters carry
    };
    std::vector<row> const rows = {
        {__LINE__, "\"----b0undary\"", "----b0undary"},
        {__LINE__, "\"a b:c\"; charset=utf-8", "a b:c"},
        {__LINE__, "XyZ; charset=utf-8", "XyZ"},
        {__LINE__, "XyZ ", "XyZ"},
        {__LINE__, "\"===============4711==\"", "===============4711=="},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE("row of line " + std::to_string(r.line));
        std::string const body = "--" + r.boundary +
                                 "\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\nt0k3n\r\n--" +
                                 r.boundary + "--\r\n";
        EXPECT_EQ(post_pieces("upload", {body}, r.parameter), "field csrf=t0k3n\n");
        EXPECT_EQ(post_pieces("decoded", {body}, r.parameter), "field csrf=t0k3n\n");
    }
    // an empty one is none
    EXPECT_EQ(post_pieces("upload", {"--\r\n"}, "\"\""),
              "invalid: content invalid, can't find boundary string\n");
}

TEST_F(uploads, a_body_that_is_no_multipart_form_is_refused_both_ways) {
    serve();
    // curl -d sends the type of an ordinary form, so the first check, on the type, refuses it. The
    // next request names the right type but no boundary, and gets as far as the second check.
    std::string out = curl("-d a=b " + url("/cgi/upload"));
    EXPECT_EQ(out, "invalid: content type not multipart/form-data\n");
    out = curl("-H 'Content-Type: multipart/form-data' -d a=b " + url("/cgi/upload"));
    EXPECT_EQ(out, "invalid: content invalid, can't find boundary string\n");
    out = curl("-d a=b " + url("/cgi/decoded"));
    EXPECT_EQ(out, "error: content type: not multipart/form-data\n");
}

}  // namespace
}  // namespace lum::web::test
