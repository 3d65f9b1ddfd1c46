<%
// After a page's sets (save-checks.asp): stores what was accepted, asks for
// the reload the page named, and says what became of the post in one line.
if (done != "") {
    if (failed == "") {
        answer = zelSet("commit");
        if (answer != "0") {
            failed = "the configuration could not be stored";
        }
    }
    if (failed == "" && reload == "firewall") {
        zelSet("firewall", "queued-reload");
    }
    if (failed == "") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
    }
}
%>
