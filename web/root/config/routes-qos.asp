<% varInclude("/header.asp"); %>
<h1>QoS</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "route";
var list_name = "qos";
var list_page = "/config/routes-qos.asp";
// the shaping is applied with every rebuild of the firewall
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
var queues = "0:High,1:Normal,2:Low";
var wans = zelGet("iface", "list", "enum", "ext");
var wan_order = zelGet("iface", "list", "map", "ext");
var wan_count = zelGet("iface", "list", "count", "ext");
if (todo == "link") {
    var shaped_link = "none";
    for (w = 0; w < wan_count; w = w + 1) {
        if (varGet("link") == varEnum(w, wan_order)) {
            shaped_link = varEnum(w, wan_order);
        }
    }
    if (shaped_link == "none") {
        failed = "Link: no such WAN interface";
    } else {
        if (zelGet("route", "qos", "enable", shaped_link) == "-100") {
            failed = "Link: it has no shaping";
        }
    }
    if (failed == "") {
        var shaping = "0";
        if (varCheck("enabled") == "1") { shaping = "1"; }
        zelSet("route", "qos", "enable", shaped_link, shaping);
        zelSet("route", "qos", "rate", shaped_link, varGet("rate"));
    }
    done = "The link's shaping was saved; the unit applies it now.";
}
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("route", "qos", "add");
        if (entry == "-10") {
            failed = "QoS routes: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "QoS route: no such entry";
        }
    }
    if (failed == "") {
        varInclude("/match-set.asp");
    }
    if (failed == "") {
        var classing = "0";
        if (varCheck("enabled") == "1") { classing = "1"; }
        zelSet("route", "qos", "queue", entry, varGet("queue"));
        zelSet("route", "qos", "enabled", entry, classing);
        var code = zelSet("route", "qos", "validate", entry);
        if (code == "1") { failed = "From: not an address such as 10.10.10.0/24"; }
        if (code == "2") { failed = "From port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "3") { failed = "To: not an address such as 198.51.100.0/24"; }
        if (code == "4") { failed = "To port: 1 to 65535, as 80 or 8000-8010, the last not below the first"; }
        if (code == "5") { failed = "Match: the route must match more than its link (ports count only with TCP or UDP)"; }
        if (failed == "" && code != "0") { failed = "QoS route: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("route", "qos", "rollback", entry);
    }
    done = "The QoS route was saved; the unit applies it now.";
}
var token = zelGet("csrf-token");
%>
<% varInclude("/save-outcome.asp"); %>
<h2>Shaping of the WAN links</h2>
<%
for (w = 0; w < wan_count; w = w + 1) {
    var link_id = varEnum(w, wan_order);
    var shaped = zelGet("route", "qos", "enable", link_id);
    if (shaped != "-100") {
        var on = "";
        if (shaped == "1") { on = " checked"; }
        write("<h3>" + varEnum(link_id, wans) + "</h3>");
        write("<form method=\"post\" action=\"" + list_page + "\" id=\"link-" + link_id + "\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">");
        write("<input type=\"hidden\" name=\"action\" value=\"link\">");
        write("<input type=\"hidden\" name=\"link\" value=\"" + link_id + "\">");
        write("<fieldset class=\"fields\"" + off + "><table class=\"values\">");
        write("<tr><td class=\"label\">Shaping</td><td><input type=checkbox name=enabled value=1" + on + "></td></tr>");
        write("<tr><td class=\"label\">Rate</td><td><input type=text name=rate size=8 maxlength=7 value=\"" + zelGet("route", "qos", "rate", link_id) + "\"> <span class=\"hint\">kbit/s of the link's upstream</span></td></tr>");
        write("</table></fieldset>");
        if (writable == "1") {
            write("<input type=submit class=save value=\"Save\"><span class=\"notice\">saves and applies the shaping</span>");
        }
        write("</form>");
    }
}
%>
<h2>QoS routes</h2>
<p class="hint">Traffic that matches leaves its link in the chosen class; the first route that matches decides.</p>
<table class="list" id="routes">
<tr><th></th><th>Link</th><th>Protocol</th><th>From</th><th>From port</th><th>To</th><th>To port</th><th>Class</th><th>Enabled</th><th></th></tr>
<%
var names = zelGet("iface", "list", "enum", "all");
var size = zelGet("route", "qos", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("route", "qos", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("route", "qos", "enabled", i) != "1") { shown_on = "no"; }
        var shown_out = "Any";
        if (zelGet("route", "qos", "match", i, "out-iface-m") == "1") {
            shown_out = varEnum(zelGet("route", "qos", "match", i, "out-iface"), names);
        }
        var shown_proto = "Any";
        if (zelGet("route", "qos", "match", i, "proto-m") == "1") {
            shown_proto = zelGet("route", "qos", "match", i, "proto");
        }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"out\">" + shown_out + "</td><td class=\"proto\">" + shown_proto + "</td>");
        write("<td class=\"from\">" + zelGet("route", "qos", "match", i, "src-addr") + "</td>");
        write("<td class=\"from-port\">" + zelGet("route", "qos", "match", i, "src-port") + "</td>");
        write("<td class=\"to\">" + zelGet("route", "qos", "match", i, "dest-addr") + "</td>");
        write("<td class=\"to-port\">" + zelGet("route", "qos", "match", i, "dest-port") + "</td>");
        write("<td class=\"queue\">" + varEnum(zelGet("route", "qos", "queue", i), queues) + "</td>");
        write("<td class=\"enabled\">" + shown_on + "</td><td>");
        varInclude("/list-buttons.asp");
        write("</td></tr>");
    }
}
%>
</table>
<%
if (writable == "1") {
    var f_out = "50";
    var f_proto = "";
    var f_src = "";
    var f_sport = "";
    var f_dst = "";
    var f_dport = "";
    var f_queue = "0";
    var f_on = " checked";
    var heading = "New QoS route";
    if (editing != "new") {
        heading = "QoS route " + (editing + 1);
        if (zelGet("route", "qos", "match", editing, "out-iface-m") == "1") {
            f_out = zelGet("route", "qos", "match", editing, "out-iface");
        }
        if (zelGet("route", "qos", "match", editing, "proto-m") == "1") {
            f_proto = zelGet("route", "qos", "match", editing, "proto");
        }
        f_src = zelGet("route", "qos", "match", editing, "src-addr-edit");
        f_sport = zelGet("route", "qos", "match", editing, "src-port-edit");
        f_dst = zelGet("route", "qos", "match", editing, "dest-addr-edit");
        f_dport = zelGet("route", "qos", "match", editing, "dest-port-edit");
        f_queue = zelGet("route", "qos", "queue", editing);
        if (zelGet("route", "qos", "enabled", editing) != "1") { f_on = ""; }
    }
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"" + list_page + "\" id=\"entry-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Link</td><td>" + txtSelector("m-out", writable, f_out, "50:Any," + wans) + "</td></tr>");
    write("<tr><td class=\"label\">Protocol</td><td><input type=text id=m-proto name=m-proto size=4 maxlength=3 value=\"" + f_proto + "\"> <span class=\"hint\">a number: 6 TCP, 17 UDP, 1 ICMP; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From</td><td><input type=text id=m-src name=m-src size=20 maxlength=18 value=\"" + f_src + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">From port</td><td><input type=text id=m-sport name=m-sport size=12 maxlength=11 value=\"" + f_sport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To</td><td><input type=text id=m-dst name=m-dst size=20 maxlength=18 value=\"" + f_dst + "\"> <span class=\"hint\">a.b.c.d or a.b.c.d/bits; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">To port</td><td><input type=text id=m-dport name=m-dport size=12 maxlength=11 value=\"" + f_dport + "\"> <span class=\"hint\">80 or 8000-8010, TCP and UDP only; empty: any</span></td></tr>");
    write("<tr><td class=\"label\">Class</td><td>" + txtSelector("queue", writable, f_queue, queues) + "</td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and applies the shaping</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
