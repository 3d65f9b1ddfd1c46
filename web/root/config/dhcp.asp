<% varInclude("/header.asp"); %>
<h1>DHCP server</h1>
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
if (todo == "server" && writable == "1") {
    var was_on = zelGet("services", "dhcpd", "enabled");
    var was_start = zelGet("services", "dhcpd", "start");
    var was_end = zelGet("services", "dhcpd", "end");
    var was_def = zelGet("services", "dhcpd", "def-lease");
    var was_max = zelGet("services", "dhcpd", "max-lease");
    var on = "0";
    if (varCheck("enabled") == "1") {
        on = "1";
    }
    var def = varGet("def-lease");
    var max = varGet("max-lease");
    if (((def + 0) != def) || (def < 1)) { failed = "Default lease time: a number of minutes"; }
    if (((max + 0) != max) || (max < 1)) { failed = "Maximum lease time: a number of minutes"; }
    if (failed == "") {
        if (zelSet("services", "dhcpd", "enabled", on) != "0") { failed = "Server: refused"; }
        if (zelSet("services", "dhcpd", "start", varGet("start")) != "0") { failed = "Pool start: refused"; }
        if (zelSet("services", "dhcpd", "end", varGet("end")) != "0") { failed = "Pool end: refused"; }
        if (zelSet("services", "dhcpd", "def-lease", def) != "0") { failed = "Default lease time: refused"; }
        if (zelSet("services", "dhcpd", "max-lease", max) != "0") { failed = "Maximum lease time: refused"; }
        if (failed == "" && zelGet("services", "dhcpd", "start") == "0.0.0.0") { failed = "Pool start: not an IPv4 address"; }
        if (failed == "" && zelGet("services", "dhcpd", "end") == "0.0.0.0") { failed = "Pool end: not an IPv4 address"; }
        if (failed != "") {
            zelSet("services", "dhcpd", "enabled", was_on);
            zelSet("services", "dhcpd", "start", was_start);
            zelSet("services", "dhcpd", "end", was_end);
            zelSet("services", "dhcpd", "def-lease", was_def);
            zelSet("services", "dhcpd", "max-lease", was_max);
        } else {
            zelSet("services", "dhcpd", "restart");
        }
    }
    done = "The DHCP server settings were saved.";
}
if ((todo == "add" || todo == "edit") && writable == "1") {
    var index = varGet("index");
    if (todo == "add") {
        index = zelGet("services", "dhcpd", "static", "add");
        if (index == "-1") {
            failed = "Static leases: the list is full";
        }
    }
    if (failed == "") {
        var lease_on = "0";
        if (varCheck("enabled") == "1") {
            lease_on = "1";
        }
        var answer = zelSet("services", "dhcpd", "static", "label", index, varGet("label"));
        if (answer == "-10") { failed = "Static lease: no such entry"; }
        if (zelSet("services", "dhcpd", "static", "mac", index, varGet("mac")) == "-14") { failed = "MAC address: no ';' or line break"; }
        zelSet("services", "dhcpd", "static", "ip", index, varGet("ip"));
        zelSet("services", "dhcpd", "static", "enabled", index, lease_on);
        if (failed == "") {
            var check = zelSet("services", "dhcpd", "static", "validate", index);
            if (check == "1") { failed = "IP address: not a valid address"; }
            if (check == "2") { failed = "MAC address: six hexadecimal pairs such as 00:11:22:33:44:55"; }
        }
        if (failed != "" && answer != "-10") {
            zelSet("services", "dhcpd", "static", "rollback", index);
        }
        if (failed == "") {
            zelSet("services", "dhcpd", "restart");
        }
    }
    done = "The static lease was saved.";
}
if (todo == "delete" && writable == "1") {
    if (zelSet("services", "dhcpd", "static", "delete", varGet("index")) != "0") { failed = "Static lease: no such entry"; }
    if (failed == "") {
        zelSet("services", "dhcpd", "restart");
    }
    done = "The static lease was deleted.";
}
if (done != "") {
    if (failed == "" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + varDelim(failed) + ").</p>");
    }
}
var state = zelGet("services", "dhcpd", "state");
var state_text = "Off";
if (state == "1") { state_text = "Not started: the pool must lie in the LAN's subnet"; }
if (state == "2") { state_text = "Starting"; }
if (state == "3") { state_text = "Running"; }
var checked = "";
if (zelGet("services", "dhcpd", "enabled") == "1") {
    checked = " checked";
}
%>
<h2>Server</h2>
<table class="values">
<tr><td class="label">State</td><td id="state"><% write(state_text); %></td></tr>
<tr><td class="label">Configuration valid</td><td id="config-valid"><% if (zelGet("services", "dhcpd", "config-valid") == "1") { write("yes"); } else { write("no"); } %></td></tr>
<tr><td class="label">Running</td><td id="running"><% if (zelGet("services", "dhcpd", "running") == "1") { write("yes"); } else { write("no"); } %></td></tr>
</table>
<form method="post" action="/config/dhcp.asp" id="server">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="server">
<table class="values">
<tr><td class="label">DHCP server on</td><td><input type=checkbox id=enabled name=enabled value=1<% write(checked); write(off); %>></td></tr>
<tr><td class="label">Pool start</td><td><input type=text id=start name=start size=16 maxlength=15 value="<% write(zelGet("services", "dhcpd", "start")); %>"<% write(off); %>></td></tr>
<tr><td class="label">Pool end</td><td><input type=text id=end name=end size=16 maxlength=15 value="<% write(zelGet("services", "dhcpd", "end")); %>"<% write(off); %>> (in the LAN's subnet)</td></tr>
<tr><td class="label">Default lease time</td><td><input type=text id=def-lease name=def-lease size=8 maxlength=9 value="<% write(zelGet("services", "dhcpd", "def-lease")); %>"<% write(off); %>> minutes</td></tr>
<tr><td class="label">Maximum lease time</td><td><input type=text id=max-lease name=max-lease size=8 maxlength=9 value="<% write(zelGet("services", "dhcpd", "max-lease")); %>"<% write(off); %>> minutes</td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save-server value=\"Save and restart the server\">"); } %>
</form>
<h2>Static leases</h2>
<p>A saved or deleted lease restarts the server.</p>
<div id="static-leases">
<%
var size = zelGet("services", "dhcpd", "static", "size");
for (i = 0; i < size; i = i + 1) {
    if (zelGet("services", "dhcpd", "static", "valid", i) == "1") {
        var on = "";
        if (zelGet("services", "dhcpd", "static", "enabled", i) == "1") {
            on = " checked";
        }
        write("<form class=\"lease\" id=\"lease" + i + "\" method=\"post\" action=\"/config/dhcp.asp\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<input type=\"hidden\" name=\"index\" value=\"" + i + "\">");
        write("Name <input type=text name=label size=16 maxlength=30 value=\"" + zelGet("services", "dhcpd", "static", "label", i) + "\"" + off + "> ");
        write("MAC <input type=text name=mac size=18 maxlength=17 value=\"" + zelGet("services", "dhcpd", "static", "mac", i) + "\"" + off + "> ");
        write("Address <input type=text name=ip size=16 maxlength=15 value=\"" + zelGet("services", "dhcpd", "static", "ip", i) + "\"" + off + "> ");
        write("Enabled <input type=checkbox name=enabled value=1" + on + off + "> ");
        if (writable == "1") {
            write("<button type=submit name=action value=edit>Save</button> <button type=submit name=action value=delete>Delete</button>");
        }
        write("</form>");
    }
}
if (writable == "1") {
    write("<h3>New static lease</h3>");
    write("<form method=\"post\" action=\"/config/dhcp.asp\" id=\"new-lease\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"add\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Name</td><td><input type=text id=new-label name=label size=16 maxlength=30 value=\"\"> (up to 30 characters, no ';')</td></tr>");
    write("<tr><td class=\"label\">MAC address</td><td><input type=text id=new-mac name=mac size=18 maxlength=17 value=\"\"> (such as 00:11:22:33:44:55)</td></tr>");
    write("<tr><td class=\"label\">IP address</td><td><input type=text id=new-ip name=ip size=16 maxlength=15 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=new-enabled name=enabled value=1 checked></td></tr>");
    write("</table><input type=submit id=add value=\"Add and restart the server\"></form>");
}
%>
</div>
<h2>Current leases</h2>
<table class="values" id="leases">
<tr><th>Address</th><th>MAC address</th><th>Host name</th><th>Ends</th></tr>
<% write(zelGet("services", "dhcpd", "leases", "class=\"lease\"")); %>
</table>
<% varInclude("/footer.asp"); %>
