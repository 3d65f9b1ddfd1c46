<% varInclude("/header.asp"); %>
<h1>Digital I/O</h1>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
var present = zelGet("gpio", "has");
if (present != "1") {
    write("<p id=\"no-gpio\">This unit has no digital inputs or outputs.</p>");
    todo = "";
}
if (todo != "" && writable != "1") {
    write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
    todo = "";
}
var failed = "";
var done = "";
// a point: its list ("in" or "out") and index come with its form
var list = "in";
if (varCheck("point-list") == "1") {
    if (varGet("point-list") == "out") { list = "out"; }
}
var index = "0";
if (varCheck("point-index") == "1") {
    index = varGet("point-index");
}
if (todo == "point") {
    var on = "0";
    if (varCheck("point-enabled") == "1") { on = "1"; }
    if (zelSet("gpio", "label", list, index, varGet("point-label")) != "0") { failed = "point: no such point"; }
    if (failed == "") {
        zelSet("gpio", "enabled", list, index, on);
        if (list == "out") {
            var initial = "0";
            if (varCheck("default-closed") == "1") { initial = "1"; }
            zelSet("gpio", "default-state", list, index, initial);
        }
        var closing = "0";
        var opening = "0";
        if (varCheck("snmp-close") == "1") { closing = "1"; }
        if (varCheck("snmp-open") == "1") { opening = "1"; }
        zelSet("gpio", "snmp", list, index, closing, opening);
        closing = "0";
        opening = "0";
        if (varCheck("sms-close") == "1") { closing = "1"; }
        if (varCheck("sms-open") == "1") { opening = "1"; }
        zelSet("gpio", "sms", list, index, closing, opening);
        closing = "0";
        opening = "0";
        if (varCheck("dnp3-close") == "1") { closing = "1"; }
        if (varCheck("dnp3-open") == "1") { opening = "1"; }
        zelSet("gpio", "dnp3", list, index, closing, opening);
        closing = "0";
        opening = "0";
        if (varCheck("email-close") == "1") { closing = "1"; }
        if (varCheck("email-open") == "1") { opening = "1"; }
        zelSet("gpio", "email", list, index, closing, opening);
    }
    done = "The point was saved.";
}
if (todo == "texts") {
    var hostname = "0";
    if (varCheck("sms-hostname") == "1") { hostname = "1"; }
    var smstext = "0";
    if (varCheck("sms-text-on") == "1") { smstext = "1"; }
    var mailtext = "0";
    if (varCheck("email-text-on") == "1") { mailtext = "1"; }
    zelSet("gpio", "sms-content", varGet("sms-content"));
    zelSet("gpio", "sms-include-hostname", hostname);
    zelSet("gpio", "sms-include-string", smstext);
    zelSet("gpio", "sms-predefined-string", varGet("sms-text"));
    zelSet("gpio", "email-include-string", mailtext);
    zelSet("gpio", "email-predefined-string", varGet("email-text"));
    done = "The notification texts were saved.";
}
var saved = "0";
if (done != "" && failed == "") {
    saved = zelSet("commit");
}
if (done != "") {
    if (failed == "" && saved == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
    }
}
// driving an output changes no setting: the loop drives it at its next pass
if (todo == "drive-close" || todo == "drive-open") {
    var wanted = "0";
    if (todo == "drive-close") { wanted = "1"; }
    var how = "open";
    if (wanted == "1") { how = "closed"; }
    if (zelSet("gpio", "closed", "out", index, wanted) == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + zelGet("gpio", "label", "out", index) + " is driven " + how + ".</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not driven (output: no such output).</p>");
    }
}
var token = zelGet("csrf-token");
var check = "";
if (present == "1") {
    // one table per list, one form per point
    for (pass = 0; pass < 2; pass = pass + 1) {
        var kind = "in";
        var title = "Inputs";
        if (pass == 1) {
            kind = "out";
            title = "Outputs";
        }
        var size = zelGet("gpio", "count", kind);
        write("<h2>" + title + "</h2><table class=\"values\" id=\"" + kind + "puts\">");
        write("<tr><td class=\"label\">Label</td><td class=\"label\">Enabled</td>");
        if (kind == "out") { write("<td class=\"label\">Closed at start</td>"); }
        write("<td class=\"label\">State</td><td class=\"label\">Closings</td><td class=\"label\">Closed for</td>");
        write("<td class=\"label\">SNMP trap</td><td class=\"label\">SMS</td><td class=\"label\">DNP3 event</td><td class=\"label\">E-mail</td><td></td></tr>");
        // a form cannot stand in a table: each row's fields name theirs
        var forms = "";
        for (i = 0; i < size; i = i + 1) {
            var row = kind + i;
            var owner = " form=f-" + row;
            forms = forms + "<form id=\"f-" + row + "\" method=\"post\" action=\"/config/gpio.asp\"><input type=\"hidden\" name=\"csrf\" value=\"" + token + "\"><input type=\"hidden\" name=\"point-list\" value=\"" + kind + "\"><input type=\"hidden\" name=\"point-index\" value=\"" + i + "\"></form>";
            write("<tr id=\"" + row + "\">");
            write("<td><input type=text" + owner + " name=point-label size=16 maxlength=25" + dis + " value=\"" + zelGet("gpio", "label", kind, i) + "\"></td>");
            check = "";
            if (zelGet("gpio", "enabled", kind, i) == "1") { check = " checked"; }
            write("<td><input type=checkbox" + owner + " name=point-enabled value=1" + check + dis + "></td>");
            if (kind == "out") {
                check = "";
                if (zelGet("gpio", "default-state", kind, i) == "1") { check = " checked"; }
                write("<td><input type=checkbox" + owner + " name=default-closed value=1" + check + dis + "></td>");
            }
            var state = "open";
            if (zelGet("gpio", "closed", kind, i) == "1") { state = "closed"; }
            write("<td class=\"state\">" + state + "</td>");
            write("<td class=\"toggles\">" + zelGet("gpio", "toggles", kind, i) + "</td>");
            write("<td class=\"closed-time\">" + zelGet("gpio", "closed-time", kind, i) + "</td>");
            for (t = 0; t < 4; t = t + 1) {
                var trigger = "snmp";
                if (t == 1) { trigger = "sms"; }
                if (t == 2) { trigger = "dnp3"; }
                if (t == 3) { trigger = "email"; }
                var closes = "";
                if (zelGet("gpio", trigger, kind, i, "close") == "1") { closes = " checked"; }
                var opens = "";
                if (zelGet("gpio", trigger, kind, i, "open") == "1") { opens = " checked"; }
                write("<td style=\"white-space: nowrap\"><label><input type=checkbox" + owner + " name=" + trigger + "-close value=1" + closes + dis + ">closing</label> ");
                write("<label><input type=checkbox" + owner + " name=" + trigger + "-open value=1" + opens + dis + ">opening</label></td>");
            }
            write("<td style=\"white-space: nowrap\">");
            if (writable == "1") {
                write("<button type=submit" + owner + " name=action value=point>Save</button>");
                if (kind == "out") {
                    write(" <button type=submit" + owner + " name=action value=drive-close>Close</button> <button type=submit" + owner + " name=action value=drive-open>Open</button>");
                }
            }
            write("</td></tr>");
        }
        write("</table>" + forms);
        forms = "";
    }
    write("<p>Labels: at most 25 characters, without ';'.  A disabled point still counts, but notifies nothing.</p>");
}
%>
<%
if (present == "1") {
    write("<h2>Notification texts</h2><form method=\"post\" action=\"/config/gpio.asp\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\"><input type=\"hidden\" name=\"action\" value=\"texts\"><table class=\"values\">");
    write("<tr><td class=\"label\">SMS content</td><td><input type=text id=sms-content name=sms-content size=4 maxlength=3" + dis + " value=\"" + zelGet("gpio", "sms-content") + "\"></td></tr>");
    check = "";
    if (zelGet("gpio", "sms-include-hostname") == "1") { check = " checked"; }
    write("<tr><td class=\"label\">SMS names the unit</td><td><input type=checkbox id=sms-hostname name=sms-hostname value=1" + check + dis + "></td></tr>");
    check = "";
    if (zelGet("gpio", "sms-include-string") == "1") { check = " checked"; }
    write("<tr><td class=\"label\">SMS carries the text</td><td><input type=checkbox id=sms-text-on name=sms-text-on value=1" + check + dis + "></td></tr>");
    write("<tr><td class=\"label\">SMS text</td><td><input type=text id=sms-text name=sms-text size=40 maxlength=50" + dis + " value=\"" + zelGet("gpio", "sms-predefined-string") + "\"> (at most 50 characters, without ';')</td></tr>");
    check = "";
    if (zelGet("gpio", "email-include-string") == "1") { check = " checked"; }
    write("<tr><td class=\"label\">E-mail carries the text</td><td><input type=checkbox id=email-text-on name=email-text-on value=1" + check + dis + "></td></tr>");
    write("<tr><td class=\"label\">E-mail text</td><td><textarea id=email-text name=email-text rows=4 cols=50" + dis + ">" + zelGet("gpio", "email-predefined-string") + "</textarea></td></tr></table>");
    if (writable == "1") {
        write("<input type=submit id=save-texts value=\"Save\">");
    }
    write("</form>");
}
%>
<% varInclude("/footer.asp"); %>
