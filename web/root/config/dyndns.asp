<% varInclude("/header.asp"); %>
<h1>Dynamic DNS</h1>
<%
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
if (todo != "" && writable != "1") {
    failed = "read-only login";
    done = "-";
}
if (todo == "dyndns" && writable == "1") {
    var service = varGet("service");
    if (service != "0" && service != "1" && service != "2" && service != "3") {
        failed = "Service: one of the list";
    }
    if (failed == "") {
        if (zelSet("services", "dyndns", "passwd", varGet("passwd")) != "0") { failed = "Password: no line breaks"; }
    }
    if (failed == "") {
        if (zelSet("services", "dyndns", "enabled", varCheck("enabled")) != "0") { failed = "Client: refused"; }
        if (zelSet("services", "dyndns", "service", service) != "0") { failed = "Service: refused"; }
        if (zelSet("services", "dyndns", "domain", varGet("domain")) != "0") { failed = "Host name: refused"; }
        if (zelSet("services", "dyndns", "user", varGet("user")) != "0") { failed = "User name: refused"; }
        zelSet("services", "dyndns", "restart");
    }
    done = "The dynamic DNS settings were saved.";
}
if (done != "") {
    if (failed == "" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + varDelim(failed) + ").</p>");
    }
}
var on = "";
if (zelGet("services", "dyndns", "enabled") == "1") { on = " checked"; }
var provider = zelGet("services", "dyndns", "service");
var state = "Off";
if (on != "") {
    state = "Not running";
    if (zelGet("services", "dyndns", "running") == "1") { state = "Running"; }
}
%>
<table class="values">
<tr><td class="label">State</td><td id="state"><% write(state); %></td></tr>
</table>
<form method="post" action="/config/dyndns.asp" id="dyndns">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="dyndns">
<table class="values">
<tr><td class="label">Dynamic DNS on</td><td><input type=checkbox id=enabled name=enabled value=1<% write(on); write(off); %>></td></tr>
<tr><td class="label">Service</td><td><select id=service name=service<% write(off); %>>
<%
for (p = 0; p < 4; p = p + 1) {
    var name = "The client's default (dyndns.org)";
    if (p == 1) { name = "dyndns.org"; }
    if (p == 2) { name = "no-ip.com"; }
    if (p == 3) { name = "freedns.afraid.org"; }
    var chosen = "";
    if (provider == p) { chosen = " selected"; }
    write("<option value=" + p + chosen + ">" + name + "</option>");
}
%>
</select></td></tr>
<tr><td class="label">Host name</td><td><input type=text id=domain name=domain size=40 maxlength=124 value="<% write(zelGet("services", "dyndns", "domain")); %>"<% write(off); %>> (up to 124 letters, digits, '.', '-', '_')</td></tr>
<tr><td class="label">User name</td><td><input type=text id=user name=user size=30 maxlength=64 value="<% write(zelGet("services", "dyndns", "user")); %>"<% write(off); %>> (up to 64 characters, no ';')</td></tr>
<tr><td class="label">Password</td><td><input type=password id=passwd name=passwd size=30 maxlength=64 value="" autocomplete="new-password"<% write(off); %>> (up to 64 characters; empty: unchanged)</td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save value=\"Save and restart the client\">"); } %>
</form>
<% varInclude("/footer.asp"); %>
