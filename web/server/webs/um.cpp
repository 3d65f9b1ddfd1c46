/*
 * Keeps users, groups and URL access limits in small in-memory tables, stores them in a text file,
 * and decides from them whether a request may go on. The um calls find a row by its name and use
 * the db calls to read or change its cells. umOpen must register the schemas first, and the
 * product directory must be set before umRestore or umCommit can reach the file. For a request,
 * websSecurityHandler finds the nearest limit above the path, then checks the connection, the
 * access method, the user and group, and last the password.
 */
#include "webs/um.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// ---------------------------------------------------------------- tables

using cell = std::variant<long, std::string>;
using row = std::optional<std::vector<cell>>;  // none: deleted

// A row's index in rows is its row number, and its cells stand in the schema's column order. The
// schema is only pointed to, so it must outlive the table.
struct table {
    const dbTable_t* schema;
    std::vector<row> rows;

    // The match is exact, including case. Callers tell a missing column by its negative result.
    int column(const char* name) const {
        for (int i = 0; i < schema->nColumns; ++i)
            if (std::strcmp(schema->columnNames[i], name) == 0)
                return i;
        return DB_ERR_COL_NOT_FOUND;
    }
};

// Registering a table may move the others in this vector, so a pointer from findTable must not be
// kept across dbRegisterDBSchema.
std::vector<table> tables;
// While this is unset, dbSave and dbLoad refuse with -1.
std::optional<std::string> productDir;
// Passwords are stored scrambled with this key, so changing it while rows exist changes what
// umGetUserPassword makes of them.
std::string scrambleKey = UM_DEFAULT_SCRAMBLE_KEY;
// The last name given to umRestore or umCommit, used again when they get null.
std::string userFile = UM_USER_FILENAME;
int umOpenCount = 0;
// A single password separate from the users table, used only by websSetPassword and
// websGetPassword.
std::string websPassword;

table* findTable(const char* name) {
    for (auto& t : tables)
        if (name && std::strcmp(t.schema->name, name) == 0)
            return &t;
    return nullptr;
}

// The cell of (table, column, row), or an error code.
int locate(const char* tname, const char* cname, int r, table** t, int* c) {
    *t = findTable(tname);
    if (!*t)
        return DB_ERR_TABLE_NOT_FOUND;
    *c = (*t)->column(cname);
    // The output column may hold a negative code on this path, so callers use t and c only after a
    // result of 0.
    if (*c < 0)
        return DB_ERR_COL_NOT_FOUND;
    if (r < 0 || r >= static_cast<int>((*t)->rows.size()))
        return DB_ERR_ROW_NOT_FOUND;
    // A deleted row is within range but has no cells. This test must come before any access to
    // them, and it has its own code.
    if (!(*t)->rows[static_cast<size_t>(r)])
        return DB_ERR_ROW_DELETED;
    return 0;
}

// The type of each cell is fixed here: long for T_INT, text for anything else. The typed reads
// rely on it.
std::vector<cell> emptyRow(const dbTable_t* s) {
    std::vector<cell> cells;
    for (int i = 0; i < s->nColumns; ++i)
        cells.push_back(s->columnTypes[i] == T_INT ? cell(0L) : cell(std::string()));
    return cells;
}

// Dereferences productDir, so callers must have checked that it is set.
std::string pathOf(const char* filename) { return *productDir + "/" + filename; }

// ---------------------------------------------------------------- the user tables

const char* const userColumns[] = {"name", "password", "group", "prot", "disable"};
const int userTypes[] = {T_STRING, T_STRING, T_STRING, T_INT, T_INT};
const char* const groupColumns[] = {"name", "priv", "method", "prot", "disable"};
const int groupTypes[] = {T_STRING, T_INT, T_INT, T_INT, T_INT};
const char* const accessColumns[] = {"name", "method", "secure", "group"};
const int accessTypes[] = {T_STRING, T_INT, T_INT, T_STRING};
const dbTable_t usersTable = {"users", 5, userColumns, userTypes};
const dbTable_t groupsTable = {"groups", 5, groupColumns, groupTypes};
const dbTable_t accessTable = {"access", 4, accessColumns, accessTypes};

// XOR with the key, leaving a character where the result would be a
// NUL or white space: the same call restores the text.
std::string scramble(std::string text) {
    // An empty key leaves the text as it is, and the test also keeps the modulo from dividing by
    // zero.
    for (size_t i = 0; i < text.size() && !scrambleKey.empty(); ++i) {
        // With the key "k", 'c' becomes 0x08 and a second pass brings 'c' back. 'a' would become
        // 0x0A, a line break that would split the saved line, so it stays 'a' in both passes.
        // Restoring needs a text without white space, which validName ensures for passwords.
        char x = static_cast<char>(text[i] ^ scrambleKey[i % scrambleKey.size()]);
        if (x != '\0' && !std::isspace(static_cast<unsigned char>(x)))
            text[i] = x;
    }
    return text;
}

// Gives the first row with exactly this name, or a negative value for a null name, an unknown
// table or no match.
int rowOf(const char* tname, const char* name) {
    return name ? dbSearchStr(0, tname, "name", name, 0) : -1;
}

// Applied to passwords as well as names. The file holds one value per line and loading strips
// leading blanks, so white space would not survive intact.
bool validName(const char* s) {
    if (!s || !*s)
        return false;
    for (; *s; ++s)
        if (std::isspace(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// An unknown name and a failed read both give the fallback, so a caller who must tell them apart
// has to check existence first.
int readInt(const char* tname, const char* name, const char* column, int fallback) {
    int r = rowOf(tname, name), v = fallback;
    if (r < 0 || dbReadInt(0, tname, column, r, &v) < 0)
        return fallback;
    return v;
}

// The result points into the table cell: it must not be freed, and it is good only until that cell
// is rewritten or its row removed.
char* readStr(const char* tname, const char* name, const char* column) {
    int r = rowOf(tname, name);
    char* v = nullptr;
    if (r < 0 || dbReadStr(0, tname, column, r, &v) < 0)
        return nullptr;
    return v;
}

// A missing name is reported as such; the various database errors are folded into UM_ERR_GENERAL.
int writeInt(const char* tname, const char* name, const char* column, int value) {
    int r = rowOf(tname, name);
    if (r < 0)
        return UM_ERR_NOT_FOUND;
    return dbWriteInt(0, tname, column, r, value) < 0 ? UM_ERR_GENERAL : UM_OK;
}

int writeStr(const char* tname, const char* name, const char* column, const char* value) {
    int r = rowOf(tname, name);
    if (r < 0)
        return UM_ERR_NOT_FOUND;
    return dbWriteStr(0, tname, column, r, value) < 0 ? UM_ERR_GENERAL : UM_OK;
}

int deleteNamed(const char* tname, const char* name) {
    int r = rowOf(tname, name);
    if (r < 0)
        return UM_ERR_NOT_FOUND;
    return dbDeleteRow(0, tname, r) < 0 ? UM_ERR_GENERAL : UM_OK;
}

// Success gives the new row's number, not UM_OK, so that the caller can fill the other columns.
// Callers take a negative result as the error to pass on.
int addNamed(const char* tname, const char* name) {
    if (rowOf(tname, name) >= 0)
        return UM_ERR_DUPLICATE;
    int r = dbAddRow(0, tname);
    if (r < 0 || dbWriteStr(0, tname, "name", r, name) < 0)
        return UM_ERR_GENERAL;
    return r;
}

// Walks names in row order. The last name is looked up anew on each call, so deleting it before
// asking for the next one ends the walk with null.
char* nameAfter(const char* tname, const char* last) {
    table* t = findTable(tname);
    if (!t)
        return nullptr;
    size_t start = 0;
    if (last) {
        int r = rowOf(tname, last);
        if (r < 0)
            return nullptr;
        start = static_cast<size_t>(r) + 1;
    }
    // Deleted slots are passed over. The name is column 0 of the three user tables and is text,
    // which the std::get here requires.
    for (size_t i = start; i < t->rows.size(); ++i)
        if (t->rows[i])
            return const_cast<char*>(std::get<std::string>((*t->rows[i])[0]).c_str());
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- database

int dbOpen() { return 0; }

// Drops the schemas along with the rows, so the tables must be registered again before use.
void dbClose() { tables.clear(); }

// The tables stay registered, and row numbers start again from 0.
void dbZero(int) {
    for (auto& t : tables)
        t.rows.clear();
}

// The schema pointer is kept, not a copy. A second table of the same name is refused and the first
// one stays.
int dbRegisterDBSchema(const dbTable_t* schema) {
    if (!schema || findTable(schema->name))
        return DB_ERR_GENERAL;
    trace(4, "DB: Registering database table <%s>\n", schema->name);
    tables.push_back(table{schema, {}});
    return 0;
}

// New rows go at the end and the slots of deleted ones are not used again.
int dbAddRow(int, const char* tname) {
    table* t = findTable(tname);
    if (!t)
        return DB_ERR_TABLE_NOT_FOUND;
    trace(5, "DB: Adding a row to table <%s>\n", tname);
    t->rows.push_back(emptyRow(t->schema));
    return static_cast<int>(t->rows.size()) - 1;
}

int dbDeleteRow(int, const char* tname, int r) {
    table* t = findTable(tname);
    if (!t)
        return DB_ERR_TABLE_NOT_FOUND;
    if (r < 0 || r >= static_cast<int>(t->rows.size()) || !t->rows[static_cast<size_t>(r)]) {
        trace(3, "DB: Unable to delete row <%d> from table <%s>\n", r, tname);
        return DB_ERR_ROW_NOT_FOUND;
    }
    // The slot stays, so later rows keep their numbers: after row 1 of three is deleted, row 2 is
    // still row 2.
    t->rows[static_cast<size_t>(r)].reset();
    trace(5, "DB: Deleted row <%d> from table <%s>\n", r, tname);
    return 0;
}

// Tables only grow here: from 2 rows, a request for 5 adds three empty ones, while a request for 1
// is ignored and still returns 0.
int dbSetTableNrow(int, const char* tname, int n) {
    table* t = findTable(tname);
    if (!t)
        return DB_ERR_TABLE_NOT_FOUND;
    if (n < 0 || n <= static_cast<int>(t->rows.size())) {
        trace(4, "DB: Ignoring row set to <%d> in table <%s>\n", n, tname);
        return 0;
    }
    trace(4, "DB: Setting rows to <%d> in table <%s>\n", n, tname);
    while (static_cast<int>(t->rows.size()) < n)
        t->rows.push_back(emptyRow(t->schema));
    return 0;
}

// Deleted rows are counted too, so this is the upper limit for row numbers and not the number of
// live rows.
int dbGetTableNrow(int, const char* tname) {
    table* t = findTable(tname);
    return t ? static_cast<int>(t->rows.size()) : DB_ERR_TABLE_NOT_FOUND;
}

// The id is the table's place in the order of registration, and dbGetTableName turns it back into
// the name.
int dbGetTableId(int, const char* tname) {
    for (size_t i = 0; i < tables.size(); ++i)
        if (tname && std::strcmp(tables[i].schema->name, tname) == 0)
            return static_cast<int>(i);
    return DB_ERR_TABLE_NOT_FOUND;
}

char* dbGetTableName(int, int tid) {
    if (tid < 0 || tid >= static_cast<int>(tables.size()))
        return nullptr;
    return const_cast<char*>(tables[static_cast<size_t>(tid)].schema->name);
}

// On any error the caller's value is left as it was.
int dbReadInt(int, const char* tname, const char* cname, int r, int* value) {
    table* t;
    int c;
    if (int rc = locate(tname, cname, r, &t, &c))
        return rc;
    auto const& v = (*t->rows[static_cast<size_t>(r)])[static_cast<size_t>(c)];
    if (!std::holds_alternative<long>(v))
        return DB_ERR_BAD_FORMAT;
    *value = static_cast<int>(std::get<long>(v));
    return 0;
}

// Hands out a pointer into the cell, not a copy; a later write to the cell or deletion of the row
// makes it stale.
int dbReadStr(int, const char* tname, const char* cname, int r, char** value) {
    table* t;
    int c;
    if (int rc = locate(tname, cname, r, &t, &c))
        return rc;
    auto const& v = (*t->rows[static_cast<size_t>(r)])[static_cast<size_t>(c)];
    if (!std::holds_alternative<std::string>(v))
        return DB_ERR_BAD_FORMAT;
    *value = const_cast<char*>(std::get<std::string>(v).c_str());
    return 0;
}

int dbWriteInt(int, const char* tname, const char* cname, int r, int value) {
    table* t;
    int c;
    if (int rc = locate(tname, cname, r, &t, &c))
        return rc;
    // Assigning to a cell would silently change its type and make later reads fail, so the schema
    // is asked first.
    if (t->schema->columnTypes[c] != T_INT)
        return DB_ERR_BAD_FORMAT;
    (*t->rows[static_cast<size_t>(r)])[static_cast<size_t>(c)] = static_cast<long>(value);
    return 0;
}

// A null value is stored as the empty text, since a std::string cannot be built from null.
int dbWriteStr(int, const char* tname, const char* cname, int r, const char* value) {
    table* t;
    int c;
    if (int rc = locate(tname, cname, r, &t, &c))
        return rc;
    if (t->schema->columnTypes[c] != T_STRING)
        return DB_ERR_BAD_FORMAT;
    (*t->rows[static_cast<size_t>(r)])[static_cast<size_t>(c)] = std::string(value ? value : "");
    return 0;
}

// Gives the first live row that matches. No match, a null value or a column of numbers ends in -1.
int dbSearchStr(int, const char* tname, const char* cname, const char* value, int flags) {
    table* t = findTable(tname);
    if (!t)
        return DB_ERR_TABLE_NOT_FOUND;
    int c = t->column(cname);
    if (c < 0)
        return DB_ERR_COL_NOT_FOUND;
    for (size_t i = 0; i < t->rows.size(); ++i) {
        if (!t->rows[i])
            continue;
        auto const* s = std::get_if<std::string>(&(*t->rows[i])[static_cast<size_t>(c)]);
        if (!s || !value)
            continue;
        bool equal = (flags & DB_CASE_INSENSITIVE) ? strcasecmp(s->c_str(), value) == 0
                                                   : *s == value;
        if (equal)
            return static_cast<int>(i);
    }
    return -1;
}

void basicSetProductDir(const char* dir) {
    if (!dir) {
        productDir.reset();
        return;
    }
    std::string d = dir;
    // One trailing slash is dropped because pathOf adds its own: "/data/" becomes "/data". A lone
    // "/" is kept.
    if (d.size() > 1 && d.back() == '/')
        d.pop_back();
    productDir = d;
}

// The pointer is good until the next basicSetProductDir.
char* basicGetProductDir() { return productDir ? const_cast<char*>(productDir->c_str()) : nullptr; }

// The whole text is built in memory, written to a temporary file and renamed over the target, so a
// failure on the way leaves the old file in place.
int dbSave(int, const char* filename) {
    if (!productDir || !filename)
        return -1;
    trace(5, "%s", "DB: About to save database to file\n");
    std::string text;
    for (auto const& t : tables) {
        text += std::string("TABLE=") + t.schema->name + "\n";
        for (size_t r = 0; r < t.rows.size(); ++r) {
            if (!t.rows[r])
                continue;
            auto const& cells = *t.rows[r];
            if (auto const* first = std::get_if<std::string>(&cells[0]); first && first->empty())
                continue;  // rows without a first column are not kept
            // The number only marks where a row starts. Loading numbers rows afresh, so rows 0 and
            // 2 come back as 0 and 1.
            text += "ROW=" + std::to_string(r) + "\n";
            for (int c = 0; c < t.schema->nColumns; ++c) {
                auto const& v = cells[static_cast<size_t>(c)];
                text += std::string(t.schema->columnNames[c]) + "=" +
                        (std::holds_alternative<long>(v) ? std::to_string(std::get<long>(v))
                                                         : std::get<std::string>(v)) +
                        "\n";
            }
        }
    }
    std::string target = pathOf(filename);
    // The temporary file lies beside the target because rename cannot cross file systems. mkostemp
    // replaces the X characters in place, so temporary then holds the real name.
    std::string temporary = target + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);  // exclusive, mode 0600
    if (fd < 0) {
        trace(1, "WARNING: Failed to open file %s\n", temporary.c_str());
        return -1;
    }
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from what is done. An interrupted
    // call is repeated; any other failure leaves done short, which the check below notices.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename, so that after a crash the target name does not
    // lead to contents that were never stored.
    bool written = done == text.size() && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even when writing failed; its own error
    // also counts as a failed save.
    if (::close(fd) != 0 || !written) {
        trace(1, "WARNING: Failed to write to file %s\n", temporary.c_str());
        ::unlink(temporary.c_str());
        return -1;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        trace(1, "WARNING: Failed to rename %s to %s\n", temporary.c_str(), target.c_str());
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

// Rows are added to those already present, so umRestore empties the tables first. Lines that
// cannot be used are skipped and the result is still 0.
int dbLoad(int, const char* filename) {
    if (!productDir || !filename)
        return -1;
    std::string path = pathOf(filename);
    trace(4, "DB: About to read data file <%s>\n", path.c_str());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        trace(3, "%s", errno == ENOENT ? "DB: No persistent data file present.\n"
                                       : "DB: Failed to stat persistent data file.\n");
        return -1;
    }
    if (st.st_size == 0) {
        trace(3, "%s", "DB: Persistent data file is empty.\n");
        return -1;
    }
    // O_NOFOLLOW makes the open fail if the file itself is a symbolic link. A failed open skips
    // the read loop and is reported below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        ::close(fd);
    // A read error is caught before any line is parsed, so half a file adds no rows.
    if (fd < 0 || n < 0) {
        trace(3, "%s", "DB: Persistent data read failed.\n");
        return -1;
    }
    table* current = nullptr;
    int r = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its line break; then the rest of the text is taken.
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first '=' divides the line, so a value may contain more of them: "password=a=b"
        // gives the value "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            trace(5, "DB: Failed to crack line %s\n", line.c_str());
            continue;
        }
        // Only leading blanks are removed; those at the end of a value stay.
        auto trim = [](std::string s) {
            size_t i = 0;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            return s.substr(i);
        };
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "TABLE") {
            // An unknown table sets current to null, which skips its lines up to the next TABLE.
            // Resetting r makes column lines before the first ROW count for nothing.
            current = findTable(value.c_str());
            r = -1;
        } else if (!current) {
            continue;  // an unknown table's lines
        } else if (key == "ROW") {
            r = dbAddRow(0, current->schema->name);
        } else if (r >= 0) {
            int c = current->column(key.c_str());
            if (c < 0) {
                trace(3, "DB: Unable to find column <%s> in table <%s>\n", key.c_str(),
                      current->schema->name);
                continue;
            }
            // Base 0 lets strtol read "0x10" as 16 and "010" as 8; a text without a number gives
            // 0.
            if (current->schema->columnTypes[c] == T_INT)
                dbWriteInt(0, current->schema->name, key.c_str(), r,
                           static_cast<int>(std::strtol(value.c_str(), nullptr, 0)));
            else
                dbWriteStr(0, current->schema->name, key.c_str(), r, value.c_str());
        }
    }
    return 0;
}

// ---------------------------------------------------------------- users

int umOpen() {
    // Opens are counted, and only the first registers the tables and resets the file name.
    if (umOpenCount++ > 0)
        return 0;
    dbOpen();
    dbRegisterDBSchema(&usersTable);
    dbRegisterDBSchema(&groupsTable);
    dbRegisterDBSchema(&accessTable);
    userFile = UM_USER_FILENAME;
    return 0;
}

void umClose() {
    // The last close drops the tables without saving, so umCommit has to come before it. A close
    // without an open is ignored.
    if (umOpenCount <= 0 || --umOpenCount > 0)
        return;
    dbClose();
}

int umRestore(const char* filename) {
    if (filename)
        userFile = filename;
    trace(3, "UM: Loading User Configuration from file <%s>\n", userFile.c_str());
    // The old rows go before the file is read, so a failed load leaves the tables empty.
    dbZero(0);
    return dbLoad(0, userFile.c_str());
}

int umCommit(const char* filename) {
    if (filename)
        userFile = filename;
    trace(3, "UM: Writing User Configuration to file <%s>\n", userFile.c_str());
    return dbSave(0, userFile.c_str());
}

// Null gives the empty key, with which passwords are stored unchanged.
void umSetScrambleKey(const char* key) { scrambleKey = key ? key : ""; }

// Name, password and group are checked before the row is added, so a refused user leaves nothing
// behind. The group must already exist.
int umAddUser(const char* user, const char* password, const char* group, int prot, int disabled) {
    if (!validName(user))
        return UM_ERR_BAD_NAME;
    if (!validName(password))
        return UM_ERR_BAD_PASSWORD;
    if (!group || !umGroupExists(group))
        return UM_ERR_NOT_FOUND;
    trace(3, "UM: Adding User <%s>\n", user);
    int r = addNamed("users", user);
    if (r < 0)
        return r;
    dbWriteStr(0, "users", "password", r, scramble(password).c_str());
    dbWriteStr(0, "users", "group", r, group);
    dbWriteInt(0, "users", "prot", r, prot);
    dbWriteInt(0, "users", "disable", r, disabled);
    return UM_OK;
}

int umDeleteUser(const char* user) {
    trace(3, "UM: Deleting User <%s>\n", user ? user : "");
    // An unknown user reads as unprotected and goes on to deleteNamed, which reports
    // UM_ERR_NOT_FOUND.
    if (umGetUserProtected(user))
        return UM_ERR_PROTECTED;
    return deleteNamed("users", user);
}

int umAddGroup(const char* group, int priv, accessMeth_t am, int prot, int disabled) {
    if (!validName(group))
        return UM_ERR_BAD_NAME;
    trace(3, "UM: Adding group <%s>\n", group);
    int r = addNamed("groups", group);
    if (r < 0)
        return r;
    dbWriteInt(0, "groups", "priv", r, priv);
    dbWriteInt(0, "groups", "method", r, am);
    dbWriteInt(0, "groups", "prot", r, prot);
    dbWriteInt(0, "groups", "disable", r, disabled);
    return UM_OK;
}

int umDeleteGroup(const char* group) {
    trace(3, "UM: Deleting Group <%s>\n", group ? group : "");
    // Use is checked before protection, so a group that is both in use and protected gives
    // UM_ERR_IN_USE.
    if (umGetGroupInUse(group))
        return UM_ERR_IN_USE;
    if (umGetGroupProtected(group))
        return UM_ERR_PROTECTED;
    return deleteNamed("groups", group);
}

// The url serves as the row's name and need only be non-empty. A null group is stored as empty
// text, which umGetAccessMethodForURL takes as no group.
int umAddAccessLimit(const char* url, accessMeth_t am, int secure, const char* group) {
    if (!url || !*url)
        return UM_ERR_BAD_NAME;
    trace(3, "UM: Adding Access Limit for <%s>\n", url);
    int r = addNamed("access", url);
    if (r < 0)
        return r;
    dbWriteInt(0, "access", "method", r, am);
    dbWriteInt(0, "access", "secure", r, secure);
    dbWriteStr(0, "access", "group", r, group ? group : "");
    return UM_OK;
}

int umDeleteAccessLimit(const char* url) {
    trace(3, "UM: Deleting Access Limit for <%s>\n", url ? url : "");
    return deleteNamed("access", url);
}

int umUserExists(const char* user) { return rowOf("users", user) >= 0; }
int umGroupExists(const char* group) { return rowOf("groups", group) >= 0; }
int umAccessLimitExists(const char* url) { return rowOf("access", url) >= 0; }

// A group counts as in use when a user belongs to it or an access limit names it.
int umGetGroupInUse(const char* group) {
    return group && (dbSearchStr(0, "users", "group", group, 0) >= 0 ||
                     dbSearchStr(0, "access", "group", group, 0) >= 0);
}

// Unlike the other text getters this returns a new copy, already unscrambled, which the caller
// must free.
char* umGetUserPassword(const char* user) {
    char* stored = readStr("users", user, "password");
    return stored ? bstrdup(scramble(stored).c_str()) : nullptr;
}

int umSetUserPassword(const char* user, const char* password) {
    trace(3, "UM: Attempting to change the password for user <%s>\n", user ? user : "");
    if (!validName(password))
        return UM_ERR_BAD_PASSWORD;
    return writeStr("users", user, "password", scramble(password).c_str());
}

char* umGetUserGroup(const char* user) { return readStr("users", user, "group"); }
int umSetUserGroup(const char* user, const char* group) {
    if (!group || !umGroupExists(group))
        return UM_ERR_NOT_FOUND;
    return writeStr("users", user, "group", group);
}
// Any stored value but 1 means enabled, and an unknown user reads as enabled too, so
// umUserCanAccessURL checks existence first.
int umGetUserEnabled(const char* user) { return readInt("users", user, "disable", 0) != 1; }
int umSetUserEnabled(const char* user, int enabled) {
    return writeInt("users", user, "disable", enabled ? 0 : 1);
}
int umGetUserProtected(const char* user) { return readInt("users", user, "prot", 0); }
int umSetUserProtected(const char* user, int prot) { return writeInt("users", user, "prot", prot); }
int umGetGroupPrivilege(const char* group) { return readInt("groups", group, "priv", 0); }
int umSetGroupPrivilege(const char* group, int priv) {
    return writeInt("groups", group, "priv", priv);
}
accessMeth_t umGetGroupAccessMethod(const char* group) {
    return static_cast<accessMeth_t>(readInt("groups", group, "method", AM_INVALID));
}
int umSetGroupAccessMethod(const char* group, accessMeth_t am) {
    return writeInt("groups", group, "method", am);
}
// An unknown group reads as enabled, but its privilege reads as 0, which umUserCanAccessURL
// refuses.
int umGetGroupEnabled(const char* group) { return readInt("groups", group, "disable", 0) != 1; }
int umSetGroupEnabled(const char* group, int enabled) {
    return writeInt("groups", group, "disable", enabled ? 0 : 1);
}
int umGetGroupProtected(const char* group) { return readInt("groups", group, "prot", 0); }
int umSetGroupProtected(const char* group, int prot) {
    return writeInt("groups", group, "prot", prot);
}
// An unknown url gives AM_INVALID, distinct from a stored AM_NONE.
accessMeth_t umGetAccessLimitMethod(const char* url) {
    return static_cast<accessMeth_t>(readInt("access", url, "method", AM_INVALID));
}
int umSetAccessLimitMethod(const char* url, accessMeth_t am) {
    return writeInt("access", url, "method", am);
}
int umGetAccessLimitSecure(const char* url) { return readInt("access", url, "secure", 0); }
int umSetAccessLimitSecure(const char* url, int secure) {
    return writeInt("access", url, "secure", secure);
}
char* umGetAccessLimitGroup(const char* url) { return readStr("access", url, "group"); }
int umSetAccessLimitGroup(const char* url, const char* group) {
    return writeStr("access", url, "group", group);
}

char* umGetFirstUser() { return nameAfter("users", nullptr); }
char* umGetNextUser(const char* last) { return nameAfter("users", last); }
char* umGetFirstGroup() { return nameAfter("groups", nullptr); }
char* umGetNextGroup(const char* last) { return nameAfter("groups", last); }
char* umGetFirstAccessLimit() { return nameAfter("access", nullptr); }
char* umGetNextAccessLimit(const char* last) { return nameAfter("access", last); }

// Tries the path and then its parents: "/docs/a/b.html", "/docs/a", "/docs", and then null. The
// nearest limit wins, and the caller frees the returned copy.
char* umGetAccessLimit(const char* url) {
    std::string text = url ? url : "";
    auto separator = [](char c) { return c == '/' || c == '\\'; };
    while (!text.empty()) {
        if (umAccessLimitExists(text.c_str()))
            return bstrdup(text.c_str());
        while (!text.empty() && !separator(text.back()))
            text.pop_back();
        // Runs of separators go together, so "/docs//a" is followed directly by "/docs". Each turn
        // shortens the text, so the loop ends.
        while (!text.empty() && separator(text.back()))
            text.pop_back();
    }
    return nullptr;
}

// A group named by the limit decides with its own method, and the limit's method counts only
// without one. No limit at all means AM_FULL.
accessMeth_t umGetAccessMethodForURL(const char* limit) {
    if (!limit)
        return AM_FULL;
    char* group = umGetAccessLimitGroup(limit);
    if (group && *group)
        return umGetGroupAccessMethod(group);
    return umGetAccessLimitMethod(limit);
}

int umUserCanAccessURL(const char* user, const char* limit) {
    if (!umUserExists(user) || !umGetUserEnabled(user))
        return 0;
    char* group = umGetUserGroup(user);
    // Privilege 0, a disabled group or the method AM_NONE shuts out all members of the group,
    // whatever the limit says.
    if (group && *group && (umGetGroupPrivilege(group) == 0 || !umGetGroupEnabled(group) ||
                            umGetGroupAccessMethod(group) == AM_NONE))
        return 0;
    // Without a limit the account and group checks above are enough.
    if (!limit)
        return 1;
    if (umGetAccessLimitMethod(limit) == AM_NONE)
        return 0;
    char* limitGroup = umGetAccessLimitGroup(limit);
    if (!limitGroup || !*limitGroup || !group || !*group)
        return 1;
    // The names must match exactly, including case.
    return std::strcmp(group, limitGroup) == 0;
}

// ---------------------------------------------------------------- the handler

int websSecurityHandler(webs_t wp, char*, char*, void*, char*, char* path, char*) {
    // The handler returns 0 to let the request go on and 1 once it has answered with an error. The
    // smart pointer frees the limit's copy on each way out.
    std::unique_ptr<char, void (*)(char*)> limit(umGetAccessLimit(path),
                                                 [](char* p) { bfreeSafe(p); });
    if (!limit)
        return 0;
    // This comes before the identity checks, so a limit that demands a secure connection does not
    // ask for a password over a plain one.
    if (umGetAccessLimitSecure(limit.get()) && !(wp->flags & WEBS_FLAG_SECURE)) {
        trace(3, "SEC: Non-secure access attempted on <%s>\n", path);
        websError(wp, 405, "%s", "Access Denied\nSecure access is required.");
        return 1;
    }
    accessMeth_t am = umGetAccessMethodForURL(limit.get());
    // A closed path is answered as if the page did not exist.
    if (am == AM_NONE) {
        websError(wp, 404, "%s", "Page Not Found");
        return 1;
    }
    const char* user = wp->user;
    if (!user || !*user) {
        // Full access needs no user, but a request that does name one goes through the checks
        // below even here.
        if (am == AM_FULL)
            return 0;
        // The flag is set before websError, so it is already on the request when the 401 is made.
        if (am == AM_DIGEST)
            wp->flags |= WEBS_FLAG_DIGEST;
        websError(wp, 401, "%s", "Access to this document requires a User ID");
        return 1;
    }
    if (!umUserExists(user)) {
        trace(3, "SEC: Unknown user <%s> attempted to access <%s>\n", user, path);
        websError(wp, 401, "%s", "Access Denied\nUnknown User");
        return 1;
    }
    if (!umUserCanAccessURL(user, limit.get())) {
        websError(wp, 403, "%s", "Access Denied\nProhibited User");
        return 1;
    }
    std::unique_ptr<char, void (*)(char*)> stored(umGetUserPassword(user),
                                                  [](char* p) { bfreeSafe(p); });
    bool pass = false;
    if (wp->password && *wp->password) {
        size_t n = std::strlen(wp->password);
        // CRYPTO_memcmp reads n bytes from both sides, so the lengths must agree first. Its time
        // does not depend on where the texts differ.
        pass = stored && std::strlen(stored.get()) == n &&
               CRYPTO_memcmp(stored.get(), wp->password, n) == 0;
        if (!pass)
            trace(3, "SEC: Password fail for user <%s>attempt to access <%s>\n", user, path);
    } else if (wp->digestResponse && stored) {
        // websCalcDigest gets only wp, so the stored password is lent to it through wp->password.
        // The old pointer must be put back before stored frees its text, or the request would keep
        // a dangling one.
        char* given = wp->password;
        wp->password = stored.get();
        char* expected = websCalcDigest(wp);
        wp->password = given;
        pass = expected && std::strlen(expected) == std::strlen(wp->digestResponse) &&
               CRYPTO_memcmp(expected, wp->digestResponse, std::strlen(expected)) == 0;
        bfreeSafe(expected);
    } else {
        // The request names a user but brings neither a password nor a digest that can be checked,
        // so it is asked for one.
        if (am == AM_DIGEST)
            wp->flags |= WEBS_FLAG_DIGEST;
        websError(wp, 401, "%s", "Access to this document requires a password");
        return 1;
    }
    if (!pass) {
        websError(wp, 401, "%s", "Access Denied\nWrong Password");
        return 1;
    }
    return 0;
}

void websSecurityDelete() { websUrlHandlerDelete(websSecurityHandler); }

void websSetPassword(const char* password) {
    constexpr size_t PASSWORD_LIMIT = 32;
    // At most 32 bytes are kept, so of a 40-byte password the first 32 remain. Null stores the
    // empty text.
    websPassword = std::string(password ? password : "").substr(0, PASSWORD_LIMIT);
}

// Returns a copy that the caller owns, so a later websSetPassword does not affect it.
char* websGetPassword() { return bstrdup(websPassword.c_str()); }
