<% varInclude("/header.asp"); %>
<h1>Policy routes</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "route";
var list_name = "policy";
var list_page = "/config/routes-policy.asp";
// the routes are applied with every rebuild of the firewall
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
var chains = "0:Forwarded,2:From the unit";
var via = "50:The gateway below," + zelGet("iface", "list", "rt-dest");
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("route", "policy", "add");
        if (entry == "-10") {
            failed = "Policy routes: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "Policy route: no such entry";
        }
    }
    if (failed == "") {
        varInclude("/match-set.asp");
    }
    if (failed == "") {
        var routing = "0";
        if (varCheck("enabled") == "1") { routing = "1"; }
        zelSet("route", "policy", "chain", entry, varGet("chain"));
        zelSet("route", "policy", "iface", entry, varGet("iface"));
        zelSet("route", "policy", "gateway", entry, varGet("gateway"));
        zelSet("route", "policy", "enabled", entry, routing);
        var code = zelSet("route", "policy", "validate", entry);
        if (code == "1") { failed = "Traffic: forwarded traffic or traffic from the unit"; }
        if (code == "2") { failed = "From: not an address such as 10.10.10.0/24"; }
        if (code == "3") { failed = "From port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "4") { failed = "To: not an address such as 198.51.100.0/24"; }
        if (code == "5") { failed = "To port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "6") { failed = "Gateway: an address is needed when no interface is chosen"; }
        if (code == "7") { failed = "Match: the route must match something (ports count only with TCP or UDP)"; }
        if (failed == "" && code != "0") { failed = "Policy route: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("route", "policy", "rollback", entry);
    }
    done = "The policy route was saved; the unit applies it now.";
}
var names = zelGet("iface", "list", "enum", "all");
%>
<% varInclude("/save-outcome.asp"); %>
<p>Traffic that matches goes to its own next hop instead of the default route; the first route that matches decides.</p>
<table class="list" id="routes">
<tr><th></th><th>Traffic</th><th>In</th><th>Protocol</th><th>From</th><th>From port</th><th>To</th><th>To port</th><th>Next hop</th><th>Enabled</th><th></th></tr>
<%
var size = zelGet("route", "policy", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("route", "policy", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("route", "policy", "enabled", i) != "1") { shown_on = "no"; }
        var shown_in = "Any";
        if (zelGet("route", "policy", "match", i, "inc-iface-m") == "1") {
            shown_in = varEnum(zelGet("route", "policy", "match", i, "inc-iface"), names);
        }
        var shown_proto = "Any";
        if (zelGet("route", "policy", "match", i, "proto-m") == "1") {
            shown_proto = zelGet("route", "policy", "match", i, "proto");
        }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"chain\">" + varEnum(zelGet("route", "policy", "chain", i), chains) + "</td>");
        write("<td class=\"in\">" + shown_in + "</td><td class=\"proto\">" + shown_proto + "</td>");
        write("<td class=\"from\">" + zelGet("route", "policy", "match", i, "src-addr") + "</td>");
        write("<td class=\"from-port\">" + zelGet("route", "policy", "match", i, "src-port") + "</td>");
        write("<td class=\"to\">" + zelGet("route", "policy", "match", i, "dest-addr") + "</td>");
        write("<td class=\"to-port\">" + zelGet("route", "policy", "match", i, "dest-port") + "</td>");
        write("<td class=\"gateway\">" + zelGet("route", "policy", "gateway", i) + "</td>");
        write("<td class=\"enabled\">" + shown_on + "</td><td>");
        varInclude("/list-buttons.asp");
        write("</td></tr>");
    }
}
%>
</table>
<%
if (writable == "1") {
    var f_chain = "0";
    var f_in = "50";
    var f_proto = "";
    var f_src = "";
    var f_sport = "";
    var f_dst = "";
    var f_dport = "";
    var f_iface = "50";
    var f_gateway = "";
    var f_on = " checked";
    var heading = "New policy route";
    if (editing != "new") {
        heading = "Policy route " + (editing + 1);
        f_chain = zelGet("route", "policy", "chain", editing);
        if (zelGet("route", "policy", "match", editing, "inc-iface-m") == "1") {
            f_in = zelGet("route", "policy", "match", editing, "inc-iface");
        }
        if (zelGet("route", "policy", "match", editing, "proto-m") == "1") {
            f_proto = zelGet("route", "policy", "match", editing, "proto");
        }
        f_src = zelGet("route", "policy", "match", editing, "src-addr-edit");
        f_sport = zelGet("route", "policy", "match", editing, "src-port-edit");
        f_dst = zelGet("route", "policy", "match", editing, "dest-addr-edit");
        f_dport = zelGet("route", "policy", "match", editing, "dest-port-edit");
        f_iface = zelGet("route", "policy", "iface", editing);
        f_gateway = zelGet("route", "policy", "gateway-edit", editing);
        if (zelGet("route", "policy", "enabled", editing) != "1") { f_on = ""; }
    }
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"" + list_page + "\" id=\"entry-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Traffic</td><td>" + txtSelector("chain", writable, f_chain, chains) + "</td></tr>");
    write("<tr><td class=\"label\">In</td><td>" + txtSelector("m-in", writable, f_in, "50:Any," + names) + " <span class=\"hint\">forwarded traffic only</span></td></tr>");
    write("<tr><td class=\"label\">Protocol</td><td><input type=text id=m-proto name=m-proto size=4 maxlength=3 value=\"" + f_proto + "\"> <span class=\"hint\">a number: 6 TCP, 17 UDP, 1 ICMP; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From</td><td><input type=text id=m-src name=m-src size=20 maxlength=18 value=\"" + f_src + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From port</td><td><input type=text id=m-sport name=m-sport size=12 maxlength=11 value=\"" + f_sport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To</td><td><input type=text id=m-dst name=m-dst size=20 maxlength=18 value=\"" + f_dst + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To port</td><td><input type=text id=m-dport name=m-dport size=12 maxlength=11 value=\"" + f_dport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">Next hop</td><td>" + txtSelector("iface", writable, f_iface, via) + "</td></tr>");
    write("<tr><td class=\"label\">Gateway</td><td><input type=text id=gateway name=gateway size=16 maxlength=15 value=\"" + f_gateway + "\"> <span class=\"hint\">a.b.c.d; used with \"The gateway below\"</span></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and applies the routes</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
