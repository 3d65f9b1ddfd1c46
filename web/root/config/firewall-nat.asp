<% varInclude("/header.asp"); %>
<h1>Custom NAT</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "firewall";
var list_name = "cust-nat";
var list_page = "/config/firewall-nat.asp";
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
var kinds = "0:Source NAT,1:Destination NAT,2:One-to-one NAT";
var chains = "0:Arriving traffic,2:Traffic from the unit";
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("firewall", "cust-nat", "add");
        if (entry == "-1") {
            failed = "Custom NAT: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "Custom NAT rule: no such entry";
        }
    }
    if (failed == "") {
        varInclude("/match-set.asp");
    }
    if (failed == "") {
        var translating = "0";
        if (varCheck("enabled") == "1") { translating = "1"; }
        var dropping = "0";
        if (varCheck("drop") == "1") { dropping = "1"; }
        zelSet("firewall", "cust-nat", "nat-action", entry, varGet("kind"));
        zelSet("firewall", "cust-nat", "chain", entry, varGet("chain"));
        zelSet("firewall", "cust-nat", "target-iface", entry, varGet("target-iface"));
        zelSet("firewall", "cust-nat", "target-addr", entry, varGet("target"));
        zelSet("firewall", "cust-nat", "target-port", entry, varGet("target-port"));
        zelSet("firewall", "cust-nat", "drop-original", entry, dropping);
        zelSet("firewall", "cust-nat", "enabled", entry, translating);
        var code = zelSet("firewall", "cust-nat", "validate", entry);
        if (code == "1") { failed = "Traffic: arriving traffic or traffic from the unit"; }
        if (code == "2") { failed = "From: not an address such as 198.51.100.7 or 198.51.100.0/24"; }
        if (code == "3") { failed = "From port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "4") { failed = "To: not an address such as 10.10.10.20 or 10.10.10.0/24"; }
        if (code == "5") { failed = "To port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "6") { failed = "Translate to: an address such as 10.10.10.20 is needed"; }
        if (code == "7") { failed = "Match: the rule must match something (ports count only with TCP or UDP)"; }
        if (code == "8") { failed = "MAC address: six pairs of hexadecimal digits"; }
        if (failed == "" && code != "0") { failed = "Custom NAT rule: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("firewall", "cust-nat", "rollback", entry);
    }
    done = "The NAT rule was saved; the firewall takes it now.";
}
var names = zelGet("iface", "list", "enum", "all");
%>
<% varInclude("/save-outcome.asp"); %>
<p>Source NAT changes the sender of matching traffic, destination NAT its receiver, one-to-one NAT both ways between two addresses.</p>
<table class="list" id="rules">
<tr><th></th><th>Kind</th><th>In</th><th>Out</th><th>Protocol</th><th>From</th><th>From port</th><th>To</th><th>To port</th><th>Translate to</th><th>Drop direct</th><th>Enabled</th><th></th></tr>
<%
var size = zelGet("firewall", "cust-nat", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("firewall", "cust-nat", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("firewall", "cust-nat", "enabled", i) != "1") { shown_on = "no"; }
        var shown_drop = "no";
        if (zelGet("firewall", "cust-nat", "drop-original", i) == "1") { shown_drop = "yes"; }
        var shown_kind = varEnum(zelGet("firewall", "cust-nat", "nat-action", i), kinds);
        if (zelGet("firewall", "cust-nat", "nat-action", i) == "1") {
            shown_kind = shown_kind + ", " + varEnum(zelGet("firewall", "cust-nat", "chain", i), chains);
        }
        var shown_in = "Any";
        if (zelGet("firewall", "cust-nat", "match", i, "inc-iface-m") == "1") {
            shown_in = varEnum(zelGet("firewall", "cust-nat", "match", i, "inc-iface"), names);
        }
        var shown_out = "Any";
        if (zelGet("firewall", "cust-nat", "match", i, "out-iface-m") == "1") {
            shown_out = varEnum(zelGet("firewall", "cust-nat", "match", i, "out-iface"), names);
        }
        var shown_proto = "Any";
        if (zelGet("firewall", "cust-nat", "match", i, "proto-m") == "1") {
            shown_proto = zelGet("firewall", "cust-nat", "match", i, "proto");
        }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"kind\">" + shown_kind + "</td>");
        write("<td class=\"in\">" + shown_in + "</td><td class=\"out\">" + shown_out + "</td>");
        write("<td class=\"proto\">" + shown_proto + "</td>");
        write("<td class=\"from\">" + zelGet("firewall", "cust-nat", "match", i, "src-addr") + "</td>");
        write("<td class=\"from-port\">" + zelGet("firewall", "cust-nat", "match", i, "src-port") + "</td>");
        write("<td class=\"to\">" + zelGet("firewall", "cust-nat", "match", i, "dest-addr") + "</td>");
        write("<td class=\"to-port\">" + zelGet("firewall", "cust-nat", "match", i, "dest-port") + "</td>");
        write("<td class=\"target\">" + zelGet("firewall", "cust-nat", "target", i) + "</td>");
        write("<td class=\"drop\">" + shown_drop + "</td>");
        write("<td class=\"enabled\">" + shown_on + "</td><td>");
        varInclude("/list-buttons.asp");
        write("</td></tr>");
    }
}
%>
</table>
<%
if (writable == "1") {
    var f_kind = "0";
    var f_chain = "0";
    var f_in = "50";
    var f_out = "50";
    var f_proto = "";
    var f_src = "";
    var f_sport = "";
    var f_dst = "";
    var f_dport = "";
    var f_target_iface = "50";
    var f_target = "";
    var f_target_port = "";
    var f_drop = "";
    var f_on = " checked";
    var heading = "New NAT rule";
    if (editing != "new") {
        heading = "NAT rule " + (editing + 1);
        f_kind = zelGet("firewall", "cust-nat", "nat-action", editing);
        f_chain = zelGet("firewall", "cust-nat", "chain", editing);
        if (zelGet("firewall", "cust-nat", "match", editing, "inc-iface-m") == "1") {
            f_in = zelGet("firewall", "cust-nat", "match", editing, "inc-iface");
        }
        if (zelGet("firewall", "cust-nat", "match", editing, "out-iface-m") == "1") {
            f_out = zelGet("firewall", "cust-nat", "match", editing, "out-iface");
        }
        if (zelGet("firewall", "cust-nat", "match", editing, "proto-m") == "1") {
            f_proto = zelGet("firewall", "cust-nat", "match", editing, "proto");
        }
        f_src = zelGet("firewall", "cust-nat", "match", editing, "src-addr-edit");
        f_sport = zelGet("firewall", "cust-nat", "match", editing, "src-port-edit");
        f_dst = zelGet("firewall", "cust-nat", "match", editing, "dest-addr-edit");
        f_dport = zelGet("firewall", "cust-nat", "match", editing, "dest-port-edit");
        f_target_iface = zelGet("firewall", "cust-nat", "target-iface", editing);
        f_target = zelGet("firewall", "cust-nat", "target-addr", editing);
        if (f_target == "0.0.0.0 ") { f_target = ""; }
        f_target_port = zelGet("firewall", "cust-nat", "target-port", editing);
        if (zelGet("firewall", "cust-nat", "drop-original", editing) == "1") { f_drop = " checked"; }
        if (zelGet("firewall", "cust-nat", "enabled", editing) != "1") { f_on = ""; }
    }
    var any_iface = "50:Any," + names;
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"" + list_page + "\" id=\"entry-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Kind</td><td>" + txtSelector("kind", writable, f_kind, kinds) + "</td></tr>");
    write("<tr><td class=\"label\">Traffic</td><td>" + txtSelector("chain", writable, f_chain, chains) + " <span class=\"hint\">destination NAT only</span></td></tr>");
    write("<tr><td class=\"label\">In</td><td>" + txtSelector("m-in", writable, f_in, any_iface) + "</td></tr>");
    write("<tr><td class=\"label\">Out</td><td>" + txtSelector("m-out", writable, f_out, any_iface) + "</td></tr>");
    write("<tr><td class=\"label\">Protocol</td><td><input type=text id=m-proto name=m-proto size=4 maxlength=3 value=\"" + f_proto + "\"> <span class=\"hint\">a number: 6 TCP, 17 UDP, 1 ICMP; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From</td><td><input type=text id=m-src name=m-src size=20 maxlength=18 value=\"" + f_src + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From port</td><td><input type=text id=m-sport name=m-sport size=12 maxlength=11 value=\"" + f_sport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To</td><td><input type=text id=m-dst name=m-dst size=20 maxlength=18 value=\"" + f_dst + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To port</td><td><input type=text id=m-dport name=m-dport size=12 maxlength=11 value=\"" + f_dport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">Translate to</td><td>" + txtSelector("target-iface", writable, f_target_iface, "50:The address below," + names) + " <span class=\"hint\">an interface: its own address</span></td></tr>");
    write("<tr><td class=\"label\">Address</td><td><input type=text id=target name=target size=32 maxlength=31 value=\"" + f_target + "\"> <span class=\"hint\">a.b.c.d, or a range a.b.c.d-e.f.g.h</span></td></tr>");
    write("<tr><td class=\"label\">Port</td><td><input type=text id=target-port name=target-port size=12 maxlength=11 value=\"" + f_target_port + "\"> <span class=\"hint\">80 or 8000-8010; empty: unchanged</span></td></tr>");
    write("<tr><td class=\"label\">Drop direct traffic</td><td><input type=checkbox id=drop name=drop value=1" + f_drop + "> <span class=\"hint\">to the translated address and ports, not through this rule</span></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and reloads the firewall</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
