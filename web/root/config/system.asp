<% varInclude("/header.asp"); %>
<h1>System settings</h1>
<%
var writable = authGet("access", "w");
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (todo == "set" && writable == "1") {
    var failed = "";
    if (zelSet("internal", "hostname", varGet("hostname")) != "0") { failed = "hostname"; }
    if (zelSet("internal", "domain", varGet("domain")) != "0") { failed = "domain"; }
    if (zelSet("internal", "dns", "0", varGet("dns0")) != "0") { failed = "dns0"; }
    if (zelSet("internal", "dns", "1", varGet("dns1")) != "0") { failed = "dns1"; }
    if (zelSet("internal", "timed-reboot", varGet("timed-reboot")) != "0") { failed = "timed-reboot"; }
    if (zelSet("internal", "temp", "event", "lower", varGet("temp-lower")) != "0") { failed = "temp-lower"; }
    if (zelSet("internal", "temp", "event", "upper", varGet("temp-upper")) != "0") { failed = "temp-upper"; }
    if (zelSet("internal", "temp", "event", "outputs", "snmp", varCheck("snmp-on"), varCheck("snmp-off")) != "0") { failed = "snmp"; }
    if (zelSet("internal", "temp", "event", "outputs", "dnp3", varCheck("dnp3-on"), varCheck("dnp3-off")) != "0") { failed = "dnp3"; }
    if (zelSet("internal", "temp", "event", "outputs", "email", varCheck("email-on"), varCheck("email-off")) != "0") { failed = "email"; }
    if (zelSet("internal", "limiter", "snmp", "period", varGet("snmp-period")) != "0") { failed = "snmp-period"; }
    if (zelSet("internal", "limiter", "snmp", "ev-limit", varGet("snmp-limit")) != "0") { failed = "snmp-limit"; }
    if (zelSet("internal", "limiter", "email", "period", varGet("email-period")) != "0") { failed = "email-period"; }
    if (zelSet("internal", "limiter", "email", "ev-limit", varGet("email-limit")) != "0") { failed = "email-limit"; }
    if (zelSet("internal", "nv", "enabled", varCheck("nv-enabled")) != "0") { failed = "nv-enabled"; }
    if (zelSet("internal", "nv", "rotate-size", varGet("nv-size")) != "0") { failed = "nv-size"; }
    if (zelSet("internal", "nv", "status-int", varGet("nv-interval")) != "0") { failed = "nv-interval"; }
    if (failed == "" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">The system settings were saved.</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">The system settings were not saved (" + failed + ").</p>");
    }
}
if (todo == "reboot" && writable == "1") {
    if (zelSet("internal", "reboot", "0") == "0") {
        write("<p id=\"outcome\" class=\"ok\">The unit restarts now.</p>");
    }
}
%>
<form method="post" action="/config/system.asp" id="settings">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<h2>Names</h2>
<table class="values">
<tr><td class="label">Host name</td><td><input type=text id=hostname name=hostname size=32 maxlength=32 value="<% write(zelGet("internal", "hostname")); %>"></td></tr>
<tr><td class="label">Domain</td><td><input type=text id=domain name=domain size=32 maxlength=32 value="<% write(zelGet("internal", "domain")); %>"></td></tr>
<tr><td class="label">Primary name server</td><td><input type=text id=dns0 name=dns0 size=16 maxlength=15 value="<% write(zelGet("internal", "dns", "0")); %>"></td></tr>
<tr><td class="label">Secondary name server</td><td><input type=text id=dns1 name=dns1 size=16 maxlength=15 value="<% write(zelGet("internal", "dns", "1")); %>"></td></tr>
<tr><td class="label">Timed reboot (hours, 0 never)</td><td><input type=text id=timed-reboot name=timed-reboot size=6 maxlength=5 value="<% write(zelGet("internal", "timed-reboot")); %>"></td></tr>
</table>
<h2>Temperature alarm</h2>
<table class="values">
<tr><td class="label">Lower threshold (&deg;C)</td><td><input type=text id=temp-lower name=temp-lower size=6 value="<% write(zelGet("internal", "temp", "event", "lower")); %>"></td></tr>
<tr><td class="label">Upper threshold (&deg;C)</td><td><input type=text id=temp-upper name=temp-upper size=6 value="<% write(zelGet("internal", "temp", "event", "upper")); %>"></td></tr>
<tr><td class="label">SNMP trap</td><td>
<label><input type=checkbox id=snmp-on name=snmp-on value=1<% if (zelGet("internal", "temp", "event", "outputs", "snmp", "active") == "1") { write(" checked"); } %>> when raised</label>
<label><input type=checkbox id=snmp-off name=snmp-off value=1<% if (zelGet("internal", "temp", "event", "outputs", "snmp", "inactive") == "1") { write(" checked"); } %>> when cleared</label></td></tr>
<tr><td class="label">DNP3 event</td><td>
<label><input type=checkbox id=dnp3-on name=dnp3-on value=1<% if (zelGet("internal", "temp", "event", "outputs", "dnp3", "active") == "1") { write(" checked"); } %>> when raised</label>
<label><input type=checkbox id=dnp3-off name=dnp3-off value=1<% if (zelGet("internal", "temp", "event", "outputs", "dnp3", "inactive") == "1") { write(" checked"); } %>> when cleared</label></td></tr>
<tr><td class="label">E-mail</td><td>
<label><input type=checkbox id=email-on name=email-on value=1<% if (zelGet("internal", "temp", "event", "outputs", "email", "active") == "1") { write(" checked"); } %>> when raised</label>
<label><input type=checkbox id=email-off name=email-off value=1<% if (zelGet("internal", "temp", "event", "outputs", "email", "inactive") == "1") { write(" checked"); } %>> when cleared</label></td></tr>
</table>
<h2>Event limiters</h2>
<table class="values">
<tr><td class="label">SNMP traps</td><td><input type=text id=snmp-limit name=snmp-limit size=5 value="<% write(zelGet("internal", "limiter", "snmp", "ev-limit")); %>"> per <input type=text id=snmp-period name=snmp-period size=6 value="<% write(zelGet("internal", "limiter", "snmp", "period")); %>"> seconds</td></tr>
<tr><td class="label">E-mails</td><td><input type=text id=email-limit name=email-limit size=5 value="<% write(zelGet("internal", "limiter", "email", "ev-limit")); %>"> per <input type=text id=email-period name=email-period size=6 value="<% write(zelGet("internal", "limiter", "email", "period")); %>"> seconds</td></tr>
</table>
<h2>Non-volatile log</h2>
<table class="values">
<tr><td class="label">Enabled</td><td><input type=checkbox id=nv-enabled name=nv-enabled value=1<% if (zelGet("internal", "nv", "enabled") == "1") { write(" checked"); } %>></td></tr>
<tr><td class="label">File size (kB)</td><td><input type=text id=nv-size name=nv-size size=6 value="<% write(zelGet("internal", "nv", "rotate-size")); %>"></td></tr>
<tr><td class="label">Status lines every (minutes)</td><td><input type=text id=nv-interval name=nv-interval size=6 value="<% write(zelGet("internal", "nv", "status-int")); %>"></td></tr>
</table>
<% if (writable == "1") { write("<input type=\"submit\" value=\"Save\" id=\"save\">"); } %>
</form>
<%
if (writable == "1") {
    write("<form method=\"post\" action=\"/config/system.asp\" id=\"reboot-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<button type=\"submit\" name=\"action\" value=\"reboot\" id=\"reboot\">Restart the unit</button>");
    write("</form>");
}
%>
<% varInclude("/footer.asp"); %>
