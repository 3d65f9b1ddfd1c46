<% varInclude("/header.asp"); %>
<h1>SNMP agent</h1>
<%
var writable = authGet("access", "w");
// a page variable named as a form field would replace the field: the
// fields are hyphenated, which no variable can be
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
// snmpSetConfig checks the rights only: a change is made on a POST that
// carries this login's anti-forgery token, never on a link another site
// makes the browser follow
if (todo != "") {
    var trusted = "0";
    if (varGet("REQUEST_METHOD") == "POST" && varCheck("csrf") == "1") {
        if (varGet("csrf") == zelGet("csrf-token")) {
            trusted = "1";
        }
    }
    if (trusted != "1") {
        write("<p id=\"outcome\" class=\"fail\">Not done: the request does not carry this login's token.</p>");
        todo = "";
    }
}
var answer = "";
var done = "";
if (todo == "system") {
    answer = snmpSetConfig("sysName", varGet("sys-name"));
    if (answer == "0") { answer = snmpSetConfig("sysLocation", varGet("sys-location")); }
    if (answer == "0") { answer = snmpSetConfig("sysContact", varGet("sys-contact")); }
    done = "The system texts were changed.";
}
if (todo == "communities") {
    answer = snmpSetConfig("rocommunity", varGet("ro-community"));
    if (answer == "0") { answer = snmpSetConfig("rwcommunity", varGet("rw-community")); }
    done = "The communities were changed.";
}
// a trap destination is its address, then community and port when given
var words = "";
if (todo == "trap-add" || todo == "trap-edit") {
    words = "1";
    if (varGet("trap-community") != "") {
        words = "2";
        if (varGet("trap-port") != "") { words = "3"; }
    }
}
if (todo == "trap-add" && varGet("trap-address") == "") {
    // the table would take nothing and still answer success
    answer = "no address";
    done = "-";   // not empty: the refusal is shown
    todo = "";
}
if (todo == "trap-add") {
    if (words == "1") { answer = snmpSetConfig("trap2sink-add", varGet("trap-address")); }
    if (words == "2") { answer = snmpSetConfig("trap2sink-add", varGet("trap-address"), varGet("trap-community")); }
    if (words == "3") { answer = snmpSetConfig("trap2sink-add", varGet("trap-address"), varGet("trap-community"), varGet("trap-port")); }
    done = "The trap destination was added.";
}
if (todo == "trap-edit") {
    if (words == "1") { answer = snmpSetConfig("trap2sink-edit", varGet("trap-index"), varGet("trap-address")); }
    if (words == "2") { answer = snmpSetConfig("trap2sink-edit", varGet("trap-index"), varGet("trap-address"), varGet("trap-community")); }
    if (words == "3") { answer = snmpSetConfig("trap2sink-edit", varGet("trap-index"), varGet("trap-address"), varGet("trap-community"), varGet("trap-port")); }
    done = "The trap destination was changed.";
}
if (todo == "trap-del") {
    answer = snmpSetConfig("trap2sink-del", varGet("trap-index"));
    done = "The trap destination was deleted.";
}
if (todo == "loopback") {
    var loopback = "0";
    if (varCheck("use-loopback") == "1") {
        loopback = "1";
    }
    answer = snmpSetConfig("use-loopback", loopback);
    // the setting answers nothing when it is taken: the record tells
    if (answer != "access denied" && snmpGetConfig("use-loopback") == loopback) {
        answer = "0";
    }
    done = "The agent's address was changed.";
}
if (todo == "commit") {
    answer = snmpSetConfig("commit");
    done = "The configuration was saved.";
}
if (todo == "reconfig") {
    answer = snmpSetConfig("reconfig");
    done = "The agent took the configuration.";
}
if (done != "") {
    if (answer == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not done: " + answer + "</p>");
    }
}
if (snmpGetConfig("changed") == "1") {
    write("<p id=\"unsaved\">There are changes that are not saved yet.</p>");
}
var token = zelGet("csrf-token");
var hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">";
%>
<h2>System</h2>
<form method="post" action="/config/snmp.asp">
<% write(hidden); %>
<input type="hidden" name="action" value="system">
<table class="values">
<tr><td class="label">Description</td><td id="sys-descr"><% write(snmpGetConfig("sysDescr")); %></td></tr>
<tr><td class="label">Name</td><td><input type=text id=sys-name name=sys-name size=40 maxlength=255 value="<% write(snmpGetConfig("sysName")); %>"></td></tr>
<tr><td class="label">Location</td><td><input type=text id=sys-location name=sys-location size=40 maxlength=255 value="<% write(snmpGetConfig("sysLocation")); %>"></td></tr>
<tr><td class="label">Contact</td><td><input type=text id=sys-contact name=sys-contact size=40 maxlength=255 value="<% write(snmpGetConfig("sysContact")); %>"></td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save-system value=\"Save\">"); } %>
</form>
<%
if (writable == "1") {
    write("<h2>Communities</h2>");
    write("<form method=\"post\" action=\"/config/snmp.asp\">" + hidden);
    write("<input type=\"hidden\" name=\"action\" value=\"communities\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Read-only</td><td><input type=text id=ro-community name=ro-community size=30 maxlength=60 value=\"" + snmpGetConfig("rocommunity") + "\"></td></tr>");
    write("<tr><td class=\"label\">Read-write</td><td><input type=text id=rw-community name=rw-community size=30 maxlength=60 value=\"" + snmpGetConfig("rwcommunity") + "\"></td></tr>");
    write("</table>");
    write("<input type=submit id=save-communities value=\"Save\">");
    write("</form>");
}
%>
<h2>Trap destinations</h2>
<table class="list" id="traps">
<%
// the communities are the agent's passwords: only writers see them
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
    write("<tr><td class=\"label\">Address</td><td><input type=text id=trap-address name=trap-address size=30 maxlength=60></td></tr>");
    write("<tr><td class=\"label\">Community</td><td><input type=text id=trap-community name=trap-community size=30 maxlength=60></td></tr>");
    write("<tr><td class=\"label\">Port</td><td><input type=text id=trap-port name=trap-port size=6 maxlength=5></td></tr>");
    write("</table>");
    write("<input type=submit id=save-trap value=\"Add\">");
    write("</form>");

    var checked = "";
    if (snmpGetConfig("use-loopback") == "1") {
        checked = " checked";
    }
    write("<h2>Agent</h2>");
    write("<form method=\"post\" action=\"/config/snmp.asp\">" + hidden);
    write("<input type=\"hidden\" name=\"action\" value=\"loopback\">");
    write("<p><label><input type=checkbox id=use-loopback name=use-loopback value=1" + checked + "> Answer on the loopback address only</label> ");
    write("<input type=submit id=save-loopback value=\"Save\"></p>");
    write("</form>");
    write("<form method=\"post\" action=\"/config/snmp.asp\" class=\"inline\">" + hidden);
    write("<button type=\"submit\" name=\"action\" value=\"reconfig\" id=\"reconfig\">Apply to the agent</button></form> ");
    write("<form method=\"post\" action=\"/config/snmp.asp\" class=\"inline\">" + hidden);
    write("<button type=\"submit\" name=\"action\" value=\"commit\" id=\"commit\">Save the configuration</button></form>");
}
%>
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
