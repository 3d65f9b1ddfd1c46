<% varInclude("/header.asp"); %>
<h1>SNMP agent</h1>
<% varInclude("/save-checks.asp"); %>
<%
// The system texts reach the agent at once; the other sections' saves
// also give the agent the new configuration ("reconfig").  Every save
// stores the configuration.  The fields are hyphenated: no page variable
// can replace them.
var why = "0:refused,1:no line break,2:the table is full,-10:no such destination";
var reconfigure = "0";
if (todo == "system") {
    answer = snmpSetConfig("sysName", varGet("sys-name"));
    if (answer != "0") { failed = "Name: " + varEnum(answer, why); }
    if (failed == "") {
        answer = snmpSetConfig("sysLocation", varGet("sys-location"));
        if (answer != "0") { failed = "Location: " + varEnum(answer, why); }
    }
    if (failed == "") {
        answer = snmpSetConfig("sysContact", varGet("sys-contact"));
        if (answer != "0") { failed = "Contact: " + varEnum(answer, why); }
    }
    done = "The system texts were saved.";
}
if (todo == "communities") {
    answer = snmpSetConfig("rocommunity", varGet("ro-community"));
    if (answer != "0") { failed = "Read-only community: " + varEnum(answer, why); }
    if (failed == "") {
        answer = snmpSetConfig("rwcommunity", varGet("rw-community"));
        if (answer != "0") { failed = "Read-write community: " + varEnum(answer, why); }
    }
    reconfigure = "1";
    done = "The communities were saved; the agent uses them now.";
}
// a trap destination is its address, then community and port when given
var words = "";
if (todo == "trap-add" || todo == "trap-edit") {
    words = "1";
    if (varGet("trap-community") != "") {
        words = "2";
        if (varGet("trap-port") != "") { words = "3"; }
    }
    // the table would take nothing and still answer success
    if (varGet("trap-address") == "") {
        failed = "Address: a trap destination needs an address";
        done = "-";
        todo = "";
    }
}
if (todo == "trap-add") {
    if (words == "1") { answer = snmpSetConfig("trap2sink-add", varGet("trap-address")); }
    if (words == "2") { answer = snmpSetConfig("trap2sink-add", varGet("trap-address"), varGet("trap-community")); }
    if (words == "3") { answer = snmpSetConfig("trap2sink-add", varGet("trap-address"), varGet("trap-community"), varGet("trap-port")); }
    if (answer != "0") { failed = "Trap destination: " + varEnum(answer, why); }
    reconfigure = "1";
    done = "The trap destination was added; the agent uses it now.";
}
if (todo == "trap-edit") {
    if (words == "1") { answer = snmpSetConfig("trap2sink-edit", varGet("trap-index"), varGet("trap-address")); }
    if (words == "2") { answer = snmpSetConfig("trap2sink-edit", varGet("trap-index"), varGet("trap-address"), varGet("trap-community")); }
    if (words == "3") { answer = snmpSetConfig("trap2sink-edit", varGet("trap-index"), varGet("trap-address"), varGet("trap-community"), varGet("trap-port")); }
    if (answer != "0") { failed = "Trap destination: " + varEnum(answer, why); }
    reconfigure = "1";
    done = "The trap destination was changed; the agent uses it now.";
}
if (todo == "trap-del") {
    answer = snmpSetConfig("trap2sink-del", varGet("trap-index"));
    if (answer != "0") { failed = "Trap destination: " + varEnum(answer, why); }
    reconfigure = "1";
    done = "The trap destination was deleted; the agent uses the others now.";
}
if (todo == "loopback") {
    var loopback = "0";
    if (varCheck("use-loopback") == "1") {
        loopback = "1";
    }
    snmpSetConfig("use-loopback", loopback);
    // the setting answers nothing when it is taken: the record tells
    if (snmpGetConfig("use-loopback") != loopback) {
        failed = "Answer on the loopback address only: refused";
    }
    reconfigure = "1";
    done = "The agent's address was saved; the agent answers there now.";
}
if (reconfigure == "1" && failed == "") {
    answer = snmpSetConfig("reconfig");
    if (answer != "0") { failed = "Agent: it did not take the configuration"; }
}
%>
<% varInclude("/save-outcome.asp"); %>
<%
if (snmpGetConfig("changed") == "1") {
    write("<p id=\"unsaved\">The agent's table has changes that are not stored yet (from the console): any Save below stores them.</p>");
}
var token = zelGet("csrf-token");
var hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">";
var stored = "<span class=\"notice\">saves and gives the agent the new configuration</span>";
%>
<h2>System</h2>
<form method="post" action="/config/snmp.asp">
<% write(hidden); %>
<input type="hidden" name="action" value="system">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">Description</td><td id="sys-descr"><% write(snmpGetConfig("sysDescr")); %></td></tr>
<tr><td class="label">Name</td><td><input type=text id=sys-name name=sys-name size=40 maxlength=255 value="<% write(snmpGetConfig("sysName")); %>"> <span class="hint">up to 255 characters</span></td></tr>
<tr><td class="label">Location</td><td><input type=text id=sys-location name=sys-location size=40 maxlength=255 value="<% write(snmpGetConfig("sysLocation")); %>"> <span class="hint">up to 255 characters</span></td></tr>
<tr><td class="label">Contact</td><td><input type=text id=sys-contact name=sys-contact size=40 maxlength=255 value="<% write(snmpGetConfig("sysContact")); %>"> <span class="hint">up to 255 characters</span></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<input type=submit id=save-system value=\"Save\"><span class=\"notice\">the agent answers with them at once</span>"); } %>
</form>
<%
// the communities are the agent's passwords: only writers see them
if (writable == "1") {
    write("<h2>Communities</h2>");
    write("<form method=\"post\" action=\"/config/snmp.asp\">" + hidden);
    write("<input type=\"hidden\" name=\"action\" value=\"communities\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Read-only</td><td><input type=text id=ro-community name=ro-community size=30 maxlength=60 value=\"" + snmpGetConfig("rocommunity") + "\"> <span class=\"hint\">up to 60 characters</span></td></tr>");
    write("<tr><td class=\"label\">Read-write</td><td><input type=text id=rw-community name=rw-community size=30 maxlength=60 value=\"" + snmpGetConfig("rwcommunity") + "\"> <span class=\"hint\">up to 60 characters</span></td></tr>");
    write("</table>");
    write("<input type=submit id=save-communities value=\"Save\">" + stored);
    write("</form>");
}
%>
<h2>Trap destinations</h2>
<table class="list" id="traps">
<%
var trapHead = "<tr><th>Address</th><th>Port</th></tr>";
if (writable == "1") {
    trapHead = "<tr><th>Address</th><th>Community</th><th>Port</th><th></th></tr>";
}
write(trapHead);
var count = snmpGetConfig("trap2sinkCount");
for (i = 0; i < count; i = i + 1) {
    write("<tr id=\"trap-" + i + "\">");
    write("<td class=\"address\">" + snmpGetConfig("trap2sink", i) + "</td>");
    if (writable == "1") {
        write("<td class=\"community\">" + snmpGetConfig("trap2sink-comm", i) + "</td>");
    }
    write("<td class=\"port\">" + snmpGetConfig("trap2sink-port", i) + "</td>");
    if (writable == "1") {
        write("<td>");
        write("<button type=\"button\" onclick=\"editTrap(" + i + ")\">Edit</button> ");
        write("<form method=\"post\" action=\"/config/snmp.asp\" class=\"inline\">" + hidden);
        write("<input type=\"hidden\" name=\"action\" value=\"trap-del\">");
        write("<input type=\"hidden\" name=\"trap-index\" value=\"" + i + "\">");
        write("<input type=submit value=\"Delete\"></form></td>");
    }
    write("</tr>");
}
%>
</table>
<%
if (writable == "1") {
    write("<form method=\"post\" action=\"/config/snmp.asp\" id=\"trap-form\">" + hidden);
    write("<input type=\"hidden\" name=\"action\" id=\"trap-action\" value=\"trap-add\">");
    write("<input type=\"hidden\" name=\"trap-index\" id=\"trap-index\" value=\"\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Address</td><td><input type=text id=trap-address name=trap-address size=30 maxlength=60> <span class=\"hint\">a host name or address</span></td></tr>");
    write("<tr><td class=\"label\">Community</td><td><input type=text id=trap-community name=trap-community size=30 maxlength=60> <span class=\"hint\">empty: the agent's own</span></td></tr>");
    write("<tr><td class=\"label\">Port</td><td><input type=text id=trap-port name=trap-port size=6 maxlength=5> <span class=\"hint\">empty: 162</span></td></tr>");
    write("</table>");
    write("<input type=submit id=save-trap value=\"Add\">" + stored);
    write("</form>");
}
var checked = "";
if (snmpGetConfig("use-loopback") == "1") {
    checked = " checked";
}
%>
<h2>Agent</h2>
<form method="post" action="/config/snmp.asp" id="agent-form">
<% write(hidden); %>
<input type="hidden" name="action" value="loopback">
<fieldset class="fields"<% write(off); %>>
<p><label><input type=checkbox id=use-loopback name=use-loopback value=1<% write(checked); %>> Answer on the loopback address only</label></p>
</fieldset>
<% if (writable == "1") { write("<input type=submit id=save-loopback value=\"Save\">" + stored); } %>
</form>
<script>
// fills the destination form with a row of the table to change it
function editTrap(row) {
    var cells = document.getElementById("trap-" + row).getElementsByTagName("td");
    document.getElementById("trap-action").value = "trap-edit";
    document.getElementById("trap-index").value = row;
    document.getElementById("trap-address").value = cells[0].textContent.trim();
    document.getElementById("trap-community").value = cells[1].textContent.trim();
    document.getElementById("trap-port").value = cells[2].textContent.trim();
    document.getElementById("save-trap").value = "Change";
}
</script>
<% varInclude("/footer.asp"); %>
