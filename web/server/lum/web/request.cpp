/*
 * Gives page code its hold on the request record of the web server core: variables, form field
 * names and rights are read from it, results go to the script engine, and the answer is written
 * back. Page text passes through the out stream while headers, files and errors go straight to the
 * record, so done, error and copy flush out first to keep the order. Methods that use the record
 * test it first and fall back to an empty value, false or no action. Rights come from AUTH_PERMS,
 * so the login step has to run before access_allowed can grant anything.
 */
#include "lum/web/request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "webs/ej.h"
#include "webs/webs.h"

namespace lum::web {
namespace {

constexpr int COPY_BLOCK = 2048;
constexpr int DUMP_BLOCK = 128;
constexpr int DUMP_FILE_MODE = 0600;
constexpr char const* PLAIN_TEXT = "text/plain";

// "AUTH_PERMS" holds three places, each the right's letter or '-'.
constexpr std::size_t PERMS_LENGTH = 3;
// The order counts: place i here goes with bits[i] in access_allowed and with the letters
// make_perms_string writes.
constexpr char const* PERMS_LETTERS = "rwx";

// The output holds none of the four characters replaced, so escaping a text twice changes nothing
// more.
std::string escaped(char const* text) {
    std::string out;
    out.reserve(std::strlen(text));
    for (char const* p = text; *p; ++p) {
        switch (*p) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

}  // namespace

std::string escaped_result(std::string const& text) { return escaped(text.c_str()); }

bool query_has_field(char const* query, char const* name) {
    if (!query || !name)
        return false;
    std::string const text = query;
    std::size_t start = 0;
    // A start equal to the size is still legal for substr and stands for an empty last field; one
    // past it would throw. For "a=1&b%20c=2" start runs 0, 4, 12 and the loop ends at 12, past the
    // size of 11.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t const equals = text.find('=', start);
        // The name ends at '=' only if that lies inside this field: in "a&b=1" the first '='
        // belongs to b, so the name of the first field ends at '&'.
        std::string field = text.substr(start, (equals < end ? equals : end) - start);
        // Decoding in place works because the decoded text is never longer. The string keeps its
        // old size, so the comparison below has to stop at the NUL and not use size().
        websDecodeUrl(field.data(), field.c_str(), static_cast<int>(field.size()));
        if (std::strcmp(field.c_str(), name) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool request::is_form_field(char const* name) const {
    return record && query_has_field(record->query, name);
}

char const* request::get_var(char const* name, char const* dflt) const {
    char const* value = record ? websGetVar(record, name, dflt) : dflt;
    return value ? value : "";
}

bool request::test_var(char const* name) const { return record && websTestVar(record, name); }

void request::set_var(char const* name, char const* value) {
    if (record)
        websSetVar(record, name, value);
}

bool request::access_allowed(lum::acl::permissions wanted) const {
    char const* perms = record ? websGetVar(record, "AUTH_PERMS", nullptr) : nullptr;
    if (!perms || std::strlen(perms) != PERMS_LENGTH)
        return false;
    // The whole value is checked before any right is read from it, so a malformed one such as
    // "rwz" refuses even a request for read alone.
    for (std::size_t i = 0; i < PERMS_LENGTH; ++i)
        if (perms[i] != PERMS_LETTERS[i] && perms[i] != '-')
            return false;
    unsigned const bits[PERMS_LENGTH] = {lum::acl::perm_read, lum::acl::perm_write,
                                         lum::acl::perm_execute};
    // With "rw-", asking for write and execute fails at the third place, while asking for write
    // alone passes.
    for (std::size_t i = 0; i < PERMS_LENGTH; ++i)
        if ((wanted & bits[i]) && perms[i] == '-')
            return false;
    return true;
}

bool request::is_secure() const { return record && (record->flags & WEBS_FLAG_SECURE); }

void request::set_result(char const* text, bool escape) {
    if (!text)
        text = "";
    // The set searched here must match the cases in escaped; a character added only there would
    // slip through unescaped when it stands alone.
    if (escape && std::strpbrk(text, "<>\"'"))
        ejSetResult(eid, escaped(text).c_str());
    else
        ejSetResult(eid, text);
}

void request::set_result(std::string const& text, bool escape) { set_result(text.c_str(), escape); }

void request::set_result(int value) { ejSetResult(eid, std::to_string(value).c_str()); }

void request::set_result(unsigned long value) { ejSetResult(eid, std::to_string(value).c_str()); }

void request::set_result(unsigned long long value) {
    ejSetResult(eid, std::to_string(value).c_str());
}

void request::done(int code) {
    // Text still buffered in out has to reach the record before websDone ends the request.
    out.flush();
    if (websValid(record))
        websDone(record, code);
}

void request::redirect(char const* url) {
    if (websValid(record))
        websRedirect(record, url);
}

void request::error(int code, char const* text) {
    out.flush();
    // The text is passed as an argument and not as the format, so a '%' in it is harmless.
    if (websValid(record))
        websError(record, code, "%s", text ? text : "");
}

void request::header(char const* type) {
    if (!websValid(record))
        return;
    std::string block = "HTTP/1.0 200 OK\r\n";
    if (char* date = websGetDateString(nullptr)) {
        block += std::string("Date: ") + date + "\r\n";
        // The date text was allocated by the core and goes back through bfree, not free.
        bfree(date);
    }
    block += std::string("Server: ") + WEBS_NAME + "\r\n";
    block += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    block += std::string("Content-type: ") + (type ? type : PLAIN_TEXT) + "\r\n\r\n";
    websWriteBlock(record, block.data(), static_cast<int>(block.size()));
    // Tells the core that the header is out, so that it does not put another one in front of the
    // body.
    record->flags |= WEBS_FLAG_HEADER_SENT;
}

// A plain file leaves from its descriptor as the client reads, after
// what was written before, as long as it was when copied; anything else
// is read into the output queue.
void request::copy(char const* file) {
    out.flush();
    if (!websValid(record) || !file)
        return;
    int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat s {};
    // The test is made on the open descriptor, so it speaks of the very file that will be sent
    // even if the path changes meanwhile.
    if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
        // The descriptor passes to the core here, which still reads from it after this call
        // returns; closing it on this path would cut the file off.
        websWriteFile(record, fd, static_cast<long long>(s.st_size));
        return;
    }
    char buf[COPY_BLOCK];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        if (websWriteQueued(record, buf, static_cast<int>(n)) < 0)
            break;
    ::close(fd);
}

bool request::dump_input_to_file(char const* file) {
    int fd = file ? ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, DUMP_FILE_MODE) : -1;
    if (fd < 0)
        return false;
    socketRec* sp = websValid(record) ? socketPtr(record->socketId) : nullptr;
    if (sp) {
        unsigned char buf[DUMP_BLOCK];
        int n;
        // Reading takes the bytes out of the queue, so a later reader of the connection does not
        // see them again. Without a live connection the file is left empty and the result is still
        // true.
        while ((n = ringqGetBlk(&sp->inputQueue, buf, sizeof buf)) > 0)
            if (::write(fd, buf, static_cast<size_t>(n)) != n)
                break;
    }
    ::close(fd);
    return true;
}

int request::get_fd() const {
    socketRec* sp = record ? socketPtr(record->socketId) : nullptr;
    return sp ? sp->fd : -1;
}

void request::close_fd() {
    socketRec* sp = record ? socketPtr(record->socketId) : nullptr;
    if (sp && sp->fd >= 0) {
        ::close(sp->fd);
        // The number may soon belong to another open file; with -1 a second close_fd does nothing
        // and get_fd reports none.
        sp->fd = -1;
    }
}

}  // namespace lum::web
