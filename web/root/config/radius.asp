<% varInclude("/header.asp"); %>
<h1>RADIUS logins</h1>
<%
var writable = authGet("access", "w");
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (todo == "set" && writable == "1") {
    // not named after the form's field: a page variable would answer varCheck
    var radius_on = "0";
    if (varCheck("enabled") == "1") {
        radius_on = "1";
    }
    var failed = "";
    if (zelSet("sec", "enabled", radius_on) != "0") { failed = "enabled"; }
    if (zelSet("sec", "server", varGet("server")) != "0") { failed = "server"; }
    if (zelSet("sec", "server-port", varGet("port")) != "0") { failed = "port"; }
    if (zelSet("sec", "shared-sec", varGet("secret")) != "0") { failed = "secret"; }
    if (zelSet("sec", "def-group", varGet("group")) != "0") { failed = "group"; }
    if (failed == "" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">The RADIUS settings were saved.</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">The RADIUS settings were not saved (" + failed + ").</p>");
    }
}
var checked = "";
if (zelGet("sec", "enabled") == "1") {
    checked = " checked";
}
%>
<form method="post" action="/config/radius.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<table class="values">
<tr><td class="label">RADIUS logins</td><td><input type=checkbox id=enabled name=enabled value=1<% write(checked); %>></td></tr>
<tr><td class="label">Server</td><td><input type=text id=server name=server size=30 maxlength=50 value="<% write(zelGet("sec", "server")); %>"></td></tr>
<tr><td class="label">Port</td><td><input type=text id=port name=port size=6 maxlength=5 value="<% write(zelGet("sec", "server-port")); %>"></td></tr>
<tr><td class="label">Shared secret</td><td><input type=password id=secret name=secret size=30 maxlength=50 value=""> (empty: unchanged)</td></tr>
<tr><td class="label">Default group</td><td><% write(txtSelector("group", writable, zelGet("sec", "def-group"), "200:guest,201:admin")); %></td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save value=\"Save\">"); } %>
</form>
<% varInclude("/footer.asp"); %>
