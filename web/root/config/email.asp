<% varInclude("/header.asp"); %>
<h1>E-mail notifications</h1>
<%
var writable = authGet("access", "w");
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
var failed = "";
var done = "";
if (writable == "1") {
    if (todo == "server") {
        var login = "0";
        if (varCheck("auth") == "1") {
            login = "1";
        }
        if (zelSet("email", "from", varGet("from")) != "0") { failed = "sender address"; }
        if (zelSet("email", "smtp-host", varGet("host")) != "0") { failed = "SMTP server"; }
        if (zelSet("email", "smtp-port", varGet("port")) != "0") { failed = "port"; }
        if (zelSet("email", "auth", login) != "0") { failed = "login"; }
        if (zelSet("email", "user", varGet("user")) != "0") { failed = "user name"; }
        if (zelSet("email", "pass", varGet("pass")) != "0") { failed = "password"; }
        done = "The server settings were saved.";
    }
    if (todo == "add") {
        var index = zelGet("email", "dest", "add");
        if (index == "-14") {
            failed = "the list is full";
        } else {
            varSet("index", index);
        }
    }
    if (todo == "add" || todo == "edit") {
        if (failed == "") {
            var index = varGet("index");
            var mailed = "0";
            if (varCheck("enabled") == "1") {
                mailed = "1";
            }
            if (zelSet("email", "dest", "address", index, varGet("address")) != "0") { failed = "address"; }
            if (zelSet("email", "dest", "label", index, varGet("label")) != "0") { failed = "name"; }
            if (zelSet("email", "dest", "enabled", index, mailed) != "0") { failed = "enabled"; }
            if (failed == "") {
                if (zelSet("email", "dest", "validate", index) != "0") { failed = "an address is needed"; }
            }
            if (failed != "") {
                zelSet("email", "dest", "rollback", index);
            }
        }
        done = "The recipient was saved.";
    }
    if (todo == "delete") {
        if (zelSet("email", "dest", "delete", varGet("index")) != "0") { failed = "recipient"; }
        done = "The recipient was deleted.";
    }
    if (done != "") {
        if (failed == "" && zelSet("commit") == "0") {
            write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
        } else {
            write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
        }
    }
}
var checked = "";
if (zelGet("email", "auth") == "1") {
    checked = " checked";
}
%>
<h2>Sender and SMTP server</h2>
<form method="post" action="/config/email.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="server">
<table class="values">
<tr><td class="label">Sender address</td><td><input type=text id=from name=from size=40 maxlength=80 value="<% write(zelGet("email", "from")); %>"></td></tr>
<tr><td class="label">SMTP server</td><td><input type=text id=host name=host size=40 maxlength=80 value="<% write(zelGet("email", "smtp-host")); %>"></td></tr>
<tr><td class="label">Port</td><td><input type=text id=port name=port size=6 maxlength=5 value="<% write(zelGet("email", "smtp-port")); %>"></td></tr>
<tr><td class="label">Log in to the server</td><td><input type=checkbox id=auth name=auth value=1<% write(checked); %>></td></tr>
<tr><td class="label">User name</td><td><input type=text id=user name=user size=40 maxlength=80 value="<% write(zelGet("email", "user")); %>"></td></tr>
<tr><td class="label">Password</td><td><input type=password id=pass name=pass size=40 maxlength=80 value=""> (empty: unchanged)</td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save-server value=\"Save\">"); } %>
</form>
<h2>Recipients</h2>
<div id="recipients">
<%
var size = zelGet("email", "dest", "size");
for (i = 0; i < size; i = i + 1) {
    if (zelGet("email", "dest", "valid", i) == "1") {
        var on = "";
        if (zelGet("email", "dest", "enabled", i) == "1") {
            on = " checked";
        }
        write("<form class=\"recipient\" id=\"row" + i + "\" method=\"post\" action=\"/config/email.asp\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<input type=\"hidden\" name=\"index\" value=\"" + i + "\">");
        write("Name <input type=text name=label size=20 maxlength=30 value=\"" + zelGet("email", "dest", "label", i) + "\"> ");
        write("Address <input type=text name=address size=30 maxlength=120 value=\"" + zelGet("email", "dest", "address", i) + "\"> ");
        write("Enabled <input type=checkbox name=enabled value=1" + on + "> ");
        if (writable == "1") {
            write("<button type=submit name=action value=edit>Save</button> <button type=submit name=action value=delete>Delete</button>");
        }
        write("</form>");
    }
}
%>
</div>
<%
if (writable == "1") {
    write("<h3>New recipient</h3>");
    write("<form method=\"post\" action=\"/config/email.asp\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"add\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Name</td><td><input type=text id=new-label name=label size=20 maxlength=30 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Address</td><td><input type=text id=new-address name=address size=30 maxlength=120 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=new-enabled name=enabled value=1 checked></td></tr>");
    write("</table><input type=submit id=add value=\"Add\"></form>");
}
%>
<% varInclude("/footer.asp"); %>
