// The ej script engine of the ASP pages: the lexer, the engine records
// and their operations, and the bounds every evaluation runs under.
//
// All values are texts.  A number is a text of decimal digits and the
// truth values are "1" and "0".  Expressions have no precedence: they
// are evaluated strictly from left to right, and the logical operators
// group from the right with both sides always evaluated.
//
// Numbers are 64-bit: a run of digits beyond 9223372036854775807 reads as
// that value, and sums, differences and products wrap around modulo 2^64
// (two's complement), so no text ever makes the arithmetic undefined.
//
// Like the rest of the core this runs on the web thread only.
#pragma once

#include <cstdint>

#include "webs/emf.h"
#include "webs/webs.h"

// ---------------------------------------------------------------- tokens

enum {
    EJ_TOK_ERR = -1,
    EJ_TOK_LPAREN = 1,
    EJ_TOK_RPAREN = 2,
    EJ_TOK_IF = 3,
    EJ_TOK_ELSE = 4,
    EJ_TOK_LBRACE = 5,
    EJ_TOK_RBRACE = 6,
    EJ_TOK_LOGICAL = 7,
    EJ_TOK_EXPR = 8,
    EJ_TOK_SEMI = 9,
    EJ_TOK_LITERAL = 10,
    EJ_TOK_FUNCTION_NAME = 11,
    EJ_TOK_NEWLINE = 12,
    EJ_TOK_ID = 13,
    EJ_TOK_EOF = 14,
    EJ_TOK_COMMA = 15,
    EJ_TOK_VAR = 16,
    EJ_TOK_ASSIGNMENT = 17,
    EJ_TOK_FOR = 18,
    EJ_TOK_INC_DEC = 19,
    EJ_TOK_RETURN = 20,
};

// Operator codes: the single character of an operator token's text.
enum {
    EJ_EXPR_LESS = 1,
    EJ_EXPR_LESSEQ = 2,
    EJ_EXPR_GREATER = 3,
    EJ_EXPR_GREATEREQ = 4,
    EJ_EXPR_EQ = 5,
    EJ_EXPR_NOTEQ = 6,
    EJ_EXPR_PLUS = 7,
    EJ_EXPR_MINUS = 8,
    EJ_EXPR_DIV = 9,
    EJ_EXPR_MOD = 10,
    EJ_EXPR_LSHIFT = 11,
    EJ_EXPR_RSHIFT = 12,
    EJ_EXPR_MUL = 13,
    EJ_EXPR_INC = 15,
    EJ_EXPR_DEC = 16,
    EJ_EXPR_NOT = 17,
};

enum {
    EJ_COND_AND = 1,
    EJ_COND_OR = 2,
};

// What the parser asks the lexer for: only at the start of a statement
// are "if", "else", "var", "for" and "return" keywords.
enum {
    EJ_LEX_EXPR = 0,
    EJ_LEX_STMT = 1,
};

// ---------------------------------------------------------------- records

enum {
    EJ_TOKEN_INIT = 110,     // token buffer's first size
    EJ_SCRIPT_INIT = 1023,   // script queue's first size
    EJ_TABLE_SIZE = 64,      // an engine's own tables
    EJ_ERROR_LIMIT = 4096,   // a formatted error message
};

// Bounds of one page (with the pages it includes) or of one evaluation
// outside a page.  Past one the evaluation fails with its message, and
// every evaluation of the page still running fails with it.
enum {
    EJ_MAX_STEPS = 20000,       // statements parsed and loop passes
    EJ_MAX_DEPTH = 48,          // nested blocks, statements, parentheses and calls
    EJ_MAX_TEXT = 262144,       // bytes of a text the evaluator makes (a sum of
                                // texts, the arguments of a call together)
    EJ_MAX_WORK = 4194304,      // bytes of script read, of texts copied and of
                                // output written by "write"
};

// One script being read: the unread text (read text stays before it in
// the same buffer, which gives the current line for error messages), the
// token being collected and one put-back token.
struct ejInput {
    ringq_t tokbuf;          // the token's characters, kept terminated
    ringq_t script;          // the unread script text
    char* putBackToken;      // text of the put-back token, or none
    int putBackTokenId;      // its id; 0 when there is none
    int lineNumber;          // from 1, counts the newlines read
};

// A function call being collected.
struct ejFunc {
    char* fname;
    char** args;             // copies of the argument texts
    int nArgs;
};

enum {
    EJ_FLAGS_VARIABLES = 0x2,  // the global variable table is the engine's own
    EJ_FLAGS_FUNCTIONS = 0x4,  // the function table is the engine's own
};

struct ejEngine {
    ejInput* input;          // the script being evaluated; none between evaluations
    sym_fd_t functions;
    sym_fd_t* variables;     // block tables, each stored as its id plus one
    int variableMax;         // blocks in use
    ejFunc* func;            // the call being collected
    char* result;            // value of the last expression or call
    char* error;             // last error message with its line
    char* token;             // current token text
    int tid;                 // current token id
    int eid;                 // own index in ejHandles
    int flags;
    intptr_t userHandle;     // the page's request record
};
B_CHECK_ALIGNMENT(ejInput);
B_CHECK_ALIGNMENT(ejEngine);
B_CHECK_ALIGNMENT(ejFunc);

// The engine records by handle; ejMax is -1 before the first engine.
extern void** ejHandles;
extern int ejMax;


// ---------------------------------------------------------------- lexer

int ejLexOpen(ejEngine* ep);
void ejLexClose(ejEngine* ep);
int ejLexOpenScript(ejEngine* ep, const char* script);
void ejLexCloseScript(ejEngine* ep);
void ejLexSaveInputState(ejEngine* ep, ejInput* copy);
void ejLexRestoreInputState(ejEngine* ep, ejInput* copy);
void ejLexFreeInputState(ejEngine* ep, ejInput* copy);
char* ejLexLineText(ejEngine* ep);  // the current line read so far, allocated
int ejLexGetToken(ejEngine* ep, int state);
void ejLexPutbackToken(ejEngine* ep, int tid, const char* text);

// ---------------------------------------------------------------- engines

int ejOpenEngine(sym_fd_t variables, sym_fd_t functions);
void ejCloseEngine(int eid);
char* ejEval(int eid, const char* script, char** message);
char* ejEvalBlock(int eid, const char* script, char** message);
char* ejEvalFile(int eid, const char* path, char** message);
int ejOpenBlock(int eid);
int ejCloseBlock(int eid, int block);

int ejSetGlobalFunction(int eid, const char* name, ejFunction fn, intptr_t arg);
int ejSetGlobalFunctionDirect(sym_fd_t functions, const char* name, ejFunction fn,
                              intptr_t arg);
ejFunction ejGetGlobalFunction(int eid, const char* name);
int ejRemoveGlobalFunction(int eid, const char* name);
sym_fd_t ejGetFunctionTable(int eid);
sym_fd_t ejGetVariableTable(int eid);

int ejGetVar(int eid, const char* name, char** value);
void ejSetLocalVar(int eid, const char* name, const char* value);
void ejSetVar(int eid, const char* name, const char* value);
void ejSetGlobalVar(int eid, const char* name, const char* value);
void ejSetResult(int eid, const char* text);
char* ejGetResult(int eid);
void ejSetUserHandle(int eid, intptr_t handle);
intptr_t ejGetUserHandle(int eid);
int ejGetLineNumber(int eid);
int ejArgs(int argc, char** argv, const char* format, ...);
void ejError(ejEngine* ep, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------- bounds

// A page run: the outermost one starts a fresh budget.  Evaluations
// outside a page open their own.
void ejBudgetEnter();
void ejBudgetLeave();
// Ends the current run: every evaluation still running fails with the
// reason (a static text).
void ejBudgetExceed(const char* reason);
// The reason the run ended, or none while it may go on.
const char* ejBudgetExceeded();
// Counts bytes against the work bound; false (the run ended) past it.
bool ejBudgetCharge(long bytes);

// ---------------------------------------------------------------- ASP pages (also webs.h)

// Enters or replaces a function of the process-wide ASP table; 0, or -1
// when the table cannot take it.
int websAspDefine(const char* name, ejFunction fn, intptr_t arg);
// The file of the page being evaluated (the innermost one while a page
// includes another), or none.
const char* websAspCurrentPage();
// The ASP function "write": its arguments, one blank between two.
int websAspWrite(int eid, webs_t wp, int argc, char** argv, intptr_t arg);

// ---------------------------------------------------------------- the core's script evaluator

enum { EMF_SCRIPT_EJSCRIPT = 2 };

// Runs a script on an engine of that kind: 0, or -1 with the error text
// in *result (allocated; the caller frees it).
int scriptEval(int engine, const char* script, char** result, int eid);

// The text after any leading blanks, tabs, carriage returns and newlines.
char* websSkipWhite(char* text);
