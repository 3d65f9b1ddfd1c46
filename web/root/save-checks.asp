<%
// What a page's forms share, included after the header: who may save, what
// the post asks for, and the one outcome every post gets (save-outcome.asp).
//   writable  "1" for a login with the write right
//   off       " disabled" for the others: their field sets show the values
//   todo      the form's "action"; "" when nothing is to be done
//   failed    "" or "<field>: <why>" for the first refusal; a page sets it
//             only while it is empty
//   done      the line that says what was saved; a page sets it for any
//             "todo" it handles
//   reload    "firewall": after the save the firewall rebuilds its rules
//             (and the routes)
// These are request variables: no form field may have their names (nor
// any other name the page's script gives a variable before it reads the
// field).  A post is carried out only when it comes from a writer with this login's
// anti-forgery token; zelSet checks both again.
var writable = authGet("access", "w");
var off = "";
if (writable != "1") {
    off = " disabled";
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
var failed = "";
var done = "";
var reload = "";
var answer = "";
if (todo != "" && writable != "1") {
    failed = "read-only login";
    done = "-";
    todo = "";
}
if (todo != "") {
    var trusted = "0";
    if (varGet("REQUEST_METHOD") == "POST" && varCheck("csrf") == "1") {
        if (varGet("csrf") == zelGet("csrf-token")) {
            trusted = "1";
        }
    }
    if (trusted != "1") {
        failed = "the form is not this login's: open the page again";
        done = "-";
        todo = "";
    }
}
%>
