<% varInclude("/header.asp"); %>
<h1>Power schedule</h1>
<% varInclude("/save-checks.asp"); %>
<%
if (todo == "set") {
    var cycling = "0";
    if (varCheck("enabled") == "1") {
        cycling = "1";
    }
    answer = zelSet("power", "cycle-mins", varGet("cycle"));
    if (answer != "0") { failed = "Cycle: refused (" + answer + ")"; }
    if (failed == "") {
        answer = zelSet("power", "on-time", varGet("on-hours"), varGet("on-mins"));
        if (answer != "0") { failed = "On for: refused (" + answer + ")"; }
    }
    if (failed == "") {
        answer = zelSet("power", "start-time", varGet("start-hours"), varGet("start-mins"));
        if (answer != "0") { failed = "Cycles start at: refused (" + answer + ")"; }
    }
    if (failed == "") {
        answer = zelSet("power", "off-to-on-error", varGet("margin"));
        if (answer != "0") { failed = "No sleep in the last minutes: refused (" + answer + ")"; }
    }
    if (failed == "") {
        answer = zelSet("power", "enabled", cycling);
        if (answer != "0") { failed = "Power cycling: refused (" + answer + ")"; }
    }
    done = "The power schedule was saved.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<%
if (zelGet("power", "support") != "1") {
    write("<p id=\"unsupported\">This unit has no power controller.</p>");
}
var warn = zelGet("power", "shutdown-warn");
if (warn == "2") {
    write("<p id=\"warning\" class=\"fail\">The unit is shutting down now.</p>");
}
if (warn == "1") {
    write("<p id=\"warning\" class=\"fail\">The unit shuts down in " + zelGet("power", "shutdown-next-elapsed") + ".</p>");
}
var checked = "";
if (zelGet("power", "enabled") == "1") {
    checked = " checked";
}
var hours = zelGet("power", "hours-selector");
var mins = zelGet("power", "mins-selector");
%>
<form method="post" action="/config/sys-power.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="set">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">Power cycling</td><td><input type=checkbox id=enabled name=enabled value=1<% write(checked); %>></td></tr>
<tr><td class="label">Cycle</td><td><% write(txtSelector("cycle", writable, zelGet("power", "cycle-mins"), "30:30 minutes,60:1 hour,120:2 hours,180:3 hours,360:6 hours,720:12 hours,1440:1 day")); %></td></tr>
<tr><td class="label">Cycles start at</td><td><% write(txtSelector("start-hours", writable, zelGet("power", "start-time-hours"), hours)); %> : <% write(txtSelector("start-mins", writable, zelGet("power", "start-time-mins"), mins)); %></td></tr>
<tr><td class="label">On for</td><td><% write(txtSelector("on-hours", writable, zelGet("power", "on-time-hours"), hours)); %> hours <% write(txtSelector("on-mins", writable, zelGet("power", "on-time-mins"), mins)); %> minutes</td></tr>
<tr><td class="label">No sleep in the last</td><td><input type=text id=margin name=margin size=4 maxlength=4 value="<% write(zelGet("power", "off-to-on-error")); %>"> minutes of a cycle (default <% write(zelGet("power", "default-off-to-on-error")); %>)</td></tr>
<tr><td class="label">Next shutdown</td><td id=next><% if (zelGet("power", "enabled") == "1") { write(zelGet("power", "shutdown-next-tod")); } else { write("none"); } %></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<input type=submit id=save value=\"Save\">"); } %>
</form>
<% varInclude("/footer.asp"); %>
