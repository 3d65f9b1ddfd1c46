// The multipart parser both ways: the body (after the input's first byte,
// which seeds the chunking) through the streamed parser in random pieces
// and through the saved-body decoder.  Both must give the same fields,
// the same files with the same bytes, and the same failure.  A body that
// begins with a "Content-Type: " line brings its own content type.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <random>
#include <sstream>
#include <string>

#include "lum/web/request.h"
#include "lum/web/uploader.h"

namespace {

using namespace lum::web;

// Runs one body through two multipart parsers, turns each outcome into text and traps when the two
// texts differ. The input is split into a chunk seed, an optional content type line and the body;
// the streamed parser gets the body in pieces, then the decoder reads it from a saved file. Both
// store uploads in the same directory, so the streamed files are read and unlinked before the
// decoder starts. Failures and early ends become the same words on both sides, which makes them
// comparable too.
constexpr size_t MAX_INPUT = 16384;
constexpr char const* DIR = "/tmp/fuzz-multipart";
constexpr char const* BODY = "/tmp/fuzz-multipart-body";
constexpr char const* TYPE = "multipart/form-data; boundary=XyZ";
constexpr char TYPE_LINE[] = "Content-Type: ";

// A file that can't be opened reads as empty, so a lost upload shows up as a difference in the
// text, not as an error here.
std::string bytesOf(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lists as text, the files' bytes included; the files go.
std::string describe(std::list<upload_file_info>& files, std::list<upload_field>& fields) {
    std::string out;
    for (auto const& f : files) {
        out += "file " + f.name + "|" + f.filename + "|" + f.content_type + "|" +
               std::to_string(f.size) + "|" + bytesOf(f.path) + "\n";
        unlink(f.path.c_str());
    }
    for (auto const& f : fields)
        out += "field " + f.name + "=" + f.value + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Done once per process; a directory left by an earlier run counts as ready.
    static bool ready = mkdir(DIR, 0700) == 0 || errno == EEXIST;
    if (!ready || size < 1 || size > MAX_INPUT)
        return 0;
    char const* body = reinterpret_cast<char const*>(data) + 1;
    size_t length = size - 1;
    std::string type = TYPE;
    // Compares at most 14 characters, the prefix without its NUL; a shorter body gives a shorter
    // header that can't match.
    std::string const header(body, std::min(length, sizeof TYPE_LINE - 1));
    if (header == TYPE_LINE) {
        std::string const rest(body, length);
        size_t const end = rest.find("\r\n");
        if (end == std::string::npos)
            return 0;
        type = rest.substr(sizeof TYPE_LINE - 1, end - (sizeof TYPE_LINE - 1));
        // Both parsers take the type as a C string, which a NUL would cut short.
        if (type.find('\0') != std::string::npos)
            return 0;
        // Steps past the line and its CRLF: for "Content-Type: a" the CRLF is at 15, so the body
        // starts 17 bytes on.
        body += end + 2;
        length -= end + 2;
    }

    multipart_parser stream;
    multipart_parser::setup const set = stream.init(type.c_str(), DIR);
    if (set != multipart_parser::setup::ok && type == TYPE)
        __builtin_trap();
    // Seeded from the input, so a failing input replays with the same pieces.
    std::minstd_rand chunks(data[0]);
    bool fed = true;
    for (size_t at = 0; at < length && fed;) {
        size_t piece = std::min(length - at, static_cast<size_t>(chunks() % 64 + 1));
        fed = stream.feed(body + at, piece);
        at += piece;
    }
    std::string streamed;
    // Checked first, because the feed loop runs even after a refused setup and its result must not
    // count.
    if (set != multipart_parser::setup::ok) {
        fed = false;
        streamed = "no setup";
    } else if (!fed) {
        stream.delete_files();
        streamed = "failed " + stream.error();
    } else if (stream.where_it_ends() == multipart_parser::ending::in_data) {
        // The unfinished part is dropped before the lists are described; fed stays true, so the
        // parts completed before it are still compared.
        stream.abandon_part();
        streamed = "in data";
    } else if (stream.where_it_ends() == multipart_parser::ending::in_headers) {
        streamed = "in headers";
    }
    streamed += "\n" + (fed ? describe(stream.files, stream.fields) : std::string());

    {
        // The inner scope closes the file, and so flushes it, before the decoder opens it.
        std::ofstream out(BODY, std::ios::binary | std::ios::trunc);
        out.write(body, static_cast<std::streamsize>(length));
    }
    std::ostringstream page;
    request r(page, nullptr, -1);
    std::string const variable = "CONTENT_TYPE=" + type;
    char const* env[] = {variable.c_str(), nullptr};
    std::list<upload_file_info> files;
    std::list<upload_field> fields;
    std::string decoded;
    bool failed = false;
    try {
        upload_decode(files, fields, r, false, BODY, DIR, 1, env);
    } catch (lum::web::error const& e) {
        std::string where = e.where();
        if (where == "content type")
            decoded = "no setup";
        else if (where == "EOF before file finished")
            decoded = "in data";
        else if (where == "incomplete part headers")
            decoded = "in headers";
        else {
            decoded = "failed " + where;
            failed = true;
        }
    }
    decoded += "\n" + (failed ? std::string() : describe(files, fields));
    // A failed decode skips describe, which would have unlinked these files.
    if (failed)
        for (auto const& f : files)
            unlink(f.path.c_str());
    if (streamed != decoded) {
        std::fprintf(stderr, "streamed:\n%s\ndecoded:\n%s\n", streamed.c_str(), decoded.c_str());
        __builtin_trap();
    }
    return 0;
}
