// The ej lexer: the characters of one script block into tokens, with one
// put-back token and the current line for error messages.  Its state can
// be saved and restored, which replays the parts of a "for" loop.
//
// What the pages are written for:
// - "if", "else", "var" and "for" take the character after them along
//   (so "if(" loses its parenthesis); "return" gives back only '(' and ';';
// - a '*' inside a comment swallows the character after it, so "**/"
//   does not end a block comment, and a line comment takes its newline;
// - an escape can put a NUL byte into a literal, which ends its text;
// - blanks and newlines may stand between a function's name and its '('.
#include <cctype>
#include <cstring>

#include "lum/hex_digit.h"
#include "webs/ej.h"

namespace {

ringq_t* tokenQueue(ejEngine* ep) { return &ep->input->tokbuf; }

char* tokenText(ejEngine* ep) { return reinterpret_cast<char*>(tokenQueue(ep)->readPos); }

// -1 at the end of the script.  The script lies in its queue unwrapped
// (put there once, only read), so a byte is read straight from it.
int inputGetc(ejEngine* ep) {
    ejInput* ip = ep->input;
    ringq_t* sq = &ip->script;
    int c;
    if (sq->readPos < sq->writePos && sq->readPos + 1 < sq->bufEnd)
        c = *sq->readPos++;
    else
        c = ringqGetc(sq);
    if (c == '\n')
        ++ip->lineNumber;
    return c;
}

void inputPutback(ejEngine* ep, int c) {
    if (c < 0)
        return;
    ejInput* ip = ep->input;
    ringqInsertc(&ip->script, static_cast<char>(c));
    if (c == '\n')
        --ip->lineNumber;
}

// False when the token cannot grow ("Token too big").
bool tokenAddChar(ejEngine* ep, int c) {
    ringq_t* tq = tokenQueue(ep);
    // the token is emptied before each one, so it never wraps either
    if (tq->bufStart && tq->readPos <= tq->writePos && tq->writePos + 2 < tq->bufEnd) {
        *tq->writePos++ = static_cast<unsigned char>(c);
        *tq->writePos = '\0';
        return true;
    }
    if (ringqPutc(tq, static_cast<char>(c)) < 0) {
        ejError(ep, "%s", "Token too big");
        return false;
    }
    ringqAddNull(tq);
    return true;
}

int oneChar(ejEngine* ep, int c, int tid) { return tokenAddChar(ep, c) ? tid : EJ_TOK_ERR; }

int syntaxError(ejEngine* ep) {
    ejError(ep, "%s", "Syntax Error");
    return EJ_TOK_ERR;
}

int digitValue(int c, int base) {
    int v = lum::hex_digit_value(static_cast<char>(c));
    return v < base ? v : -1;
}

// A number of at most `digits` digits of `base`; the first other
// character is given back.
int charConvert(ejEngine* ep, int base, int digits) {
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        int c = inputGetc(ep);
        if (c < 0)
            break;
        int d = digitValue(c, base);
        if (d < 0) {
            inputPutback(ep, c);
            break;
        }
        value = value * base + d;
    }
    return value;
}

constexpr int OCTAL_DIGITS = 3;
constexpr int HEX_DIGITS = 2;
constexpr int BYTE_MASK = 0xff;

// The character an escape stands for, -1 after recording an error.
int escape(ejEngine* ep) {
    int c = inputGetc(ep);
    if (c < 0) {
        ejError(ep, "%s", "Unmatched Quote");
        return -1;
    }
    if (c >= '0' && c <= '9') {
        inputPutback(ep, c);
        return charConvert(ep, 8, OCTAL_DIGITS) & BYTE_MASK;
    }
    switch (c) {
    case 'n': return '\n';
    case 'b': return '\b';
    case 'f': return '\f';
    case 't': return '\t';
    case 'r': return '\r';
    case 'x': return charConvert(ep, 16, HEX_DIGITS);
    case 'u': {
        int high = charConvert(ep, 16, HEX_DIGITS);
        int low = charConvert(ep, 16, HEX_DIGITS);
        return (high * 16 + low) & BYTE_MASK;
    }
    case '"':
    case '\'':
    case '\\':
        return c;
    default:
        ejError(ep, "%s", "Invalid Escape Sequence");
        return -1;
    }
}

int quotedString(ejEngine* ep, int quote) {
    int c = inputGetc(ep);
    if (c < 0)
        return syntaxError(ep);
    while (c != quote) {
        if (c < 0) {
            ejError(ep, "%s", "Unmatched Quote");
            return EJ_TOK_ERR;
        }
        if (c == '\\' && (c = escape(ep)) < 0)
            return EJ_TOK_ERR;
        if (!tokenAddChar(ep, c))
            return EJ_TOK_ERR;
        c = inputGetc(ep);
    }
    return EJ_TOK_LITERAL;
}

// After "/*" or "//": false at the end of the script.
bool skipComment(ejEngine* ep, int style) {
    for (;;) {
        int c = inputGetc(ep);
        if (c < 0)
            return false;
        if (style == '/' && c == '\n')
            return true;
        if (c == '*') {
            c = inputGetc(ep);
            if (c < 0)
                return false;
            if (style == '/' ? c == '\n' : c == '/')
                return true;
        }
    }
}

bool isIdentifierChar(int c) {
    return std::isalnum(c) || c == '$' || c == '_' || c == '\\';
}

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct keyword {
    const char* text;
    int tid;
};
const keyword takingTheNext[] = {
    {"if", EJ_TOK_IF}, {"else", EJ_TOK_ELSE}, {"var", EJ_TOK_VAR}, {"for", EJ_TOK_FOR}};

int identifier(ejEngine* ep, int c, int state) {
    while (isIdentifierChar(c)) {
        if (c != '\\' && !tokenAddChar(ep, c))
            return EJ_TOK_ERR;
        c = inputGetc(ep);
    }
    if (ringqLen(tokenQueue(ep)) == 0 && c >= 0 && !isBlank(c)) {
        // a character that starts no token
        if (!tokenAddChar(ep, c))
            return EJ_TOK_ERR;
        c = -1;
    }
    char* text = tokenText(ep);
    if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '$' && text[0] != '_') {
        ejError(ep, "Invalid identifier %s", text);
        return EJ_TOK_ERR;
    }
    if (state == EJ_LEX_STMT) {
        for (auto const& k : takingTheNext)
            if (std::strcmp(text, k.text) == 0)
                return k.tid;  // the character after it goes with it
        if (std::strcmp(text, "return") == 0) {
            if (c == '(' || c == ';')
                inputPutback(ep, c);
            return EJ_TOK_RETURN;
        }
    }
    while (isBlank(c))
        c = inputGetc(ep);
    if (c < 0)
        return EJ_TOK_ID;
    inputPutback(ep, c);
    return c == '(' ? EJ_TOK_FUNCTION_NAME : EJ_TOK_ID;
}

// The character after c decides between two tokens: `second` followed
// by it makes the first token, anything else is given back.
bool followedBy(ejEngine* ep, int second) {
    int c = inputGetc(ep);
    if (c == second)
        return true;
    inputPutback(ep, c);
    return false;
}

int getLexicalToken(ejEngine* ep, int state) {
    for (;;) {
        int c = inputGetc(ep);
        switch (c) {
        case -1:
            return EJ_TOK_EOF;
        case ' ':
        case '\t':
        case '\r':
            continue;
        case '\n':
            return EJ_TOK_NEWLINE;
        case '(': return oneChar(ep, c, EJ_TOK_LPAREN);
        case ')': return oneChar(ep, c, EJ_TOK_RPAREN);
        case '{': return oneChar(ep, c, EJ_TOK_LBRACE);
        case '}': return oneChar(ep, c, EJ_TOK_RBRACE);
        case ';': return oneChar(ep, c, EJ_TOK_SEMI);
        case ',': return oneChar(ep, c, EJ_TOK_COMMA);
        case '*': return oneChar(ep, EJ_EXPR_MUL, EJ_TOK_EXPR);
        case '%': return oneChar(ep, EJ_EXPR_MOD, EJ_TOK_EXPR);
        case '!':
            return oneChar(ep, followedBy(ep, '=') ? EJ_EXPR_NOTEQ : EJ_EXPR_NOT, EJ_TOK_EXPR);
        case '&':
            if (inputGetc(ep) != '&')
                return syntaxError(ep);
            return oneChar(ep, EJ_COND_AND, EJ_TOK_LOGICAL);
        case '|':
            if (inputGetc(ep) != '|')
                return syntaxError(ep);
            return oneChar(ep, EJ_COND_OR, EJ_TOK_LOGICAL);
        case '<':
            if (followedBy(ep, '<'))
                return oneChar(ep, EJ_EXPR_LSHIFT, EJ_TOK_EXPR);
            return oneChar(ep, followedBy(ep, '=') ? EJ_EXPR_LESSEQ : EJ_EXPR_LESS, EJ_TOK_EXPR);
        case '>':
            if (followedBy(ep, '>'))
                return oneChar(ep, EJ_EXPR_RSHIFT, EJ_TOK_EXPR);
            return oneChar(ep, followedBy(ep, '=') ? EJ_EXPR_GREATEREQ : EJ_EXPR_GREATER,
                           EJ_TOK_EXPR);
        case '=':
            if (followedBy(ep, '='))
                return oneChar(ep, EJ_EXPR_EQ, EJ_TOK_EXPR);
            return oneChar(ep, '=', EJ_TOK_ASSIGNMENT);
        case '+':
            if (followedBy(ep, '+'))
                return oneChar(ep, EJ_EXPR_INC, EJ_TOK_INC_DEC);
            return oneChar(ep, EJ_EXPR_PLUS, EJ_TOK_EXPR);
        case '-':
            if (followedBy(ep, '-'))
                return oneChar(ep, EJ_EXPR_DEC, EJ_TOK_INC_DEC);
            return oneChar(ep, EJ_EXPR_MINUS, EJ_TOK_EXPR);
        case '/': {
            int next = inputGetc(ep);
            if (next == '*' || next == '/') {
                if (!skipComment(ep, next))
                    return syntaxError(ep);
                continue;
            }
            inputPutback(ep, next);
            return oneChar(ep, EJ_EXPR_DIV, EJ_TOK_EXPR);
        }
        case '"':
        case '\'':
            return quotedString(ep, c);
        default:
            if (c >= '0' && c <= '9') {
                do {
                    if (!tokenAddChar(ep, c))
                        return EJ_TOK_ERR;
                    c = inputGetc(ep);
                } while (c >= '0' && c <= '9');
                inputPutback(ep, c);
                return EJ_TOK_LITERAL;
            }
            return identifier(ep, c, state);
        }
    }
}

}  // namespace

int ejLexOpen(ejEngine*) { return 0; }

void ejLexClose(ejEngine*) {}

int ejLexOpenScript(ejEngine* ep, const char* script) {
    auto* ip = static_cast<ejInput*>(balloc(sizeof(ejInput)));
    if (!ip)
        return -1;
    std::memset(ip, 0, sizeof *ip);
    if (ringqOpen(&ip->tokbuf, EJ_TOKEN_INIT, -1) < 0) {
        bfree(ip);
        return -1;
    }
    if (ringqOpen(&ip->script, EJ_SCRIPT_INIT, -1) < 0) {
        ringqClose(&ip->tokbuf);
        bfree(ip);
        return -1;
    }
    int len = static_cast<int>(std::strlen(script));
    if (ringqPutBlk(&ip->script, reinterpret_cast<const unsigned char*>(script), len) != len) {
        ringqClose(&ip->script);
        ringqClose(&ip->tokbuf);
        bfree(ip);
        return -1;
    }
    ringqAddNull(&ip->script);
    ip->lineNumber = 1;
    ep->input = ip;
    return 0;
}

void ejLexCloseScript(ejEngine* ep) {
    ejInput* ip = ep->input;
    if (!ip)
        return;
    bfreeSafe(ip->putBackToken);
    ringqClose(&ip->tokbuf);
    ringqClose(&ip->script);
    bfree(ip);
    ep->input = nullptr;
}

// The queues' storage is shared with the saved state: restoring rewinds
// the reading position.
void ejLexSaveInputState(ejEngine* ep, ejInput* copy) {
    ejInput* ip = ep->input;
    *copy = *ip;
    copy->putBackToken = ip->putBackToken ? bstrdup(ip->putBackToken) : nullptr;
}

void ejLexRestoreInputState(ejEngine* ep, ejInput* copy) {
    ejInput* ip = ep->input;
    // the token buffer is emptied by every token; only the script rewinds
    if (ip->script.bufStart == copy->script.bufStart)
        ip->script = copy->script;
    ip->putBackTokenId = copy->putBackTokenId;
    bfreeSafe(ip->putBackToken);
    ip->putBackToken = copy->putBackToken ? bstrdup(copy->putBackToken) : nullptr;
    ip->lineNumber = copy->lineNumber;
}

void ejLexFreeInputState(ejEngine*, ejInput* copy) {
    bfreeSafe(copy->putBackToken);
    copy->putBackToken = nullptr;
}

// The script never wraps in its queue (it is put there once and only
// read), so what was read lies before the reading position.
char* ejLexLineText(ejEngine* ep) {
    ejInput* ip = ep ? ep->input : nullptr;
    if (!ip || !ip->script.bufStart)
        return bstrdup("");
    const unsigned char* end = ip->script.readPos;
    const unsigned char* start = end;
    while (start > ip->script.bufStart && start[-1] != '\n')
        --start;
    int len = static_cast<int>(end - start);
    auto* text = static_cast<char*>(balloc(len + 1));
    if (!text)
        return nullptr;
    std::memcpy(text, start, static_cast<size_t>(len));
    text[len] = '\0';
    return text;
}

int ejLexGetToken(ejEngine* ep, int state) {
    ejInput* ip = ep->input;
    ringq_t* tq = tokenQueue(ep);
    ringqFlush(tq);
    ep->tid = EJ_TOK_ERR;
    if (ip->putBackTokenId > 0) {
        ringqPutStr(tq, ip->putBackToken ? ip->putBackToken : "");
        ep->tid = ip->putBackTokenId;
        ip->putBackTokenId = 0;
    } else {
        ep->tid = getLexicalToken(ep, state);
    }
    ep->token = tokenText(ep);
    return ep->tid;
}

void ejLexPutbackToken(ejEngine* ep, int tid, const char* text) {
    ejInput* ip = ep->input;
    bfreeSafe(ip->putBackToken);
    ip->putBackToken = bstrdup(text ? text : "");
    ip->putBackTokenId = tid;
}
