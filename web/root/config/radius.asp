<% varInclude("/header.asp"); %>
<h1>RADIUS logins</h1>
<% varInclude("/save-checks.asp"); %>
<%
// The refusable settings first, and none after a refusal.
if (todo == "set") {
    // not named after the form's field: a page variable would answer varCheck
    var radius_on = "0";
    if (varCheck("enabled") == "1") {
        radius_on = "1";
    }
    answer = zelSet("sec", "server-port", varGet("port"));
    if (answer != "0") { failed = "Port: 1 to 65535"; }
    if (failed == "") {
        answer = zelSet("sec", "shared-sec", varGet("secret"));
        if (answer != "0") { failed = "Shared secret: no line break"; }
    }
    if (failed == "") {
        answer = zelSet("sec", "def-group", varGet("group"));
        if (answer != "0") { failed = "Default group: guest or admin"; }
    }
    if (failed == "") {
        zelSet("sec", "enabled", radius_on);
        zelSet("sec", "server", varGet("server"));
    }
    done = "The RADIUS settings were saved.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<%
var checked = "";
if (zelGet("sec", "enabled") == "1") {
    checked = " checked";
}
%>
<form method="post" action="/config/radius.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">RADIUS logins</td><td><input type=checkbox id=enabled name=enabled value=1<% write(checked); %>></td></tr>
<tr><td class="label">Server</td><td><input type=text id=server name=server size=30 maxlength=50 value="<% write(zelGet("sec", "server")); %>"> <span class="hint">a host name or address: up to 50 letters, digits, '.', '-' or '_'</span></td></tr>
<tr><td class="label">Port</td><td><input type=text id=port name=port size=6 maxlength=5 value="<% write(zelGet("sec", "server-port")); %>"></td></tr>
<tr><td class="label">Shared secret</td><td><input type=password id=secret name=secret size=30 maxlength=50 value=""> <span class="hint">up to 50 characters; empty: unchanged</span></td></tr>
<tr><td class="label">Default group</td><td><% write(txtSelector("group", writable, zelGet("sec", "def-group"), "200:guest,201:admin")); %></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<input type=submit id=save value=\"Save\"><span class=\"notice\">logins use them at once</span>"); } %>
</form>
<% varInclude("/footer.asp"); %>
