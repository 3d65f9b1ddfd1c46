<% varInclude("/header.asp"); %>
<h1>Time</h1>
<% varInclude("/save-checks.asp"); %>
<%
if (todo == "configure") {
    answer = zelSet("time-controller", "configure", varGet("source"), varCheck("zone-set"), varGet("zone"), varGet("ntp-server"));
    if (answer != "0") { failed = "Time settings: refused (" + answer + ")"; }
    done = "The time settings were saved.";
}
if (todo == "set") {
    answer = zelSet("time-controller", "set", varGet("year"), varGet("month"), varGet("day"), varGet("hour"), varGet("min"));
    if (answer != "0") { failed = "Date and time: not a date and time the clock can take"; }
    done = "The clock was set.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<%
var zoneSet = "";
if (zelGet("time-controller", "is-timezone-set") == "1") {
    zoneSet = " checked";
}
var answer = zelGet("time-controller", "prepare-time-read");
%>
<p>Clock: <span id="sys-time"><% write(zelGet("internal", "sys-time")); %></span></p>
<form method="post" action="/config/time.asp" id="configure-form">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="configure">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">Source</td><td><% write(txtSelector("source", writable, zelGet("time-controller", "source"), zelGet("time-controller", "source-enum"))); %></td></tr>
<tr><td class="label">Time zone</td><td><input type=checkbox id=zone-set name=zone-set value=1<% write(zoneSet); %>> <% write(txtSelector("zone", writable, zelGet("time-controller", "timezone"), zelGet("time-controller", "tz-select"))); %></td></tr>
<tr><td class="label">NTP server</td><td><input type=text id=ntp-server name=ntp-server size=40 maxlength=60 value="<% write(zelGet("time-controller", "ntp-server")); %>"> <span class="hint">a host name or address: letters, digits, '.', '-' or '_'</span></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<input type=\"submit\" value=\"Save\" id=\"save\"><span class=\"notice\">the clock follows the new source at once</span>"); } %>
</form>
<h2>Set the clock</h2>
<form method="post" action="/config/time.asp" id="set-form">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">Date (day, month, year)</td><td>
<input type=text id=day name=day size=3 maxlength=2 value="<% write(zelGet("time-controller", "day")); %>">
<% write(txtSelector("month", writable, zelGet("time-controller", "month"), "00:January,01:February,02:March,03:April,04:May,05:June,06:July,07:August,08:September,09:October,10:November,11:December")); %>
<input type=text id=year name=year size=5 maxlength=4 value="<% write(zelGet("time-controller", "year")); %>"></td></tr>
<tr><td class="label">Time (hour, minute)</td><td>
<input type=text id=hour name=hour size=3 maxlength=2 value="<% write(zelGet("time-controller", "hour")); %>">:<input type=text id=min name=min size=3 maxlength=2 value="<% write(zelGet("time-controller", "min")); %>"></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<input type=\"submit\" value=\"Set the clock\" id=\"set-clock\">"); } %>
</form>
<% if (zelGet("time-controller", "has-real-time-clock") == "1") { write("<p id=\"rtc\">The unit's real-time clock follows every setting.</p>"); } %>
<% varInclude("/footer.asp"); %>
