<% varInclude("/header.asp"); %>
<h1>E-mail notifications</h1>
<% varInclude("/save-checks.asp"); %>
<%
// The server's settings: the sets that can be refused first, and none
// after a refusal.
if (todo == "server") {
    var login = "0";
    if (varCheck("auth") == "1") {
        login = "1";
    }
    answer = zelSet("email", "from", varGet("from"));
    if (answer != "0") { failed = "Sender address: not a plain address such as unit@example.net"; }
    if (failed == "") {
        answer = zelSet("email", "user", varGet("user"));
        if (answer != "0") { failed = "User name: no ';' or line break"; }
    }
    if (failed == "") {
        answer = zelSet("email", "pass", varGet("pass"));
        if (answer != "0") { failed = "Password: no line break"; }
    }
    if (failed == "") {
        zelSet("email", "smtp-host", varGet("host"));
        zelSet("email", "smtp-port", varGet("port"));
        zelSet("email", "auth", login);
    }
    done = "The server settings were saved.";
}
if (todo == "add") {
    var index = zelGet("email", "dest", "add");
    if (index == "-14") {
        failed = "Recipients: the list is full";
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
        answer = zelSet("email", "dest", "address", index, varGet("address"));
        if (answer != "0") { failed = "Address: not a plain address such as ops@example.net"; }
        if (failed == "") {
            zelSet("email", "dest", "label", index, varGet("label"));
            zelSet("email", "dest", "enabled", index, mailed);
            if (zelSet("email", "dest", "validate", index) != "0") { failed = "Address: an address is needed"; }
        }
        if (failed != "") {
            zelSet("email", "dest", "rollback", index);
        }
    }
    done = "The recipient was saved.";
}
if (todo == "delete") {
    if (zelSet("email", "dest", "delete", varGet("index")) != "0") { failed = "Recipient: no such entry"; }
    done = "The recipient was deleted.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<%
var checked = "";
if (zelGet("email", "auth") == "1") {
    checked = " checked";
}
%>
<h2>Sender and SMTP server</h2>
<form method="post" action="/config/email.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="server">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">Sender address</td><td><input type=text id=from name=from size=40 maxlength=80 value="<% write(zelGet("email", "from")); %>"> <span class="hint">up to 80 characters</span></td></tr>
<tr><td class="label">SMTP server</td><td><input type=text id=host name=host size=40 maxlength=80 value="<% write(zelGet("email", "smtp-host")); %>"> <span class="hint">a host name or address: letters, digits, '.', '-' and '_', up to 80</span></td></tr>
<tr><td class="label">Port</td><td><input type=text id=port name=port size=6 maxlength=5 value="<% write(zelGet("email", "smtp-port")); %>"></td></tr>
<tr><td class="label">Log in to the server</td><td><input type=checkbox id=auth name=auth value=1<% write(checked); %>></td></tr>
<tr><td class="label">User name</td><td><input type=text id=user name=user size=40 maxlength=80 value="<% write(zelGet("email", "user")); %>"> <span class="hint">up to 80 characters, no ';'</span></td></tr>
<tr><td class="label">Password</td><td><input type=password id=pass name=pass size=40 maxlength=80 value=""> <span class="hint">up to 80 characters; empty: unchanged</span></td></tr>
</table>
</fieldset>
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
        write("<fieldset class=\"fields\"" + off + ">");
        write("Name <input type=text name=label size=20 maxlength=30 value=\"" + zelGet("email", "dest", "label", i) + "\"> ");
        write("Address <input type=text name=address size=30 maxlength=120 value=\"" + zelGet("email", "dest", "address", i) + "\"> ");
        write("Enabled <input type=checkbox name=enabled value=1" + on + "> ");
        write("</fieldset>");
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
    write("<tr><td class=\"label\">Name</td><td><input type=text id=new-label name=label size=20 maxlength=30 value=\"\"> <span class=\"hint\">up to 30 characters; ';' is left out</span></td></tr>");
    write("<tr><td class=\"label\">Address</td><td><input type=text id=new-address name=address size=30 maxlength=120 value=\"\"> <span class=\"hint\">up to 120 characters</span></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=new-enabled name=enabled value=1 checked></td></tr>");
    write("</table><input type=submit id=add value=\"Add\"></form>");
}
%>
<% varInclude("/footer.asp"); %>
