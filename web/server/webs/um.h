// The core's own user store: a small table database kept in a text file,
// users, groups and access limits over it, and a URL handler that checks
// requests against them.  Nothing in the daemon opens it or installs the
// handler: the device logs users in through the login step and its own
// users.  Its stored passwords are only scrambled, which protects nothing.
#pragma once

#include "webs/webs.h"

// ---------------------------------------------------------------- table database

enum { T_STRING = 1, T_INT = 0 };

struct dbTable_t {
    const char* name;
    int nColumns;
    const char* const* columnNames;
    const int* columnTypes;
};

enum {
    DB_ERR_GENERAL = -1,
    DB_ERR_COL_NOT_FOUND = -2,
    DB_ERR_ROW_NOT_FOUND = -4,
    DB_ERR_ROW_DELETED = -5,
    DB_ERR_TABLE_NOT_FOUND = -6,
    DB_ERR_TABLE_DELETED = -7,
    DB_ERR_BAD_FORMAT = -8,
};

enum { DB_CASE_INSENSITIVE = 1 };

int dbOpen();
void dbClose();
void dbZero(int did);
int dbRegisterDBSchema(const dbTable_t* schema);
// Files live in the product directory, which must be set first.
int dbLoad(int did, const char* filename);
// Written to a new temporary file (for the owner only), synced, then
// renamed over the target: the file is never missing.
int dbSave(int did, const char* filename);
int dbAddRow(int did, const char* table);
int dbDeleteRow(int did, const char* table, int row);
int dbSetTableNrow(int did, const char* table, int nRows);
int dbGetTableNrow(int did, const char* table);
int dbGetTableId(int did, const char* table);
char* dbGetTableName(int did, int tid);
int dbReadInt(int did, const char* table, const char* column, int row, int* value);
// *value points into the table until the cell changes.
int dbReadStr(int did, const char* table, const char* column, int row, char** value);
int dbWriteInt(int did, const char* table, const char* column, int row, int value);
int dbWriteStr(int did, const char* table, const char* column, int row, const char* value);
int dbSearchStr(int did, const char* table, const char* column, const char* value, int flags);

void basicSetProductDir(const char* dir);
char* basicGetProductDir();  // none until set

// ---------------------------------------------------------------- users

enum {
    UM_OK = 0,
    UM_ERR_GENERAL = -1,
    UM_ERR_NOT_FOUND = -2,
    UM_ERR_PROTECTED = -3,
    UM_ERR_DUPLICATE = -4,
    UM_ERR_IN_USE = -5,
    UM_ERR_BAD_NAME = -6,
    UM_ERR_BAD_PASSWORD = -7,
};

enum accessMeth_t { AM_NONE = 0, AM_FULL = 1, AM_BASIC = 2, AM_DIGEST = 3, AM_INVALID = 4 };

#define UM_USER_FILENAME "umconfig.txt"
#define UM_DEFAULT_SCRAMBLE_KEY "Tolvane-Webs user file scrambling key 2.1.8!"

int umOpen();
void umClose();
int umRestore(const char* filename);
int umCommit(const char* filename);
// The scrambling key of stored passwords (a copy is kept); files written
// with another key read back as other passwords.
void umSetScrambleKey(const char* key);

int umAddUser(const char* user, const char* password, const char* group, int prot, int disabled);
int umDeleteUser(const char* user);
int umAddGroup(const char* group, int priv, accessMeth_t am, int prot, int disabled);
int umDeleteGroup(const char* group);
int umAddAccessLimit(const char* url, accessMeth_t am, int secure, const char* group);
int umDeleteAccessLimit(const char* url);
int umUserExists(const char* user);
int umGroupExists(const char* group);
int umAccessLimitExists(const char* url);
int umGetGroupInUse(const char* group);

// The restored password in a new block (the caller frees it).
char* umGetUserPassword(const char* user);
int umSetUserPassword(const char* user, const char* password);
char* umGetUserGroup(const char* user);
int umSetUserGroup(const char* user, const char* group);
int umGetUserEnabled(const char* user);
int umSetUserEnabled(const char* user, int enabled);
int umGetUserProtected(const char* user);
int umSetUserProtected(const char* user, int prot);
int umGetGroupPrivilege(const char* group);
int umSetGroupPrivilege(const char* group, int priv);
accessMeth_t umGetGroupAccessMethod(const char* group);
int umSetGroupAccessMethod(const char* group, accessMeth_t am);
int umGetGroupEnabled(const char* group);
int umSetGroupEnabled(const char* group, int enabled);
int umGetGroupProtected(const char* group);
int umSetGroupProtected(const char* group, int prot);
accessMeth_t umGetAccessLimitMethod(const char* url);
int umSetAccessLimitMethod(const char* url, accessMeth_t am);
int umGetAccessLimitSecure(const char* url);
int umSetAccessLimitSecure(const char* url, int secure);
char* umGetAccessLimitGroup(const char* url);
int umSetAccessLimitGroup(const char* url, const char* group);

// Iteration by name in row order: none after the last.
char* umGetFirstUser();
char* umGetNextUser(const char* last);
char* umGetFirstGroup();
char* umGetNextGroup(const char* last);
char* umGetFirstAccessLimit();
char* umGetNextAccessLimit(const char* last);

// The longest registered prefix of url (a copy in a new block), none.
char* umGetAccessLimit(const char* url);
accessMeth_t umGetAccessMethodForURL(const char* limit);
int umUserCanAccessURL(const char* user, const char* limit);

// ---------------------------------------------------------------- the handler

int websSecurityHandler(webs_t wp, char* urlPrefix, char* webDir, void* arg, char* url,
                        char* path, char* query);
void websSecurityDelete();
void websSetPassword(const char* password);  // at most 32 bytes kept
char* websGetPassword();                      // a copy in a new block
