<% varInclude("/header.asp"); %>
<h1>System settings</h1>
<% varInclude("/save-checks.asp"); %>
<%
// The settings take effect with the save (host name, name servers, timed
// reboot, limits, log); the group has nothing it refuses but the events'
// outputs.
if (todo == "set") {
    zelSet("internal", "hostname", varGet("hostname"));
    zelSet("internal", "domain", varGet("domain"));
    zelSet("internal", "dns", "0", varGet("dns0"));
    zelSet("internal", "dns", "1", varGet("dns1"));
    zelSet("internal", "timed-reboot", varGet("timed-reboot"));
    zelSet("internal", "temp", "event", "lower", varGet("temp-lower"));
    zelSet("internal", "temp", "event", "upper", varGet("temp-upper"));
    answer = zelSet("internal", "temp", "event", "outputs", "snmp", varCheck("snmp-on"), varCheck("snmp-off"));
    if (answer != "0" && failed == "") { failed = "SNMP trap: refused (" + answer + ")"; }
    answer = zelSet("internal", "temp", "event", "outputs", "dnp3", varCheck("dnp3-on"), varCheck("dnp3-off"));
    if (answer != "0" && failed == "") { failed = "DNP3 event: refused (" + answer + ")"; }
    answer = zelSet("internal", "temp", "event", "outputs", "email", varCheck("email-on"), varCheck("email-off"));
    if (answer != "0" && failed == "") { failed = "E-mail: refused (" + answer + ")"; }
    zelSet("internal", "limiter", "snmp", "period", varGet("snmp-period"));
    zelSet("internal", "limiter", "snmp", "ev-limit", varGet("snmp-limit"));
    zelSet("internal", "limiter", "email", "period", varGet("email-period"));
    zelSet("internal", "limiter", "email", "ev-limit", varGet("email-limit"));
    zelSet("internal", "nv", "enabled", varCheck("nv-enabled"));
    zelSet("internal", "nv", "rotate-size", varGet("nv-size"));
    zelSet("internal", "nv", "status-int", varGet("nv-interval"));
    done = "The system settings were saved.";
}
if (todo == "reboot") {
    zelSet("internal", "reboot", "0");
    done = "The unit restarts now.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<form method="post" action="/config/system.asp" id="settings">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<fieldset class="fields"<% write(off); %>>
<h2>Names</h2>
<table class="values">
<tr><td class="label">Host name</td><td><input type=text id=hostname name=hostname size=32 maxlength=32 value="<% write(zelGet("internal", "hostname")); %>"> <span class="hint">up to 32 letters, digits, '.', '-' or '_'</span></td></tr>
<tr><td class="label">Domain</td><td><input type=text id=domain name=domain size=32 maxlength=32 value="<% write(zelGet("internal", "domain")); %>"> <span class="hint">up to 32 letters, digits, '.', '-' or '_'</span></td></tr>
<tr><td class="label">Primary name server</td><td><input type=text id=dns0 name=dns0 size=16 maxlength=15 value="<% write(zelGet("internal", "dns", "0")); %>"> <span class="hint">a.b.c.d</span></td></tr>
<tr><td class="label">Secondary name server</td><td><input type=text id=dns1 name=dns1 size=16 maxlength=15 value="<% write(zelGet("internal", "dns", "1")); %>"> <span class="hint">a.b.c.d</span></td></tr>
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
</fieldset>
<% if (writable == "1") { write("<input type=\"submit\" value=\"Save\" id=\"save\"><span class=\"notice\">the unit uses them once saved</span>"); } %>
</form>
<%
if (writable == "1") {
    write("<form method=\"post\" action=\"/config/system.asp\" id=\"reboot-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<button type=\"submit\" name=\"action\" value=\"reboot\" id=\"reboot\">Restart the unit</button>");
    write("<span class=\"notice\">settings that take effect at a start (the interfaces' addressing) then apply</span>");
    write("</form>");
}
%>
<% varInclude("/footer.asp"); %>
