/*
 * Takes multipart/form-data bodies apart byte by byte, writing file parts to temporary files and
 * keeping field values in memory. One state machine, multipart_parser, serves two paths. On the
 * streamed path the core calls the four cgi_stream functions, which create, feed, finish and
 * delete an uploader while the body arrives, and get_uploader finds it for a request. On the other
 * path upload_decode reads a body already stored in a file and moves the results to the caller's
 * lists. A file is the parser's open part until its delimiter arrives; then it joins the list of
 * finished files.
 */
#include "lum/web/uploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "lum/os/error.h"
#include "lum/web/request.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

constexpr char const* MULTIPART = "multipart/form-data";
constexpr char const* BOUNDARY = "boundary=";
constexpr char const* DISPOSITION = "Content-Disposition: form-data; name=\"";
constexpr char const* FILENAME = "; filename=\"";
constexpr char const* CONTENT_TYPE = "Content-Type: ";
constexpr char const* DEFAULT_TMP = "/tmp";
constexpr char const* STREAM_PREFIX = "lum::webs::uploader: ";
constexpr char const* PARSER_PREFIX = "lum::web::uploader: ";
constexpr std::size_t WRITE_BUFFER = 1024;
constexpr std::size_t READ_BUFFER = 1024;
constexpr int NAME_TRIES = 200;
constexpr unsigned STEP_BASE = 264;
constexpr unsigned STEP_MODULUS = 173;
constexpr int SPACES_WITHOUT_TYPE = 3;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The boundary parameter's value starting at `at`: a quoted string
// without its quotes, or a token up to the parameter's end.
std::string parameterValue(std::string const& type, std::size_t at) {
    // boundary="a b" gives a b; with no closing quote, the rest of the text is the value.
    if (at < type.size() && type[at] == '"') {
        std::size_t const close = type.find('"', at + 1);
        return type.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    }
    // "abc; charset=x" gives "abc". Without an end character the count stays larger than what is
    // left, and substr stops at the end of the text.
    return type.substr(at, type.find_first_of("; \t", at) - at);
}

// Guards the three settings below, which registration calls and running streams share. It isn't
// recursive, so no uploader may be created or destroyed while it is held.
std::mutex settingsLock;
std::string uploadTempPath = DEFAULT_TMP;
std::map<std::string, std::size_t> streamLimits;  // registered path -> body limit
std::set<uploader const*> liveUploaders;           // those get_uploader may answer

// A new temporary file, created exclusively for the owner: the path and
// its descriptor, or -1 when no name was free (or the directory fails).
int createTemporary(std::string const& dir, std::string& path) {
    unsigned sum = STEP_BASE;
    for (unsigned char c : dir)
        sum += c;
    // The directory's bytes set the distance between tries: "/tmp" adds up to 384, and (264 + 384)
    // % 173 is 129. The first name uses the current time, the next one the time minus 129, and so
    // on.
    unsigned long step = sum % STEP_MODULUS;
    unsigned long t = static_cast<unsigned long>(std::time(nullptr));
    for (int i = 0; i < NAME_TRIES; ++i, t -= step) {
        std::string name = dir + "/ud" + std::to_string(t);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        // Only a name already taken is worth another try; a missing directory or a refused access
        // would fail for the next name too.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- the parser

multipart_parser::~multipart_parser() {
    // Closes but doesn't remove the file; abandon_part and delete_files do that, and must run
    // before the parser goes away.
    if (fd_ >= 0)
        ::close(fd_);
}

multipart_parser::setup multipart_parser::init(char const* content_type,
                                               std::string const& temporary_directory) {
    // A null type becomes a text that fails the prefix test, so it ends as not_multipart.
    std::string type = content_type ? content_type : "(NULL)";
    if (type.compare(0, std::strlen(MULTIPART), MULTIPART) != 0)
        return setup::not_multipart;
    std::size_t at = type.find(BOUNDARY);
    if (at == std::string::npos)
        return setup::no_boundary;
    std::string const boundary = parameterValue(type, at + std::strlen(BOUNDARY));
    if (boundary.empty())
        return setup::no_boundary;
    // With boundary abc the delimiter is "\r\n--abc", 7 bytes. The line end belongs to it, so it
    // doesn't end up in the part's data.
    delimiter_ = "\r\n--" + boundary;
    // the first delimiter may open the body without its line end
    window_ = "\r\n";
    temp_dir_ = temporary_directory.empty() ? DEFAULT_TMP : temporary_directory;
    return setup::ok;
}

// Keeps the first error only. The open part is dropped at once, while files already finished stay
// until delete_files.
void multipart_parser::fail(std::string const& text) {
    if (failed_)
        return;
    failed_ = true;
    error_ = text;
    abandon_part();
}

// An open descriptor marks an unfinished part, so a second call finds nothing to remove. Finished
// files are not touched.
void multipart_parser::abandon_part() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (!current_file_.path.empty())
            ::unlink(current_file_.path.c_str());
    }
    buffer_.clear();
}

void multipart_parser::delete_files() {
    abandon_part();
    for (auto& f : files)
        if (!f.path.empty())
            ::unlink(f.path.c_str());
}

// Stops at the byte that failed; later calls take nothing more and return false again.
bool multipart_parser::feed(char const* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length && !failed_; ++i)
        byte(bytes[i]);
    return !failed_;
}

multipart_parser::ending multipart_parser::where_it_ends() const {
    switch (state_) {
    case state::data:
        return ending::in_data;
    case state::boundary:
        return ending::complete;
    // Ending right after a delimiter counts as complete. The closing "--" also ends as complete:
    // its first '-' doesn't fit a part header and sends the parser back to state boundary.
    case state::part_header:
        return match_ == 0 ? ending::complete : ending::in_headers;
    default:
        return ending::in_headers;
    }
}

bool multipart_parser::flush_buffer() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        // An interrupted write is repeated with the same bytes, and a short write continues after
        // the bytes already taken.
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so it is reported as a full disk. fail clears
        // buffer_, so the loop must not go on after it.
        if (n <= 0) {
            fail("temporary file write failed: " +
                 lum::os::error_text(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

void multipart_parser::emit(char c) {
    if (!is_file_) {
        // Tested before the byte is added, so a value of exactly upload_field_limit bytes still
        // passes.
        if (current_field_.value.size() >= upload_field_limit) {
            fail("field value too long");
            return;
        }
        current_field_.value += c;
        return;
    }
    // File data is written in blocks of 1024 bytes; end_part writes the remainder.
    if (buffer_.size() >= WRITE_BUFFER && !flush_buffer())
        return;
    buffer_ += c;
    ++current_file_.size;
}

// The window keeps the last bytes; a byte that can no longer begin the
// delimiter leaves it as data (state data) or is dropped.
bool multipart_parser::delimiter_check(char c) {
    window_ += c;
    // The delimiter's own bytes were held back in the window until now, so none of them has been
    // emitted as data.
    if (window_.size() == delimiter_.size() && window_ == delimiter_) {
        window_.clear();
        return true;
    }
    // keep only a tail that may still grow into the delimiter
    while (!window_.empty() &&
           (window_.size() >= delimiter_.size() ||
            delimiter_.compare(0, window_.size(), window_) != 0)) {
        // With delimiter "\r\n--abc" and data "x\r\n\r\n--abc", x goes out at once. When the
        // window holds "\r\n\r", its first two bytes go out and the last "\r" stays, since it can
        // begin the delimiter. The delimiter then matches, and the data is "x\r\n".
        if (state_ == state::data)
            emit(window_[0]);
        window_.erase(0, 1);
        if (failed_)
            return false;
    }
    return false;
}

void multipart_parser::start_file() {
    std::string path;
    fd_ = createTemporary(temp_dir_, path);
    // This isn't a failure of the whole body: later parts are still read, and the skipped one
    // never reaches end_part, which is called from state data only.
    if (fd_ < 0) {
        state_ = state::boundary;  // no file: the part is skipped
        return;
    }
    current_file_.path = path;
    current_file_.size = 0;
    buffer_.clear();
    state_ = state::data;
}

void multipart_parser::end_part() {
    if (is_file_) {
        if (fd_ >= 0) {
            // A failed flush has already removed the file, so it must not be listed.
            if (!flush_buffer())
                return;
            ::close(fd_);
            fd_ = -1;
            // From here abandon_part no longer removes this file; delete_files still does.
            files.push_back(current_file_);
        }
    } else {
        fields.push_back(current_field_);
    }
}

void multipart_parser::header_window(char c) {
    head_[0] = head_[1];
    head_[1] = head_[2];
    head_[2] = head_[3];
    head_[3] = c;
}

// Feeds one byte to the state machine. States that read headers consume the byte and return; those
// that break pass it on to the delimiter search below. match_ is the position in the expected
// header text and must be 0 on entry to each state that compares.
void multipart_parser::byte(char c) {
    switch (state_) {
    case state::boundary:
        break;
    case state::part_header:
        // White space is skipped only before the first matched character, which takes in the line
        // end after the delimiter.
        if (match_ == 0 && isSpace(c))
            return;
        // A part must begin with this exact text. On a mismatch the part is skipped, and the byte
        // still goes to the delimiter search, because it may be the first one of the next
        // delimiter.
        if (c != DISPOSITION[match_]) {
            state_ = state::boundary;
            match_ = 0;
            break;
        }
        if (DISPOSITION[++match_] == '\0') {
            match_ = 0;
            part_name_.clear();
            is_file_ = true;
            state_ = state::name;
        }
        return;
    case state::name:
        if (c == '"') {
            match_ = 0;
            state_ = state::after_name;
        } else {
            part_name_ += c;
        }
        return;
    case state::after_name:
        // A line end straight after the name means a plain field. It goes into head_ as the first
        // byte of a possible blank line.
        if (match_ == 0 && (c == '\r' || c == '\n')) {
            current_field_ = upload_field{part_name_, ""};
            is_file_ = false;
            head_[0] = head_[1] = head_[2] = 0;
            head_[3] = c;
            state_ = state::blank_line;
            return;
        }
        if (match_ == 0 && isSpace(c))
            return;
        if (c != FILENAME[match_]) {
            state_ = state::boundary;
            match_ = 0;
            break;
        }
        if (FILENAME[++match_] == '\0') {
            current_file_ = upload_file_info{};
            // The temporary file's path comes from createTemporary; the names sent in the body are
            // only recorded.
            current_file_.name = part_name_;
            match_ = 0;
            state_ = state::filename;
        }
        return;
    case state::filename:
        if (c != '"') {
            current_file_.filename += c;
            return;
        }
        match_ = 0;
        if (current_file_.filename.empty()) {
            state_ = state::boundary;  // no file chosen
        } else {
            spaces_ = 0;
            state_ = state::after_filename;
        }
        return;
    case state::after_filename:
        // Tells a missing Content-Type from a present one. In "\r\nContent-Type: " two white space
        // characters come before the C. In "\r\n\r\n" the third one moves on to blank_line, and
        // the last "\n" then completes the blank line in head_.
        if (match_ == 0 && isSpace(c)) {
            if (spaces_ == 0)
                head_[0] = head_[1] = head_[2] = 0;
            header_window(c);
            if (++spaces_ >= SPACES_WITHOUT_TYPE)
                state_ = state::blank_line;
            return;
        }
        if (c != CONTENT_TYPE[match_]) {
            state_ = state::boundary;
            match_ = 0;
            break;
        }
        if (CONTENT_TYPE[++match_] == '\0') {
            match_ = 0;
            state_ = state::content_type;
        }
        return;
    case state::content_type:
        // The type ends at the first white space; the rest of the line passes through blank_line
        // without being kept.
        if (isSpace(c)) {
            head_[0] = head_[1] = head_[2] = 0;
            head_[3] = c;
            state_ = state::blank_line;
        } else {
            current_file_.content_type += c;
        }
        return;
    case state::blank_line:
        header_window(c);
        // Accepts "\n\n" as well as "\r\n\r\n". Further header lines are passed over, since
        // nothing but the blank line is looked for.
        if (head_[3] == '\n' &&
            (head_[2] == '\n' || (head_[0] == '\r' && head_[1] == '\n' && head_[2] == '\r'))) {
            window_.clear();
            if (is_file_)
                start_file();
            else
                state_ = state::data;
        }
        return;
    case state::data:
        break;
    }
    // preamble, epilogue, skipped parts and part data: look for the delimiter
    if (delimiter_check(c)) {
        // A delimiter in state boundary ends no part, so nothing is stored for preambles and
        // skipped parts.
        if (state_ == state::data)
            end_part();
        // end_part may fail on its last write; the parser must then not begin another part.
        if (failed_)
            return;
        match_ = 0;
        state_ = state::part_header;
    }
}

// ---------------------------------------------------------------- streamed

uploader::uploader() {
    std::lock_guard<std::mutex> held(settingsLock);
    liveUploaders.insert(this);
}

// Removes finished files as well as the open one. The uploader itself lives on until
// cleanup_cgi_stream.
void uploader::discard() { parser_.delete_files(); }

uploader::~uploader() {
    {
        std::lock_guard<std::mutex> held(settingsLock);
        liveUploaders.erase(this);
    }
    // After a failure no file is kept. After a good upload only an unfinished part goes, and the
    // finished files stay on disk for whoever took their paths.
    if (failed_)
        parser_.delete_files();
    else
        parser_.abandon_part();
}

// Reports and prints the first failure; process and finish do nothing after it.
void uploader::fail(char const* prefix, std::string const& text) {
    if (failed_)
        return;
    failed_ = true;
    error_ = text;
    std::cout << prefix << text << std::endl;
}

void uploader::init(websRec* request, std::string const& temporary_directory,
                    std::size_t body_limit) {
    request_ = request;
    limit_ = body_limit;
    char const* type = request ? websGetVar(request, "CONTENT_TYPE", nullptr) : nullptr;
    switch (parser_.init(type, temporary_directory)) {
    case multipart_parser::setup::not_multipart:
        fail(STREAM_PREFIX, "content type not multipart/form-data");
        return;
    case multipart_parser::setup::no_boundary:
        fail(STREAM_PREFIX, "content invalid, can't find boundary string");
        return;
    case multipart_parser::setup::ok:
        break;
    }
    // Not reached when the setup failed, so process and finish then ignore the body.
    initialised_ = true;
}

void uploader::process(char const* bytes, std::size_t length) {
    if (!initialised_ || failed_)
        return;
    taken_ += length;
    // Counts the whole body, delimiters and headers included, and a limit of 0 means none. With a
    // limit of 1000, byte 1000 still passes; the block that brings byte 1001 isn't parsed at all.
    if (limit_ > 0 && taken_ > limit_) {
        parser_.abandon_part();
        fail(PARSER_PREFIX, "upload too large");
        return;
    }
    if (!parser_.feed(bytes, length))
        fail(PARSER_PREFIX, parser_.error());
}

void uploader::finish() {
    if (!initialised_ || failed_)
        return;
    switch (parser_.where_it_ends()) {
    case multipart_parser::ending::complete:
        return;
    // The body stopped inside a file or a field value, before a delimiter closed it.
    case multipart_parser::ending::in_data:
        parser_.abandon_part();
        fail(PARSER_PREFIX, "premature file end");
        return;
    case multipart_parser::ending::in_headers:
        fail(PARSER_PREFIX, "incomplete part headers");
        return;
    }
}

void* create_cgi_stream(websRec* wp) {
    // Created before the lock is taken, because the constructor takes settingsLock itself and
    // would block forever under it.
    auto u = new uploader;
    std::string dir;
    std::size_t limit = 0;
    {
        std::lock_guard<std::mutex> held(settingsLock);
        dir = uploadTempPath;
        auto it = wp && wp->path ? streamLimits.find(wp->path) : streamLimits.end();
        if (it != streamLimits.end())
            limit = it->second;
    }
    // Works on copies of the settings, so the lock isn't held while init asks the core for the
    // content type or prints an error. A path without a registered limit gets 0, no limit.
    u->init(wp, dir, limit);
    return u;
}

int process_cgi_stream(void* arg, websRec*, char* bytes, int length) {
    if (arg && length > 0)
        static_cast<uploader*>(arg)->process(bytes, static_cast<std::size_t>(length));
    // Reports the block as taken even after a failure; the error stays in the uploader.
    return length;
}

int finish_cgi_stream(void* arg, websRec*) {
    if (arg)
        static_cast<uploader*>(arg)->finish();
    return 0;
}

// Ends the life begun in create_cgi_stream. The destructor decides which temporary files go.
void cleanup_cgi_stream(void* arg) { delete static_cast<uploader*>(arg); }

void register_upload_stream_path(char const* path, std::size_t body_limit) {
    {
        std::lock_guard<std::mutex> held(settingsLock);
        // Stored before the handler is defined, so the first stream on this path finds its limit.
        // A second registration replaces the limit; path must not be null, since it becomes a
        // string key.
        streamLimits[path] = body_limit;
    }
    websCGIStreamDefineHandler(path, create_cgi_stream, process_cgi_stream, finish_cgi_stream,
                               cleanup_cgi_stream);
}

void register_cgi_spawn_path(char const* path) { websCGISpawnDefinePath(path); }

// Applies to streams created afterwards; a running one keeps the directory it copied.
void set_upload_cgi_temp_path(char const* path) {
    std::lock_guard<std::mutex> held(settingsLock);
    uploadTempPath = path && *path ? path : DEFAULT_TMP;
}

uploader* get_uploader(request& r) {
    if (!r.record)
        return nullptr;
    auto u = static_cast<uploader*>(websCGIStreamGetArg(r.record));
    std::lock_guard<std::mutex> held(settingsLock);
    // The core hands back an untyped pointer, so it is only compared with the live uploaders and
    // not used before it is found among them.
    return u && liveUploaders.count(u) ? u : nullptr;
}

// ---------------------------------------------------------------- after the fact

void upload_decode(std::list<upload_file_info>& files, std::list<upload_field>& fields,
                   request& r, bool verbose, char const* body_file,
                   char const* temporary_directory, int env_count, char const** env) {
    auto page = [&](char const* text) {
        if (verbose)
            r.out << text;
    };
    int fd = body_file ? ::open(body_file, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        throw error("input file error", lum::os::error_text(errno));
    char const* type = nullptr;
    static constexpr char const KEY[] = "CONTENT_TYPE=";
    // No break here: if the variable appears twice, the last one counts.
    for (int i = 0; i < env_count && env && env[i]; ++i)
        if (std::strncmp(env[i], KEY, sizeof KEY - 1) == 0)
            type = env[i] + sizeof KEY - 1;
    multipart_parser parser;
    switch (parser.init(type, temporary_directory ? temporary_directory : "")) {
    case multipart_parser::setup::not_multipart:
        ::close(fd);
        page("<p>Failed, content type not multipart/form-data.</p>");
        throw error("content type", "not multipart/form-data");
    case multipart_parser::setup::no_boundary:
        ::close(fd);
        page("<p>Failed, boundary not found in content type</p>");
        throw error("content type", "boundary not found in content type");
    case multipart_parser::setup::ok:
        break;
    }
    // what the parser found goes to the caller's lists, also on a failure
    auto hand_over = [&] {
        // splice moves the entries out of the parser, so from then on the caller must remove the
        // temporary files.
        files.splice(files.end(), parser.files);
        fields.splice(fields.end(), parser.fields);
    };
    char buffer[READ_BUFFER];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            int saved = errno;
            ::close(fd);
            parser.abandon_part();
            hand_over();
            throw error("input file error", lum::os::error_text(saved));
        }
        if (n == 0)
            break;
        // Unlike the read error above, nothing is handed over here: the caller's lists stay as
        // they were, without the fields read so far.
        if (!parser.feed(buffer, static_cast<std::size_t>(n))) {
            ::close(fd);
            parser.delete_files();  // a bound or a full disk: nothing stays
            std::string text = parser.error();
            throw error(text, parser.last_file_name());
        }
    }
    ::close(fd);
    // Finished parts still reach the caller before the throw, so the caller must deal with their
    // files even when it catches the error.
    if (parser.where_it_ends() == multipart_parser::ending::in_data) {
        parser.abandon_part();
        std::string name = parser.last_file_name();
        hand_over();
        page("<p>Failed, EOF before file finished.</p>");
        throw error("EOF before file finished", name);
    }
    hand_over();
    // The parser's state, not its lists, gives the answer, so asking after hand_over is fine.
    if (parser.where_it_ends() == multipart_parser::ending::in_headers)
        throw error("incomplete part headers", "");
}

}  // namespace lum::web
