// Multipart form bodies ("multipart/form-data") turned into the plain
// fields and the uploaded files, each file in a temporary file of its own
// ("/tmp/ud" and a number, created exclusively for the owner): streamed
// while the body arrives (`uploader`, for the paths registered with
// register_upload_stream_path) or decoded from a saved body
// (`upload_decode`).  Both share one parser.
//
// A part ends at its delimiter: CR LF, "--" and the boundary (the first
// one may stand at the very start of the body without CR LF).  Field
// values are bounded, and a streamed body may be given a limit; past
// either, or when a temporary file cannot take the bytes, the upload
// fails and its files are deleted.
#pragma once

#include <list>
#include <string>

#include "lum/web/error.h"

struct websRec;

namespace lum::web {

class request;

struct upload_field {
    std::string name;
    std::string value;
};

struct upload_file_info {
    std::string name;           // the form field's name
    std::string filename;       // as the browser sent it, never empty
    std::string path;           // the temporary file
    std::string content_type;   // empty when the part had none
    int size = 0;               // bytes in the temporary file
};

// The longest field value kept.
constexpr std::size_t upload_field_limit = 4096;

// The parser both ways share: feed it the body in any pieces.
class multipart_parser {
public:
    multipart_parser() = default;
    ~multipart_parser();
    multipart_parser(multipart_parser const&) = delete;
    multipart_parser& operator=(multipart_parser const&) = delete;

    // The boundary from a content type; false when it is not multipart
    // form data ("content type") or has no boundary.
    enum class setup { ok, not_multipart, no_boundary };
    setup init(char const* content_type, std::string const& temporary_directory);
    // False once the upload has failed (error() says why).
    bool feed(char const* bytes, std::size_t length);
    // Deletes the temporary files of every file part, finished or not.
    void delete_files();

    enum class ending { complete, in_data, in_headers };
    ending where_it_ends() const;
    // Closes the file of an unfinished part (and deletes it).
    void abandon_part();

    bool failed() const { return failed_; }
    std::string const& error() const { return error_; }
    // The form field name of the last file part begun.
    std::string const& last_file_name() const { return current_file_.name; }

    std::list<upload_file_info> files;
    std::list<upload_field> fields;

private:
    enum class state {
        boundary,        // preamble, skipped parts, epilogue
        part_header,     // the disposition literal
        name,
        after_name,
        filename,
        after_filename,
        content_type,
        blank_line,      // the end of the part's headers
        data,
    };

    void fail(std::string const& text);
    void byte(char c);
    bool delimiter_check(char c);   // true: the delimiter just completed
    void emit(char c);
    void start_file();
    void end_part();
    bool flush_buffer();
    void header_window(char c);

    std::string delimiter_;        // CR LF "--" boundary
    std::string window_;           // the last bytes, at most the delimiter's length
    std::string temp_dir_;
    state state_ = state::boundary;
    std::size_t match_ = 0;        // position in the literal being matched
    char head_[4] = {};            // the last four header bytes
    int spaces_ = 0;               // white space after the file name
    bool is_file_ = false;
    std::string part_name_;
    upload_field current_field_;
    upload_file_info current_file_;
    int fd_ = -1;                  // the open temporary file
    std::string buffer_;           // file bytes not yet written
    bool failed_ = false;
    std::string error_;
};

// One streamed upload; the server core owns it through the stream state
// of its request.
class uploader {
public:
    uploader();
    ~uploader();
    uploader(uploader const&) = delete;
    uploader& operator=(uploader const&) = delete;

    // body_limit: the most body bytes taken, 0 for no limit.
    void init(websRec* request, std::string const& temporary_directory,
              std::size_t body_limit = 0);
    void process(char const* bytes, std::size_t length);
    void finish();
    bool is_valid() const { return initialised_ && !failed_; }
    std::string const& error() const { return error_; }

    std::list<upload_file_info>& files() { return parser_.files; }
    // Deletes the files of a body that no CGI will take over (its request
    // was refused).
    void discard();
    std::list<upload_field>& fields() { return parser_.fields; }

private:
    void fail(char const* prefix, std::string const& text);

    multipart_parser parser_;
    websRec* request_ = nullptr;   // not owned
    bool initialised_ = false;
    bool failed_ = false;
    std::string error_;
    std::size_t limit_ = 0;
    std::size_t taken_ = 0;
};

// Bodies posted to exactly this path stream into an uploader; body_limit
// bounds them (0: no limit).
void register_upload_stream_path(char const* path, std::size_t body_limit = 0);
void register_cgi_spawn_path(char const* path);
void set_upload_cgi_temp_path(char const* path);
// The uploader of the request's body stream; null when the body was not
// streamed into one.
uploader* get_uploader(request& r);

// Decodes a saved body (CGI environment entries "NAME=value" give its
// "CONTENT_TYPE"); appends to the lists; throws lum::web::error.
void upload_decode(std::list<upload_file_info>& files, std::list<upload_field>& fields,
                   request& r, bool verbose, char const* body_file,
                   char const* temporary_directory, int env_count, char const** env);

// The stream callbacks of the server core.
void* create_cgi_stream(websRec* wp);
int process_cgi_stream(void* arg, websRec* wp, char* bytes, int length);
int finish_cgi_stream(void* arg, websRec* wp);
void cleanup_cgi_stream(void* arg);

}  // namespace lum::web
