<% varInclude("/header.asp"); %>
<h1>Custom filters</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "firewall";
var list_name = "cust-filters";
var list_page = "/config/firewall-filters.asp";
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
var chains = "0:Forwarded,1:To the unit,2:From the unit";
var actions = "0:Accept,1:Drop";
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("firewall", "cust-filters", "add");
        if (entry == "-1") {
            failed = "Custom filters: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "Custom filter: no such entry";
        }
    }
    if (failed == "") {
        varInclude("/match-set.asp");
    }
    if (failed == "") {
        var filtering = "0";
        if (varCheck("enabled") == "1") { filtering = "1"; }
        zelSet("firewall", "cust-filters", "chain", entry, varGet("chain"));
        zelSet("firewall", "cust-filters", "action", entry, varGet("verdict"));
        zelSet("firewall", "cust-filters", "enabled", entry, filtering);
        var code = zelSet("firewall", "cust-filters", "validate", entry);
        if (code == "1") { failed = "From: not an address such as 198.51.100.7 or 198.51.100.0/24"; }
        if (code == "2") { failed = "From port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "3") { failed = "To: not an address such as 10.10.10.20 or 10.10.10.0/24"; }
        if (code == "4") { failed = "To port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "5") { failed = "Match: the filter must match something (ports count only with TCP or UDP)"; }
        if (code == "6") { failed = "MAC address: six pairs of hexadecimal digits such as 00:1b:2c:3d:4e:5f"; }
        if (failed == "" && code != "0") { failed = "Custom filter: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("firewall", "cust-filters", "rollback", entry);
    }
    done = "The custom filter was saved; the firewall takes it now.";
}
var names = zelGet("iface", "list", "enum", "all");
%>
<% varInclude("/save-outcome.asp"); %>
<p>Accept or drop what passes through the unit, reaches it or leaves it; the first filter that matches decides.</p>
<table class="list" id="filters">
<tr><th></th><th>Traffic</th><th>In</th><th>Out</th><th>Protocol</th><th>From</th><th>From port</th><th>To</th><th>To port</th><th>MAC address</th><th>Action</th><th>Enabled</th><th></th></tr>
<%
var size = zelGet("firewall", "cust-filters", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("firewall", "cust-filters", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("firewall", "cust-filters", "enabled", i) != "1") { shown_on = "no"; }
        var shown_in = "Any";
        if (zelGet("firewall", "cust-filters", "match", i, "inc-iface-m") == "1") {
            shown_in = varEnum(zelGet("firewall", "cust-filters", "match", i, "inc-iface"), names);
        }
        var shown_out = "Any";
        if (zelGet("firewall", "cust-filters", "match", i, "out-iface-m") == "1") {
            shown_out = varEnum(zelGet("firewall", "cust-filters", "match", i, "out-iface"), names);
        }
        var shown_proto = "Any";
        if (zelGet("firewall", "cust-filters", "match", i, "proto-m") == "1") {
            shown_proto = zelGet("firewall", "cust-filters", "match", i, "proto");
        }
        var shown_mac = "Any";
        if (zelGet("firewall", "cust-filters", "match", i, "src-mac-m") == "1") {
            shown_mac = zelGet("firewall", "cust-filters", "match", i, "src-mac");
        }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"chain\">" + varEnum(zelGet("firewall", "cust-filters", "chain", i), chains) + "</td>");
        write("<td class=\"in\">" + shown_in + "</td><td class=\"out\">" + shown_out + "</td>");
        write("<td class=\"proto\">" + shown_proto + "</td>");
        write("<td class=\"from\">" + zelGet("firewall", "cust-filters", "match", i, "src-addr") + "</td>");
        write("<td class=\"from-port\">" + zelGet("firewall", "cust-filters", "match", i, "src-port") + "</td>");
        write("<td class=\"to\">" + zelGet("firewall", "cust-filters", "match", i, "dest-addr") + "</td>");
        write("<td class=\"to-port\">" + zelGet("firewall", "cust-filters", "match", i, "dest-port") + "</td>");
        write("<td class=\"mac\">" + shown_mac + "</td>");
        write("<td class=\"action\">" + varEnum(zelGet("firewall", "cust-filters", "action", i), actions) + "</td>");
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
    var f_verdict = "1";
    var f_in = "50";
    var f_out = "50";
    var f_proto = "";
    var f_src = "";
    var f_sport = "";
    var f_dst = "";
    var f_dport = "";
    var f_mac = "";
    var f_on = " checked";
    var heading = "New custom filter";
    if (editing != "new") {
        heading = "Custom filter " + (editing + 1);
        f_chain = zelGet("firewall", "cust-filters", "chain", editing);
        f_verdict = zelGet("firewall", "cust-filters", "action", editing);
        if (f_verdict != "0") { f_verdict = "1"; }
        if (zelGet("firewall", "cust-filters", "match", editing, "inc-iface-m") == "1") {
            f_in = zelGet("firewall", "cust-filters", "match", editing, "inc-iface");
        }
        if (zelGet("firewall", "cust-filters", "match", editing, "out-iface-m") == "1") {
            f_out = zelGet("firewall", "cust-filters", "match", editing, "out-iface");
        }
        if (zelGet("firewall", "cust-filters", "match", editing, "proto-m") == "1") {
            f_proto = zelGet("firewall", "cust-filters", "match", editing, "proto");
        }
        if (zelGet("firewall", "cust-filters", "match", editing, "src-mac-m") == "1") {
            f_mac = zelGet("firewall", "cust-filters", "match", editing, "src-mac");
        }
        f_src = zelGet("firewall", "cust-filters", "match", editing, "src-addr-edit");
        f_sport = zelGet("firewall", "cust-filters", "match", editing, "src-port-edit");
        f_dst = zelGet("firewall", "cust-filters", "match", editing, "dest-addr-edit");
        f_dport = zelGet("firewall", "cust-filters", "match", editing, "dest-port-edit");
        if (zelGet("firewall", "cust-filters", "enabled", editing) != "1") { f_on = ""; }
    }
    var any_iface = "50:Any," + names;
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"" + list_page + "\" id=\"entry-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Traffic</td><td>" + txtSelector("chain", writable, f_chain, chains) + "</td></tr>");
    write("<tr><td class=\"label\">In</td><td>" + txtSelector("m-in", writable, f_in, any_iface) + " <span class=\"hint\">not for traffic from the unit</span></td></tr>");
    write("<tr><td class=\"label\">Out</td><td>" + txtSelector("m-out", writable, f_out, any_iface) + " <span class=\"hint\">not for traffic to the unit</span></td></tr>");
    write("<tr><td class=\"label\">Protocol</td><td><input type=text id=m-proto name=m-proto size=4 maxlength=3 value=\"" + f_proto + "\"> <span class=\"hint\">a number: 6 TCP, 17 UDP, 1 ICMP; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From</td><td><input type=text id=m-src name=m-src size=20 maxlength=18 value=\"" + f_src + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From port</td><td><input type=text id=m-sport name=m-sport size=12 maxlength=11 value=\"" + f_sport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To</td><td><input type=text id=m-dst name=m-dst size=20 maxlength=18 value=\"" + f_dst + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To port</td><td><input type=text id=m-dport name=m-dport size=12 maxlength=11 value=\"" + f_dport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">MAC address</td><td><input type=text id=m-mac name=m-mac size=18 maxlength=17 value=\"" + f_mac + "\"> <span class=\"hint\">of the sender; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">Action</td><td>" + txtSelector("verdict", writable, f_verdict, actions) + "</td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and reloads the firewall</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
