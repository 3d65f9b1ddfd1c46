// The ej engine: engine records, variable blocks, the function table and
// the one-pass parser and evaluator of the script language.
//
// The language is what the pages are written for:
// - no precedence: 1 + 2 * 3 is 9, and 5 - 7 + 1 is "-21" (the "-2" of
//   5 - 7 is no number, so the plus joins texts);
// - after "&&" or "||" the whole rest of the expression is the right
//   side, and both sides always run;
// - "if" takes its branch when the condition begins with '1', "for" goes
//   on while it does not begin with '0' (so "2" is false in one and true
//   in the other);
// - an expression statement ends with ';' or a newline, never with the
//   end of the script, so a call right before "%>" needs its ';'.
//
// Every evaluation runs within a budget (see ej.h): the statements and
// loop passes of a page, and how deep its statements, parentheses and
// calls nest, are bounded, so no page can stall or overflow the web
// thread.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "webs/ej.h"

// Holds script engines in a handle table and runs script text against them in one pass, computing
// values while parsing. ejEval swaps in a fresh lexer input, then evaluate calls parseStatement
// until the script ends, returns or fails; statements descend into expressions, which descend into
// operands and calls. Values travel as texts, and the latest one also stays in ep->result, which
// called functions can replace. Skipped code goes through the same parser without EJ_EXECUTE. One
// file-wide budget is shared by all nested evaluations, so calls to ejBudgetEnter and
// ejBudgetLeave must pair up.
void** ejHandles;
// Exclusive upper bound for engine ids, kept up to date by hAllocEntry and hFree. At -1 engineOf
// accepts no id at all.
int ejMax = -1;

namespace {

// With this flag cleared the text is still parsed and its syntax checked, but variables read as
// empty, functions are not called and assignments store nothing.
constexpr int EJ_EXECUTE = 0x1;      // run what is parsed
constexpr int EJ_NO_PROGRESS_LIMIT = 12;
constexpr int SHIFT_LIMIT = 32;      // shift counts from here give 0
constexpr int SHIFT_COUNT_MASK = 0xff;

// The limits are written out in these texts, so a change to EJ_MAX_STEPS, EJ_MAX_DEPTH,
// EJ_MAX_TEXT or EJ_MAX_WORK needs the matching text changed too. The budget keeps only the
// pointer to a reason, so a reason must outlive the run.
const char* const stepsExceeded = "Script stopped: more than 20000 statements and loop passes";
const char* const depthExceeded = "Script stopped: nested more than 48 deep";
const char* const textExceeded = "Script stopped: a text longer than 262144 bytes";
const char* const workExceeded =
    "Script stopped: more than 4194304 bytes of script, texts and output";

// The budget of the current page run.
struct {
    int runs;              // page runs and evaluations in progress
    long steps;            // statements and loop passes so far
    int depth;             // current nesting
    long work;             // bytes read, copied and written so far
    const char* exceeded;  // why the run ended, or none
} budget;

// Every public function that takes an engine id goes through this lookup. An id out of range gives
// null, and so does a slot that holds null, which callers turn into their own failure value.
ejEngine* engineOf(int eid) {
    if (eid < 0 || eid >= ejMax || !ejHandles)
        return nullptr;
    return static_cast<ejEngine*>(ejHandles[eid]);
}

// ep->variables stores each table descriptor plus one, so that 0 can mark a slot without a table.
// Descriptor 0 is stored as 1 and comes back here as 0.
sym_fd_t blockTable(ejEngine* ep, int block) { return ep->variables[block] - 1; }

void replaceText(char** field, const char* text) {
    // The copy is made before the old text is freed, so text may point into the field being
    // replaced. If the copy fails the field becomes null, which is why readers of ep->result check
    // for null.
    char* copy = bstrdup(text ? text : "");
    bfreeSafe(*field);
    *field = copy;
}

// "nothing" is a string value without a text: read as the empty text.
value_t textValue(const char* value) {
    return value ? valueString(value, VALUE_ALLOCATE) : valueString(nullptr, 0);
}

void setIn(sym_fd_t table, const char* name, const char* value) {
    symEnter(table, name, textValue(value), 0);
}

// ---------------------------------------------------------------- numbers

bool allDigits(std::string const& text) {
    // The empty text passes too, and evalExpr relies on that: a missing left operand then counts
    // as the number 0. A sign does not pass, so "-2" is handled as text.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The leading digits, at most INT64_MAX.
int64_t toNumber(std::string const& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value * 10 + digit can never pass INT64_MAX. A longer
        // number such as twenty nines is held at INT64_MAX instead of wrapping.
        if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10)
            return INT64_MAX;
        value = value * 10 + digit;
    }
    return static_cast<int64_t>(value);
}

// The arithmetic is done unsigned, where overflow is defined, and only the result is turned back.
// For 5 - 7 the unsigned difference is 2^64 - 2, which becomes -2 here.
int64_t wrap(uint64_t value) { return static_cast<int64_t>(value); }

const char* truth(bool value) { return value ? "1" : "0"; }

// ---------------------------------------------------------------- the budget

// Counts one statement or loop pass.
bool step(ejEngine* ep) {
    // After a bound is met each later step fails with the same reason, so nested scripts and loops
    // unwind and cannot carry on with what is left of the budget.
    if (budget.exceeded) {
        ejError(ep, "%s", budget.exceeded);
        return false;
    }
    if (++budget.steps > EJ_MAX_STEPS) {
        ejBudgetExceed(stepsExceeded);
        ejError(ep, "%s", stepsExceeded);
        return false;
    }
    return true;
}

// Bytes read or copied; false past the work bound.
bool charge(ejEngine* ep, size_t bytes) {
    // ejBudgetCharge only keeps the count and the reason. The message with its line number is
    // recorded here, because that needs the engine's open input.
    if (ejBudgetCharge(static_cast<long>(bytes)))
        return true;
    ejError(ep, "%s", budget.exceeded);
    return false;
}

// A text the evaluator makes must stay within EJ_MAX_TEXT.
bool fits(ejEngine* ep, size_t bytes) {
    // Callers ask before they build the joined text, so an oversized one is refused without being
    // allocated.
    if (bytes <= EJ_MAX_TEXT)
        return true;
    ejBudgetExceed(textExceeded);
    ejError(ep, "%s", textExceeded);
    return false;
}

// Counts one level of recursion for as long as the object lives. The statement f(1); reaches four
// levels: the statement, its expression, the call and the argument's expression. Scripts run from
// inside a call add to the same count.
class nesting {
public:
    explicit nesting(ejEngine* ep) {
        // The level is counted even when it is refused, because the destructor runs in that case
        // too and takes it back. The constructor cannot stop the caller, so ok() must be tested
        // before parsing on.
        if (++budget.depth > EJ_MAX_DEPTH) {
            ejBudgetExceed(depthExceeded);
            ejError(ep, "%s", depthExceeded);
            ok_ = false;
        }
    }
    ~nesting() { --budget.depth; }
    nesting(nesting const&) = delete;
    nesting& operator=(nesting const&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
};

// A saved lexer state, freed on every way out.
class savedInput {
public:
    // The copy shares the script's storage and owns only its put-back text. It must therefore be
    // gone before ejLexCloseScript runs, which holds while it is a local of a parse function.
    explicit savedInput(ejEngine* ep) : ep_(ep) { ejLexSaveInputState(ep, &state_); }
    ~savedInput() { ejLexFreeInputState(ep_, &state_); }
    savedInput(savedInput const&) = delete;
    savedInput& operator=(savedInput const&) = delete;
    void restore() { ejLexRestoreInputState(ep_, &state_); }

private:
    ejEngine* ep_;
    ejInput state_{};
};

// ---------------------------------------------------------------- tokens

// The next token; the characters it took count as work (a bound met
// makes it an error).
int next(ejEngine* ep, int state = EJ_LEX_EXPR) {
    // The difference in unread length is what this token took from the script. A put-back token
    // takes nothing and costs nothing, while a replayed loop part is read again and charged again
    // on each pass.
    int before = ringqLen(&ep->input->script);
    int tid = ejLexGetToken(ep, state);
    int read = before - ringqLen(&ep->input->script);
    if (tid != EJ_TOK_ERR && read > 0 && !charge(ep, static_cast<size_t>(read)))
        ep->tid = tid = EJ_TOK_ERR;
    return tid;
}

// Works only on the token read last, because ep->token points into the lexer's buffer, which the
// next read empties. The lexer holds one such token, so two in a row cannot be given back.
void putback(ejEngine* ep) { ejLexPutbackToken(ep, ep->tid, ep->token); }

// The lexer records its own errors; anything else unexpected is this.
bool syntaxError(ejEngine* ep) {
    // Returns false in either case, so parse functions can record the error and fail in one
    // expression.
    if (ep->tid != EJ_TOK_ERR)
        ejError(ep, "%s", "Syntax error");
    return false;
}

// Reads the token whether or not it matches; a wrong one is not given back, since the parse fails
// anyway.
bool expect(ejEngine* ep, int tid) { return next(ep) == tid || syntaxError(ep); }

// Operators are not in this list. An expression may open with '-' because its first operand can be
// missing, but after an operator an operand is required, so 2 * -3 is a syntax error.
bool startsOperand(int tid) {
    return tid == EJ_TOK_LITERAL || tid == EJ_TOK_ID || tid == EJ_TOK_FUNCTION_NAME ||
           tid == EJ_TOK_LPAREN;
}

void setResult(ejEngine* ep, std::string const& value) { replaceText(&ep->result, value.c_str()); }

// ---------------------------------------------------------------- operators

bool evalExpr(ejEngine* ep, std::string const& left, int op, std::string const& right,
              std::string& out) {
    // Numbers are compared by value and everything else as text: "007" == "7" is true here, while
    // "7a" == "07a" is false below. The caller may pass the same string as left and out, so out is
    // written only after left has been used.
    if (allDigits(left) && allDigits(right)) {
        int64_t l = toNumber(left);
        int64_t r = toNumber(right);
        auto ul = static_cast<uint64_t>(l);
        auto ur = static_cast<uint64_t>(r);
        int64_t value = 0;
        switch (op) {
        case EJ_EXPR_LESS: out = truth(l < r); return true;
        case EJ_EXPR_LESSEQ: out = truth(l <= r); return true;
        case EJ_EXPR_GREATER: out = truth(l > r); return true;
        case EJ_EXPR_GREATEREQ: out = truth(l >= r); return true;
        case EJ_EXPR_EQ: out = truth(l == r); return true;
        case EJ_EXPR_NOTEQ: out = truth(l != r); return true;
        case EJ_EXPR_NOT: out = truth(r == 0); return true;
        // A result past INT64_MAX wraps to a negative number. Its text then starts with '-', so
        // the next operator treats it as text.
        case EJ_EXPR_PLUS: value = wrap(ul + ur); break;
        case EJ_EXPR_MINUS: value = wrap(ul - ur); break;
        case EJ_EXPR_MUL: value = wrap(ul * ur); break;
        // Dividing by zero yields 0 instead of trapping. Both operands come from plain digits and
        // are never negative, so the one overflowing quotient, the smallest number by -1, cannot
        // occur.
        case EJ_EXPR_DIV: value = r == 0 ? 0 : l / r; break;
        case EJ_EXPR_MOD: value = r == 0 ? 0 : l % r; break;
        case EJ_EXPR_LSHIFT: {
            // Only the low eight bits of the count are used: 1 << 40 is 0 because 40 reaches
            // SHIFT_LIMIT, while 1 << 256 is 1 because the masked count is 0.
            int count = static_cast<int>(r & SHIFT_COUNT_MASK);
            value = count >= SHIFT_LIMIT ? 0 : wrap(ul << count);
            break;
        }
        case EJ_EXPR_RSHIFT: {
            int count = static_cast<int>(r & SHIFT_COUNT_MASK);
            value = count >= SHIFT_LIMIT ? (l < 0 ? -1 : 0) : l >> count;
            break;
        }
        case EJ_EXPR_INC: value = wrap(ul + 1); break;
        case EJ_EXPR_DEC: value = wrap(ul - 1); break;
        default:
            ejError(ep, "Bad operator %d", op);
            return false;
        }
        out = std::to_string(value);
        return true;
    }
    // At least one side is not a plain number here, so the order is that of the bytes. Of the
    // other operators only plus has a meaning for texts; the rest fail the evaluation.
    int order = std::strcmp(left.c_str(), right.c_str());
    switch (op) {
    case EJ_EXPR_LESS: out = truth(order < 0); return true;
    case EJ_EXPR_LESSEQ: out = truth(order <= 0); return true;
    case EJ_EXPR_GREATER: out = truth(order > 0); return true;
    case EJ_EXPR_GREATEREQ: out = truth(order >= 0); return true;
    case EJ_EXPR_EQ: out = truth(order == 0); return true;
    case EJ_EXPR_NOTEQ: out = truth(order != 0); return true;
    case EJ_EXPR_PLUS:
        // Both the length of one text and the total copied are bounded, since a loop of x = x + x
        // doubles the text on every pass.
        if (!fits(ep, left.size() + right.size()) || !charge(ep, left.size() + right.size()))
            return false;
        out = left + right;
        return true;
    default:
        ejError(ep, "%s", "Bad operator");
        return false;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A non-numeric side is recorded, answers "0" and evaluation goes on.
bool evalCond(ejEngine* ep, std::string const& left, int code, std::string const& right,
              std::string& out) {
    // Only the first character has to be a digit, because toNumber stops at the first other one:
    // "3abc" counts as 3. An empty text has no digit and takes the error path, which also happens
    // to unread variables in skipped code.
    if (!isDigit(left.c_str()[0]) || !isDigit(right.c_str()[0])) {
        ejError(ep, "%s", "Conditional must be numeric");
        out = "0";
        return true;
    }
    int64_t l = toNumber(left);
    int64_t r = toNumber(right);
    if (code == EJ_COND_AND) {
        out = truth(l && r);
        return true;
    }
    if (code == EJ_COND_OR) {
        out = truth(l || r);
        return true;
    }
    ejError(ep, "Bad operator %d", code);
    return false;
}

// ---------------------------------------------------------------- variables

bool readVariable(ejEngine* ep, int flags, std::string const& name, std::string& value) {
    value.clear();
    // Skipped code gets the empty text without a lookup, so a branch that is not taken may name
    // variables that do not exist.
    if (!(flags & EJ_EXECUTE))
        return true;
    char* text = nullptr;
    if (ejGetVar(ep->eid, name.c_str(), &text) < 0) {
        ejError(ep, "Undefined variable %s\n", name.c_str());
        return false;
    }
    value = text ? text : "";
    // The copy is charged by its length, so reading a long variable over and over uses up the work
    // bound.
    return charge(ep, value.size());
}

// To the top block when the name lives there above the global one, else
// to the global block.
void assign(ejEngine* ep, std::string const& name, std::string const& value) {
    int top = ep->variableMax - 1;
    // An undeclared name goes to the global block and outlives the block that set it; a script
    // that wants a local must use "var" first. Blocks between the top and the global one are not
    // looked at, the same as in ejGetVar.
    int block = top > 0 && symLookup(blockTable(ep, top), name.c_str()) ? top : 0;
    setIn(blockTable(ep, block), name.c_str(), value.c_str());
}

bool declaredAboveGlobal(ejEngine* ep, std::string const& name) {
    // Unlike assign, this looks through every block above the global one. Redeclaring a global
    // name is therefore allowed, and the new variable hides it.
    for (int block = 1; block < ep->variableMax; ++block)
        if (symLookup(blockTable(ep, block), name.c_str()))
            return true;
    return false;
}

// ---------------------------------------------------------------- expressions

bool parseExpression(ejEngine* ep, int flags, std::string& value);
bool parseRest(ejEngine* ep, int flags, std::string left, int tid, std::string& value);

// The call record's arguments; freed with it.
struct callRecord {
    ejFunc func{};
    ~callRecord() {
        for (int i = 0; i < func.nArgs; ++i)
            bfreeSafe(func.args[i]);
        bfreeSafe(func.args);
        bfreeSafe(func.fname);
    }
    bool add(std::string const& arg) {
        auto** grown = static_cast<char**>(
            brealloc(func.args, static_cast<int>(sizeof(char*)) * (func.nArgs + 2)));
        if (!grown)
            return false;
        func.args = grown;
        // nArgs goes up only after the copy has succeeded, so the destructor frees exactly the
        // arguments that were stored.
        func.args[func.nArgs] = bstrdup(arg.c_str());
        if (!func.args[func.nArgs])
            return false;
        func.args[++func.nArgs] = nullptr;
        return true;
    }
};

// Restores the outer call's record on every way out.
class currentCall {
public:
    // Calls nest through their arguments: in f(g(1)) the record of f is put aside while g is
    // parsed and run, and is current again before f itself runs.
    currentCall(ejEngine* ep, ejFunc* call) : ep_(ep), outer_(ep->func) { ep->func = call; }
    ~currentCall() { ep_->func = outer_; }
    currentCall(currentCall const&) = delete;
    currentCall& operator=(currentCall const&) = delete;

private:
    ejEngine* ep_;
    ejFunc* outer_;
};

bool outOfMemory(ejEngine* ep) {
    ejError(ep, "%s", "Can't get memory");
    return false;
}

// Evaluates the arguments in order into a call record, then calls the function registered under
// the name. The value comes from ep->result, which the function may set through ejSetResult. In
// skipped code the call is parsed but not made, and its value is the last argument.
bool parseCall(ejEngine* ep, int flags, std::string const& name, std::string& value) {
    nesting guard(ep);
    if (!guard.ok() || !expect(ep, EJ_TOK_LPAREN))
        return false;
    callRecord call;
    call.func.fname = bstrdup(name.c_str());
    // Declared after the record, so it is destroyed first and ep->func never points at a record
    // that has been freed.
    currentCall current(ep, &call.func);
    setResult(ep, "");
    std::string arg;
    size_t total = 0;
    if (next(ep) == EJ_TOK_RPAREN) {
        if (!call.add(arg))  // no arguments pass one empty argument
            return outOfMemory(ep);
    } else {
        putback(ep);
        for (;;) {
            if (!parseExpression(ep, flags, arg))
                return false;
            // The limit applies to the sum of all arguments, so a call cannot gather many texts
            // that are each just within it.
            total += arg.size();
            if (!fits(ep, total))
                return false;
            if (!call.add(arg))
                return outOfMemory(ep);
            int tid = next(ep);
            if (tid == EJ_TOK_RPAREN)
                break;
            if (tid != EJ_TOK_COMMA)
                return syntaxError(ep);
        }
    }
    // a function that sets no result yields its last argument
    setResult(ep, arg);
    if (flags & EJ_EXECUTE) {
        sym_t* sp = symLookup(ep->functions, name.c_str());
        // The table also holds other kinds of values; the type test keeps one of those from being
        // called as a function.
        ejFunction fn = sp && sp->content.type == VALUE_FUNCTION ? sp->content.value.function : nullptr;
        if (!fn) {
            ejError(ep, "Undefined procedure %s", name.c_str());
            return false;
        }
        // sp->arg is the number given when the function was registered, so one C++ function can
        // serve several script names. The argument texts belong to the record and are freed when
        // this call returns.
        int rc = fn(ep->eid, reinterpret_cast<webs_t>(ep->userHandle), call.func.nArgs,
                    call.func.args, sp->arg);
        if (rc < 0) {
            // a bound met inside the call (an included page) says why;
            // any other failing function fails without a message
            if (const char* reason = ejBudgetExceeded())
                ejError(ep, "%s", reason);
            return false;
        }
    }
    value = ep->result ? ep->result : "";
    return true;
}

bool parseOperand(ejEngine* ep, int flags, int tid, std::string& value) {
    switch (tid) {
    case EJ_TOK_LITERAL:
        value = ep->token;
        return true;
    case EJ_TOK_ID:
        // The name parameter is a std::string, so the token is copied before the callee reads on
        // and overwrites the lexer's buffer. The call below depends on this as well.
        return readVariable(ep, flags, ep->token, value);
    case EJ_TOK_FUNCTION_NAME:
        return parseCall(ep, flags, ep->token, value);
    case EJ_TOK_LPAREN:
        return parseExpression(ep, flags, value) && expect(ep, EJ_TOK_RPAREN);
    default:
        return syntaxError(ep);
    }
}

// From the first operator on, with `left` read already and `tid` the
// token after it; the token that ends the expression is given back.
bool parseRest(ejEngine* ep, int flags, std::string left, int tid, std::string& value) {
    for (;;) {
        if (tid == EJ_TOK_EXPR) {
            // The operator code has to be taken out before next() runs, because that empties the
            // token buffer.
            int op = static_cast<unsigned char>(ep->token[0]);
            int operand = next(ep);
            if (!startsOperand(operand))
                return syntaxError(ep);
            std::string right;
            if (!parseOperand(ep, flags, operand, right) || !evalExpr(ep, left, op, right, left))
                return false;
            tid = next(ep);
            continue;
        }
        if (tid == EJ_TOK_LOGICAL) {
            int code = static_cast<unsigned char>(ep->token[0]);
            std::string right;
            if (!parseExpression(ep, flags, right) || !evalCond(ep, left, code, right, left))
                return false;
            // The nested expression has already consumed everything up to its ending token and put
            // that token back, so nothing is left to read here.
            break;
        }
        if (tid == EJ_TOK_ERR)
            return false;
        putback(ep);
        break;
    }
    setResult(ep, left);
    value = std::move(left);
    return true;
}

// A missing first operand is the empty text: a leading '-' negates, a
// leading '!' is logical not.
bool parseExpression(ejEngine* ep, int flags, std::string& value) {
    nesting guard(ep);
    if (!guard.ok())
        return false;
    std::string left;
    int tid = next(ep);
    // An expression may be empty altogether. In "return;" or an empty loop condition the first
    // token is given back by parseRest and the value is the empty text.
    if (startsOperand(tid)) {
        if (!parseOperand(ep, flags, tid, left))
            return false;
        tid = next(ep);
    }
    return parseRest(ep, flags, std::move(left), tid, value);
}

// An expression, an assignment or an increment: statements and the
// parts of "for".
bool parseAssignment(ejEngine* ep, int flags, std::string& value) {
    if (next(ep) != EJ_TOK_ID) {
        if (ep->tid == EJ_TOK_ERR)
            return false;
        putback(ep);
        return parseExpression(ep, flags, value);
    }
    // Copied because the token after the name decides what kind of statement this is, and reading
    // it destroys the name in the buffer.
    std::string name = ep->token;
    int tid = next(ep);
    if (tid == EJ_TOK_ASSIGNMENT) {
        if (!parseExpression(ep, flags, value))
            return false;
        if (flags & EJ_EXECUTE)
            assign(ep, name, value);
        setResult(ep, value);
        return true;
    }
    if (tid == EJ_TOK_INC_DEC) {
        int op = static_cast<unsigned char>(ep->token[0]);
        std::string current;
        int block = 0;
        if (flags & EJ_EXECUTE) {
            char* text = nullptr;
            // The block found here is also the one written below, so an increment changes the
            // variable where it lives and never makes a new one.
            block = ejGetVar(ep->eid, name.c_str(), &text);
            if (block < 0) {
                ejError(ep, "Undefined variable %s\n", name.c_str());
                return false;
            }
            current = text ? text : "";
        }
        // The "1" is not used by the increment operators; it only keeps both sides numeric. A
        // value that is not all digits, such as "-1", ends in the text branch and fails as a bad
        // operator.
        if (!evalExpr(ep, current, op, "1", value))
            return false;
        if (flags & EJ_EXECUTE)
            setIn(blockTable(ep, block), name.c_str(), value.c_str());
        setResult(ep, value);
        return true;
    }
    // Two tokens have been read by now and the lexer takes back only one. The name is therefore
    // evaluated here, and parseRest continues from the second token.
    std::string left;
    if (!readVariable(ep, flags, name, left))
        return false;
    return parseRest(ep, flags, std::move(left), tid, value);
}

// ---------------------------------------------------------------- statements

enum class outcome {
    ok,
    end,          // the end of the script
    returned,     // a return in executed code
    failed,
    // Reported as an outcome because parseStatement cannot know whether a brace is open.
    // parseBlock takes it as its end, while parseBody and evaluate turn it into a syntax error.
    closeBrace,
};

outcome parseStatement(ejEngine* ep, int flags);

bool failedOrReturned(outcome r) { return r == outcome::failed || r == outcome::returned; }

// The statement of a branch or loop body.
outcome parseBody(ejEngine* ep, int flags) {
    outcome r = parseStatement(ep, flags);
    if (r == outcome::end || r == outcome::closeBrace) {
        syntaxError(ep);
        return outcome::failed;
    }
    return r;
}

outcome fail(ejEngine* ep) {
    syntaxError(ep);
    return outcome::failed;
}

outcome parseBlock(ejEngine* ep, int flags) {
    for (;;) {
        outcome r = parseStatement(ep, flags);
        if (r == outcome::closeBrace)
            return outcome::ok;
        if (r == outcome::end)
            return fail(ep);
        if (failedOrReturned(r))
            return r;
    }
}

// Without a value a name is set to nothing, also in code that is not
// executed; with one only in executed code.
outcome parseVar(ejEngine* ep, int flags) {
    for (;;) {
        if (next(ep) != EJ_TOK_ID)
            return fail(ep);
        std::string name = ep->token;
        int tid = next(ep);
        if (tid == EJ_TOK_ASSIGNMENT) {
            std::string value;
            if (!parseExpression(ep, flags, value))
                return outcome::failed;
            // No check for an earlier declaration is made on this path, so "var x = 1;" may be run
            // again and simply sets x in the top block.
            if (flags & EJ_EXECUTE)
                ejSetLocalVar(ep->eid, name.c_str(), value.c_str());
            tid = next(ep);
        } else {
            if (declaredAboveGlobal(ep, name)) {
                ejError(ep, "%s", "Variable already declared");
                return outcome::failed;
            }
            ejSetLocalVar(ep->eid, name.c_str(), nullptr);
        }
        // A declaration has to end with ';'. A newline, which can end an expression statement, is
        // a syntax error here.
        if (tid == EJ_TOK_SEMI)
            return outcome::ok;
        if (tid != EJ_TOK_COMMA)
            return fail(ep);
    }
}

outcome parseIf(ejEngine* ep, int flags) {
    std::string condition;
    // The lexer drops the character after "if", so a blank must stand before the parenthesis: "if
    // (x)" works, while "if(x)" loses its '(' and fails here.
    if (!expect(ep, EJ_TOK_LPAREN) || !parseExpression(ep, flags, condition) ||
        !expect(ep, EJ_TOK_RPAREN))
        return outcome::failed;
    bool executed = (flags & EJ_EXECUTE) != 0;
    // Only the first character is looked at, so "1" and "10" take the branch while "2", "true" and
    // the empty text do not.
    bool taken = executed && condition.c_str()[0] == '1';
    outcome r = parseBody(ep, taken ? flags : flags & ~EJ_EXECUTE);
    if (failedOrReturned(r))
        return r;
    int tid;
    do
        tid = next(ep, EJ_LEX_STMT);
    while (tid == EJ_TOK_NEWLINE);
    if (tid == EJ_TOK_ERR)
        return outcome::failed;
    if (tid != EJ_TOK_ELSE) {
        putback(ep);
        return outcome::ok;
    }
    // Both conditions are needed: inside skipped code nothing was taken, yet the "else" branch
    // must not run either.
    return parseBody(ep, executed && !taken ? flags : flags & ~EJ_EXECUTE);
}

// The three parts and the body are parsed once in order (the first part
// and the condition executed, the rest not); then the body, the third
// part and the condition run again from their saved positions while
// the condition does not begin with '0'.
outcome parseFor(ejEngine* ep, int flags) {
    std::string value, condition;
    if (!expect(ep, EJ_TOK_LPAREN) || !parseAssignment(ep, flags, value) ||
        !expect(ep, EJ_TOK_SEMI))
        return outcome::failed;
    // Each state is saved just after a separator was consumed, so a replay starts at the first
    // token of its part. The same separators are expected again on replay, because that reading
    // consumes them anew.
    savedInput atCondition(ep);
    if (!parseExpression(ep, flags, condition) || !expect(ep, EJ_TOK_SEMI))
        return outcome::failed;
    savedInput atIncrement(ep);
    if (!parseAssignment(ep, flags & ~EJ_EXECUTE, value) || !expect(ep, EJ_TOK_RPAREN))
        return outcome::failed;
    savedInput atBody(ep);
    outcome r = parseBody(ep, flags & ~EJ_EXECUTE);
    if (r != outcome::ok)
        return r;
    if (!(flags & EJ_EXECUTE))
        return outcome::ok;
    // Taken before the replays so that parsing can go on behind the loop. A body ending in an "if"
    // has left the following token put back, and this copy keeps that token.
    savedInput afterBody(ep);
    while (condition.c_str()[0] != '0') {
        // An empty body returns from parseStatement before it is counted, so this count is what
        // bounds the passes of a loop such as "for (;;) ;".
        if (!step(ep))
            return outcome::failed;
        atBody.restore();
        r = parseBody(ep, flags);
        if (r != outcome::ok)
            return r;
        atIncrement.restore();
        if (!parseAssignment(ep, flags, value) || !expect(ep, EJ_TOK_RPAREN))
            return outcome::failed;
        atCondition.restore();
        if (!parseExpression(ep, flags, condition) || !expect(ep, EJ_TOK_SEMI))
            return outcome::failed;
    }
    afterBody.restore();
    return outcome::ok;
}

outcome parseReturn(ejEngine* ep, int flags) {
    std::string value;
    if (!parseExpression(ep, flags, value))
        return outcome::failed;
    // Skipped code parses the value and carries on. The ';' is not read here; it is left for the
    // next statement, which takes it as an empty one.
    if (!(flags & EJ_EXECUTE))
        return outcome::ok;
    setResult(ep, value);
    return outcome::returned;
}

outcome parseStatement(ejEngine* ep, int flags) {
    nesting guard(ep);
    if (!guard.ok())
        return outcome::failed;
    int tid;
    do
        tid = next(ep, EJ_LEX_STMT);
    while (tid == EJ_TOK_NEWLINE);
    switch (tid) {
    case EJ_TOK_EOF: return outcome::end;
    case EJ_TOK_SEMI: return outcome::ok;
    case EJ_TOK_RBRACE: return outcome::closeBrace;
    case EJ_TOK_ERR: return outcome::failed;
    case EJ_TOK_ELSE: return fail(ep);
    default: break;
    }
    // Tokens settled above, such as a lone ';' or a closing brace, are not counted as statements.
    if (!step(ep))
        return outcome::failed;
    switch (tid) {
    case EJ_TOK_LBRACE: return parseBlock(ep, flags);
    case EJ_TOK_VAR: return parseVar(ep, flags);
    case EJ_TOK_IF: return parseIf(ep, flags);
    case EJ_TOK_FOR: return parseFor(ep, flags);
    case EJ_TOK_RETURN: return parseReturn(ep, flags);
    default: break;
    }
    putback(ep);
    std::string value;
    if (!parseAssignment(ep, flags, value))
        return outcome::failed;
    // The ending token is consumed here. At the end of the script the token is EJ_TOK_EOF, so an
    // unfinished last statement fails.
    tid = next(ep);
    if (tid == EJ_TOK_SEMI || tid == EJ_TOK_NEWLINE)
        return outcome::ok;
    return fail(ep);
}

// Where the lexer stands: the unread script and a pending put-back.
long position(ejEngine* ep) {
    // The unread length is doubled so that one character read cannot be balanced by one token put
    // back: 10 unread and none pending is 20, 9 unread and one pending is 19. Without doubling
    // both would be 10.
    return static_cast<long>(ringqLen(&ep->input->script)) * 2 +
           (ep->input->putBackTokenId > 0 ? 1 : 0);
}

// Ties entering and leaving the budget to a scope, so an early return or a std::bad_alloc thrown
// from evaluate still leaves the run.
class run {
public:
    run() { ejBudgetEnter(); }
    ~run() { ejBudgetLeave(); }
    run(run const&) = delete;
    run& operator=(run const&) = delete;
};

bool evaluate(ejEngine* ep) {
    run within;
    int stalled = 0;
    for (;;) {
        // Tested before each statement, so a script started after the bound was met, for instance
        // by a called function, fails without running anything.
        if (budget.exceeded) {
            ejError(ep, "%s", budget.exceeded);
            return false;
        }
        long before = position(ep);
        outcome r = parseStatement(ep, EJ_EXECUTE);
        if (r == outcome::end || r == outcome::returned)
            return true;
        if (r == outcome::failed)
            return false;
        if (r == outcome::closeBrace) {
            syntaxError(ep);
            return false;
        }
        // The count starts over whenever the position moves; only EJ_NO_PROGRESS_LIMIT statements
        // in a row that consume nothing end the script.
        stalled = position(ep) == before ? stalled + 1 : 0;
        if (stalled >= EJ_NO_PROGRESS_LIMIT) {
            ejError(ep, "%s", "Syntax error");
            return false;
        }
    }
}

// Returns the whole file with a closing NUL, which the caller frees with bfree. On failure it
// returns null and leaves a message that the caller owns. An empty file is not an error and gives
// the empty text.
char* readFile(const char* path, char** message) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat s {};
    if (fd < 0 || fstat(fd, &s) < 0) {
        if (fd >= 0)
            close(fd);
        fmtAlloc(message, EJ_ERROR_LIMIT, "Cant stat %s", path);
        return nullptr;
    }
    // Keeps size + 1 below within the range of int.
    if (s.st_size >= INT_MAX) {
        close(fd);
        fmtAlloc(message, EJ_ERROR_LIMIT, "Cant malloc %ld", static_cast<long>(s.st_size));
        return nullptr;
    }
    int size = static_cast<int>(s.st_size);
    auto* text = static_cast<char*>(balloc(size + 1));
    if (!text) {
        close(fd);
        fmtAlloc(message, EJ_ERROR_LIMIT, "Cant malloc %d", size);
        return nullptr;
    }
    ssize_t got = read(fd, text, static_cast<size_t>(size));
    close(fd);
    // The file is read with a single call, so a shorter count, as when the file shrank after
    // fstat, is reported as an error and not evaluated in part.
    if (got != size) {
        bfree(text);
        fmtAlloc(message, EJ_ERROR_LIMIT, "Error reading %s", path);
        return nullptr;
    }
    text[size] = '\0';
    return text;
}

}  // namespace

// ---------------------------------------------------------------- the budget

void ejBudgetEnter() {
    // Only the outermost run resets the counters. A page that a called function evaluates inside
    // another run goes on with what the outer page has left.
    if (budget.runs++ == 0) {
        budget.steps = 0;
        budget.depth = 0;
        budget.work = 0;
        budget.exceeded = nullptr;
    }
}

void ejBudgetLeave() {
    if (budget.runs > 0)
        --budget.runs;
}

void ejBudgetExceed(const char* reason) {
    // The first reason is kept, so bounds met later while unwinding do not hide why the run ended.
    // It remains readable after the last leave, until the next outermost enter clears it.
    if (!budget.exceeded)
        budget.exceeded = reason;
}

const char* ejBudgetExceeded() { return budget.exceeded; }

bool ejBudgetCharge(long bytes) {
    if (budget.exceeded)
        return false;
    budget.work += bytes;
    // Reaching EJ_MAX_WORK exactly is still allowed. Once any bound is exceeded, further bytes are
    // refused without being counted.
    if (budget.work > EJ_MAX_WORK) {
        ejBudgetExceed(workExceeded);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- engines

int ejOpenEngine(sym_fd_t variables, sym_fd_t functions) {
    int eid = hAllocEntry(&ejHandles, &ejMax, sizeof(ejEngine));
    if (eid < 0)
        return -1;
    auto* ep = static_cast<ejEngine*>(ejHandles[eid]);
    ep->eid = eid;
    ep->variables = static_cast<sym_fd_t*>(balloc(sizeof(sym_fd_t)));
    if (variables < 0) {
        variables = symOpen(EJ_TABLE_SIZE);
        ep->flags |= EJ_FLAGS_VARIABLES;
    }
    if (functions < 0) {
        functions = symOpen(EJ_TABLE_SIZE);
        ep->flags |= EJ_FLAGS_FUNCTIONS;
    }
    ep->functions = functions;
    // The record is brought into a state that ejCloseEngine can take apart: a table that failed to
    // open is stored as 0 and skipped, and variableMax is 0 when there is no array.
    if (!ep->variables || variables < 0 || functions < 0) {
        if (ep->variables)
            ep->variables[0] = variables + 1;
        ep->variableMax = ep->variables ? 1 : 0;
        ejCloseEngine(eid);
        return -1;
    }
    ep->variables[0] = variables + 1;
    ep->variableMax = 1;
    ejLexOpen(ep);
    // Defines the script name null as a string without a text, which reads as the empty text.
    ejSetGlobalVar(eid, "null", nullptr);
    return eid;
}

void ejCloseEngine(int eid) {
    ejEngine* ep = engineOf(eid);
    if (!ep)
        return;
    if (ep->input)
        ejLexCloseScript(ep);
    bfreeSafe(ep->result);
    bfreeSafe(ep->error);
    ejLexClose(ep);
    for (int block = ep->variableMax - 1; block >= 0; --block) {
        // Blocks above the global one were opened by ejOpenBlock and belong to the engine; the
        // global one does only if its flag is set.
        bool own = block > 0 || (ep->flags & EJ_FLAGS_VARIABLES);
        if (own && ep->variables[block] > 0)
            symClose(blockTable(ep, block));
    }
    bfreeSafe(ep->variables);
    if ((ep->flags & EJ_FLAGS_FUNCTIONS) && ep->functions >= 0)
        symClose(ep->functions);
    bfree(ep);
    ejMax = hFree(&ejHandles, eid);
}

// Returns the engine's own result text, valid until the result is next replaced; callers must not
// free it. On failure it returns null, and the message is a copy the caller frees. An error
// recorded along the way does not fail a script that runs to its end.
char* ejEval(int eid, const char* script, char** message) {
    if (message)
        *message = nullptr;
    ejEngine* ep = engineOf(eid);
    if (!ep || !script)
        return nullptr;
    replaceText(&ep->result, "");
    bfreeSafe(ep->error);  // a message recorded earlier is not this one's
    ep->error = nullptr;
    // A called function may evaluate another script on the same engine. The outer script's input
    // is put aside and brought back below, so the outer parse goes on at its own position.
    ejInput* outer = ep->input;
    ep->input = nullptr;
    bool ok = false;
    if (ejLexOpenScript(ep, script) < 0) {
        // Set directly because ejError records nothing while no input is open.
        replaceText(&ep->error, "Can't get memory");
    } else {
        try {
            // Strings in the evaluator can throw when memory runs out. The guards have undone
            // their changes by the time the handler runs, and the input is still open, so ejError
            // can name the line.
            ok = evaluate(ep);
        } catch (std::bad_alloc const&) {
            ejError(ep, "%s", "Can't get memory");
        }
        ejLexCloseScript(ep);
    }
    ep->input = outer;
    if (!ok) {
        if (message)
            *message = bstrdup(ep->error ? ep->error : "");
        return nullptr;
    }
    return ep->result;
}

int ejOpenBlock(int eid) {
    ejEngine* ep = engineOf(eid);
    if (!ep)
        return -1;
    // The table is opened before the array grows, so either failure leaves the engine's blocks as
    // they were.
    sym_fd_t table = symOpen(EJ_TABLE_SIZE);
    if (table < 0)
        return -1;
    auto* grown = static_cast<sym_fd_t*>(
        brealloc(ep->variables, static_cast<int>(sizeof(sym_fd_t)) * (ep->variableMax + 1)));
    if (!grown) {
        symClose(table);
        return -1;
    }
    ep->variables = grown;
    ep->variables[ep->variableMax] = table + 1;
    return ep->variableMax++;
}

// Only the top block can go; the global block stays.
int ejCloseBlock(int eid, int block) {
    ejEngine* ep = engineOf(eid);
    if (!ep || block <= 0 || block != ep->variableMax - 1)
        return -1;
    symClose(blockTable(ep, block));
    ep->variables[block] = 0;
    --ep->variableMax;
    return 0;
}

// Runs the script in a fresh block, so what it declares with "var" is gone afterwards, while its
// assignments to undeclared names stay global. The result survives the closing of the block
// because it is stored in the engine.
char* ejEvalBlock(int eid, const char* script, char** message) {
    int block = ejOpenBlock(eid);
    if (block < 0) {
        if (message)
            *message = bstrdup("Can't get memory");
        return nullptr;
    }
    char* result = ejEval(eid, script, message);
    ejCloseBlock(eid, block);
    return result;
}

char* ejEvalFile(int eid, const char* path, char** message) {
    if (message)
        *message = nullptr;
    if (!engineOf(eid))
        return nullptr;
    char* reason = nullptr;
    char* text = readFile(path, &reason);
    if (!text) {
        if (message)
            *message = reason;
        else
            bfreeSafe(reason);
        return nullptr;
    }
    char* result = ejEvalBlock(eid, text, message);
    // The lexer put the script into a queue of its own and the result is a separate copy, so the
    // file's text can go now.
    bfree(text);
    return result;
}

int ejSetGlobalFunction(int eid, const char* name, ejFunction fn, intptr_t arg) {
    ejEngine* ep = engineOf(eid);
    return ep ? ejSetGlobalFunctionDirect(ep->functions, name, fn, arg) : -1;
}

int ejSetGlobalFunctionDirect(sym_fd_t functions, const char* name, ejFunction fn,
                              intptr_t arg) {
    return symEnter(functions, name, valueFunction(fn), arg) ? 0 : -1;
}

ejFunction ejGetGlobalFunction(int eid, const char* name) {
    ejEngine* ep = engineOf(eid);
    sym_t* sp = ep ? symLookup(ep->functions, name) : nullptr;
    if (!sp || sp->content.type != VALUE_FUNCTION)
        return nullptr;
    return sp->content.value.function;
}

int ejRemoveGlobalFunction(int eid, const char* name) {
    ejEngine* ep = engineOf(eid);
    return ep ? symDelete(ep->functions, name) : -1;
}

sym_fd_t ejGetFunctionTable(int eid) {
    ejEngine* ep = engineOf(eid);
    return ep ? ep->functions : -1;
}

sym_fd_t ejGetVariableTable(int eid) {
    ejEngine* ep = engineOf(eid);
    return ep ? blockTable(ep, 0) : -1;
}

// Returns the number of the block that holds the name, which parseAssignment uses to write back,
// or -1. With three blocks it tries 2 and then 0, never 1. The text belongs to the table, so copy
// it before setting the variable again.
int ejGetVar(int eid, const char* name, char** value) {
    ejEngine* ep = engineOf(eid);
    if (!ep || !name)
        return -1;
    int top = ep->variableMax - 1;
    int blocks[] = {top, 0};
    for (int block : blocks) {
        if (sym_t* sp = symLookup(blockTable(ep, block), name)) {
            if (value)
                *value = sp->content.type == VALUE_STRING ? sp->content.value.string : nullptr;
            return block;
        }
        // With only the global block open both entries are 0, and a second lookup would repeat the
        // first.
        if (top == 0)
            break;
    }
    return -1;
}

void ejSetLocalVar(int eid, const char* name, const char* value) {
    if (ejEngine* ep = engineOf(eid))
        setIn(blockTable(ep, ep->variableMax - 1), name, value);
}

void ejSetVar(int eid, const char* name, const char* value) { ejSetLocalVar(eid, name, value); }

void ejSetGlobalVar(int eid, const char* name, const char* value) {
    if (ejEngine* ep = engineOf(eid))
        setIn(blockTable(ep, 0), name, value);
}

void ejSetResult(int eid, const char* text) {
    if (ejEngine* ep = engineOf(eid))
        replaceText(&ep->result, text);
}

char* ejGetResult(int eid) {
    ejEngine* ep = engineOf(eid);
    return ep ? ep->result : nullptr;
}

void ejSetUserHandle(int eid, intptr_t handle) {
    if (ejEngine* ep = engineOf(eid))
        ep->userHandle = handle;
}

intptr_t ejGetUserHandle(int eid) {
    ejEngine* ep = engineOf(eid);
    return ep ? ep->userHandle : 0;
}

int ejGetLineNumber(int eid) {
    ejEngine* ep = engineOf(eid);
    return ep && ep->input ? ep->input->lineNumber : -1;
}

// Reads call arguments by a format of %d and %s and returns how many were filled. For "%d %s" with
// the single argument "12" it stores 12, returns 1 and leaves the second target untouched, so
// check the count. A %s target points into argv and is not a copy.
int ejArgs(int argc, char** argv, const char* format, ...) {
    if (!argv || !format)
        return 0;
    va_list args;
    va_start(args, format);
    int n = 0;
    for (const char* f = format; *f && n < argc; ++f) {
        if (*f != '%')
            continue;
        ++f;
        if (*f == 'd') {
            *va_arg(args, int*) = static_cast<int>(std::strtol(argv[n++], nullptr, 10));
        } else if (*f == 's') {
            *va_arg(args, char**) = argv[n++];
        } else if (!*f) {
            // A '%' at the end of the format has to stop the loop here, or the loop's own step
            // would move past the closing NUL.
            break;
        }
    }
    va_end(args);
    return n;
}

void ejError(ejEngine* ep, const char* fmt, ...) {
    // The message quotes the current line, so without an open input nothing is recorded.
    if (!ep || !ep->input)
        return;
    va_list args;
    va_start(args, fmt);
    char* message = nullptr;
    fmtValloc(&message, EJ_ERROR_LIMIT, fmt, args);
    va_end(args);
    char* text = nullptr;
    // This is the current line only as far as it has been read, so the quoted text ends about
    // where the error was noticed.
    char* line = ejLexLineText(ep);
    fmtAlloc(&text, EJ_ERROR_LIMIT * 2, "%s\n At line %d, line => \n\n%s\n",
             message ? message : "", ep->input->lineNumber, line ? line : "");
    bfreeSafe(line);
    // The newest message replaces the one before it; if formatting gave nothing, the earlier one
    // stays.
    if (text) {
        bfreeSafe(ep->error);
        ep->error = text;
    }
    bfreeSafe(message);
}

// ---------------------------------------------------------------- the core's script evaluator

int scriptEval(int engine, const char* script, char** result, int eid) {
    if (result)
        *result = nullptr;
    if (engine != EMF_SCRIPT_EJSCRIPT)
        return -1;
    char* message = nullptr;
    // Success is any result that is not null, the empty text included. The result itself is not
    // handed out here; it stays in the engine for ejGetResult.
    if (ejEval(eid, script, &message))
        return 0;
    // On failure the message passes to the caller, who frees it. It can be null, for example when
    // eid names no engine.
    if (result)
        *result = message;
    else
        bfreeSafe(message);
    return -1;
}

char* websSkipWhite(char* text) {
    // A null text is handed back as null. Otherwise the returned pointer lies inside the given
    // text, so it must not be freed by itself.
    while (text && (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n'))
        ++text;
    return text;
}
