<% varInclude("/header.asp"); %>
<h1>Port forwards</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "firewall";
var list_name = "port-fwd";
var list_page = "/config/firewall-portfwd.asp";
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
// "any": the criterion is off; its value is kept all the same
var protocols = "6:TCP,17:UDP,47:GRE,50:ESP";
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("firewall", "port-fwd", "add");
        if (entry == "-1") {
            failed = "Port forwards: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "Port forward: no such entry";
        }
    }
    var forwarded = "0";
    if (varCheck("enabled") == "1") { forwarded = "1"; }
    if (failed == "") {
        varInclude("/match-set.asp");
    }
    if (failed == "") {
        zelSet("firewall", "port-fwd", "dest-addr", entry, varGet("target"));
        zelSet("firewall", "port-fwd", "dest-port", entry, varGet("target-port"));
        zelSet("firewall", "port-fwd", "enabled", entry, forwarded);
        var code = zelSet("firewall", "port-fwd", "validate", entry);
        if (code == "1") { failed = "To port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "2") { failed = "From: not an address such as 198.51.100.7 or 198.51.100.0/24"; }
        if (code == "3") { failed = "Forward to: an address such as 10.10.10.20 is needed"; }
        if (code == "4") { failed = "Forward to port: 1 to 65535"; }
        if (code == "5") { failed = "From: not a MAC address"; }
        if (failed == "" && code != "0") { failed = "Port forward: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("firewall", "port-fwd", "rollback", entry);
    }
    done = "The port forward was saved; the firewall takes it now.";
}
var token = zelGet("csrf-token");
var hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">";
var names = zelGet("iface", "list", "enum", "all");
var wans = zelGet("iface", "list", "enum", "ext");
%>
<% varInclude("/save-outcome.asp"); %>
<p>Traffic that arrives on a WAN interface for the unit's own address and the given ports goes on to a host of a local network.</p>
<table class="list" id="forwards">
<tr><th></th><th>In</th><th>Protocol</th><th>From</th><th>To port</th><th>Forward to</th><th>Port</th><th>Enabled</th><th></th></tr>
<%
var size = zelGet("firewall", "port-fwd", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("firewall", "port-fwd", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("firewall", "port-fwd", "enabled", i) != "1") { shown_on = "no"; }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"iface\">" + varEnum(zelGet("firewall", "port-fwd", "match", i, "inc-iface"), names) + "</td>");
        write("<td class=\"proto\">" + varEnum(zelGet("firewall", "port-fwd", "match", i, "proto"), protocols) + "</td>");
        write("<td class=\"from\">" + zelGet("firewall", "port-fwd", "match", i, "src-addr") + "</td>");
        write("<td class=\"ports\">" + zelGet("firewall", "port-fwd", "match", i, "dest-port") + "</td>");
        write("<td class=\"target\">" + zelGet("firewall", "port-fwd", "dest-addr", i) + "</td>");
        write("<td class=\"target-port\">" + zelGet("firewall", "port-fwd", "dest-port", i) + "</td>");
        write("<td class=\"enabled\">" + shown_on + "</td><td>");
        varInclude("/list-buttons.asp");
        write("</td></tr>");
    }
}
%>
</table>
<%
if (writable == "1") {
    // a new entry, or the one named by "edit" (list-actions.asp)
    var f_iface = varEnum("0", zelGet("iface", "list", "map", "ext"));
    var f_proto = "6";
    var f_source = "";
    var f_ports = "";
    var f_target = "";
    var f_target_port = "";
    var f_on = " checked";
    var heading = "New port forward";
    if (editing != "new") {
        heading = "Port forward " + (editing + 1);
        f_iface = zelGet("firewall", "port-fwd", "match", editing, "inc-iface");
        f_proto = zelGet("firewall", "port-fwd", "match", editing, "proto");
        f_source = zelGet("firewall", "port-fwd", "match", editing, "src-addr-edit");
        f_ports = zelGet("firewall", "port-fwd", "match", editing, "dest-port-edit");
        f_target = zelGet("firewall", "port-fwd", "dest-addr", editing);
        f_target_port = zelGet("firewall", "port-fwd", "dest-port-edit", editing);
        if (zelGet("firewall", "port-fwd", "enabled", editing) != "1") { f_on = ""; }
    }
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"/config/firewall-portfwd.asp\" id=\"entry-form\">" + hidden);
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">In</td><td>" + txtSelector("m-in", writable, f_iface, wans) + "</td></tr>");
    write("<tr><td class=\"label\">Protocol</td><td>" + txtSelector("m-proto", writable, f_proto, protocols) + "</td></tr>");
    write("<tr><td class=\"label\">From</td><td><input type=text id=m-src name=m-src size=20 maxlength=18 value=\"" + f_source + "\"> <span class=\"hint\">an address or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To port</td><td><input type=text id=m-dport name=m-dport size=12 maxlength=11 value=\"" + f_ports + "\"> <span class=\"hint\">80 or 8000-8010, for TCP and UDP</span></td></tr>");
    write("<tr><td class=\"label\">Forward to</td><td><input type=text id=target name=target size=16 maxlength=15 value=\"" + f_target + "\"> <span class=\"hint\">a.b.c.d</span></td></tr>");
    write("<tr><td class=\"label\">Forward to port</td><td><input type=text id=target-port name=target-port size=6 maxlength=5 value=\"" + f_target_port + "\"> <span class=\"hint\">empty: the port it came to</span></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and reloads the firewall</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
