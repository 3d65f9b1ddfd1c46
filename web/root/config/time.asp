<% varInclude("/header.asp"); %>
<h1>Time</h1>
<%
var writable = authGet("access", "w");
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (todo == "configure" && writable == "1") {
    if (zelSet("time-controller", "configure", varGet("source"), varCheck("zone-set"), varGet("zone"), varGet("ntp-server")) == "0" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">The time settings were saved.</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">The time settings were not saved.</p>");
    }
}
if (todo == "set" && writable == "1") {
    if (zelSet("time-controller", "set", varGet("year"), varGet("month"), varGet("day"), varGet("hour"), varGet("min")) == "0") {
        write("<p id=\"outcome\" class=\"ok\">The clock was set.</p>");
    }
}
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
<table class="values">
<tr><td class="label">Source</td><td><% write(txtSelector("source", writable, zelGet("time-controller", "source"), zelGet("time-controller", "source-enum"))); %></td></tr>
<tr><td class="label">Time zone</td><td><input type=checkbox id=zone-set name=zone-set value=1<% write(zoneSet); %>> <% write(txtSelector("zone", writable, zelGet("time-controller", "timezone"), zelGet("time-controller", "tz-select"))); %></td></tr>
<tr><td class="label">NTP server</td><td><input type=text id=ntp-server name=ntp-server size=40 maxlength=60 value="<% write(zelGet("time-controller", "ntp-server")); %>"></td></tr>
</table>
<% if (writable == "1") { write("<input type=\"submit\" value=\"Save\" id=\"save\">"); } %>
</form>
<h2>Set the clock</h2>
<form method="post" action="/config/time.asp" id="set-form">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<table class="values">
<tr><td class="label">Date (day, month, year)</td><td>
<input type=text id=day name=day size=3 maxlength=2 value="<% write(zelGet("time-controller", "day")); %>">
<% write(txtSelector("month", writable, zelGet("time-controller", "month"), "00:January,01:February,02:March,03:April,04:May,05:June,06:July,07:August,08:September,09:October,10:November,11:December")); %>
<input type=text id=year name=year size=5 maxlength=4 value="<% write(zelGet("time-controller", "year")); %>"></td></tr>
<tr><td class="label">Time (hour, minute)</td><td>
<input type=text id=hour name=hour size=3 maxlength=2 value="<% write(zelGet("time-controller", "hour")); %>">:<input type=text id=min name=min size=3 maxlength=2 value="<% write(zelGet("time-controller", "min")); %>"></td></tr>
</table>
<% if (writable == "1") { write("<input type=\"submit\" value=\"Set the clock\" id=\"set-clock\">"); } %>
</form>
<% if (zelGet("time-controller", "has-real-time-clock") == "1") { write("<p id=\"rtc\">The unit's real-time clock follows every setting.</p>"); } %>
<% varInclude("/footer.asp"); %>
