<% varInclude("/header.asp"); %>
<h1>Routes</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "route";
var list_name = "static";
var list_page = "/config/routes.asp";
// the routes are applied with every rebuild of the firewall
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
var via = "50:The gateway below," + zelGet("iface", "list", "rt-dest");
if (todo == "default") {
    var default_index = "0";
    if (varGet("route") == "1") { default_index = "1"; }
    var routing = "0";
    if (varCheck("enabled") == "1") { routing = "1"; }
    answer = zelSet("route", "default", default_index, routing, varGet("iface"), varGet("gateway"));
    if (answer != "0") { failed = "Default route: refused (" + answer + ")"; }
    done = "The primary default route was saved; the unit applies it now.";
    if (default_index == "1") { done = "The backup default route was saved; the unit applies it now."; }
}
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("route", "static", "add");
        if (entry == "-10") {
            failed = "Static routes: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "Static route: no such entry";
        }
    }
    if (failed == "") {
        var routing = "0";
        if (varCheck("enabled") == "1") { routing = "1"; }
        var metric_value = varGet("metric");
        if (metric_value == "") { metric_value = "0"; }
        zelSet("route", "static", "target", entry, varGet("target"));
        zelSet("route", "static", "netmask", entry, varGet("netmask"));
        zelSet("route", "static", "metric", entry, metric_value);
        zelSet("route", "static", "iface", entry, varGet("iface"));
        zelSet("route", "static", "gateway", entry, varGet("gateway"));
        zelSet("route", "static", "enabled", entry, routing);
        var code = zelSet("route", "static", "validate", entry);
        if (code == "1") { failed = "Netmask: a mask such as 255.255.255.0, its ones first"; }
        if (code == "2") { failed = "Destination: an address such as 192.168.20.0 is needed"; }
        if (code == "3") { failed = "Gateway: an address is needed when no interface is chosen"; }
        if (failed == "" && code != "0") { failed = "Static route: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("route", "static", "rollback", entry);
    }
    done = "The static route was saved; the unit applies it now.";
}
var token = zelGet("csrf-token");
%>
<% varInclude("/save-outcome.asp"); %>
<h2>Default routes</h2>
<p class="hint">The backup takes over while the primary's interface is down.</p>
<%
for (d = 0; d < 2; d = d + 1) {
    var title = "Primary";
    if (d == 1) { title = "Backup"; }
    var on = "";
    if (zelGet("route", "default", d, "enable") == "1") { on = " checked"; }
    write("<h3>" + title + "</h3>");
    write("<form method=\"post\" action=\"/config/routes.asp\" id=\"default-" + d + "\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"default\">");
    write("<input type=\"hidden\" name=\"route\" value=\"" + d + "\">");
    write("<fieldset class=\"fields\"" + off + "><table class=\"values\">");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox name=enabled value=1" + on + "></td></tr>");
    write("<tr><td class=\"label\">Through</td><td>" + txtSelector("iface", writable, zelGet("route", "default", d, "iface"), via) + "</td></tr>");
    write("<tr><td class=\"label\">Gateway</td><td><input type=text name=gateway size=16 maxlength=15 value=\"" + zelGet("route", "default", d, "nexthop") + "\"> <span class=\"hint\">a.b.c.d; used with \"The gateway below\"</span></td></tr>");
    write("</table></fieldset>");
    if (writable == "1") {
        write("<input type=submit class=save value=\"Save\"><span class=\"notice\">saves and applies the routes</span>");
    }
    write("</form>");
}
%>
<h2>Static routes</h2>
<table class="list" id="routes">
<tr><th></th><th>Destination</th><th>Netmask</th><th>Through</th><th>Metric</th><th>Enabled</th><th></th></tr>
<%
var size = zelGet("route", "static", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("route", "static", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("route", "static", "enabled", i) != "1") { shown_on = "no"; }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"target\">" + zelGet("route", "static", "target", i) + "</td>");
        write("<td class=\"netmask\">" + zelGet("route", "static", "netmask", i) + "</td>");
        write("<td class=\"gateway\">" + zelGet("route", "static", "gateway", i) + "</td>");
        write("<td class=\"metric\">" + zelGet("route", "static", "metric", i) + "</td>");
        write("<td class=\"enabled\">" + shown_on + "</td><td>");
        varInclude("/list-buttons.asp");
        write("</td></tr>");
    }
}
%>
</table>
<%
if (writable == "1") {
    var f_target = "";
    var f_netmask = "255.255.255.0";
    var f_iface = "50";
    var f_gateway = "";
    var f_metric = "0";
    var f_on = " checked";
    var heading = "New static route";
    if (editing != "new") {
        heading = "Static route " + (editing + 1);
        f_target = zelGet("route", "static", "target", editing);
        f_netmask = zelGet("route", "static", "netmask", editing);
        f_iface = zelGet("route", "static", "iface", editing);
        f_gateway = zelGet("route", "static", "gateway-edit", editing);
        f_metric = zelGet("route", "static", "metric", editing);
        if (zelGet("route", "static", "enabled", editing) != "1") { f_on = ""; }
    }
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"" + list_page + "\" id=\"entry-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Destination</td><td><input type=text id=target name=target size=16 maxlength=15 value=\"" + f_target + "\"> <span class=\"hint\">a network a.b.c.d</span></td></tr>");
    write("<tr><td class=\"label\">Netmask</td><td><input type=text id=netmask name=netmask size=16 maxlength=15 value=\"" + f_netmask + "\"> <span class=\"hint\">a.b.c.d</span></td></tr>");
    write("<tr><td class=\"label\">Through</td><td>" + txtSelector("iface", writable, f_iface, via) + "</td></tr>");
    write("<tr><td class=\"label\">Gateway</td><td><input type=text id=gateway name=gateway size=16 maxlength=15 value=\"" + f_gateway + "\"> <span class=\"hint\">a.b.c.d; used with \"The gateway below\"</span></td></tr>");
    write("<tr><td class=\"label\">Metric</td><td><input type=text id=metric name=metric size=4 maxlength=3 value=\"" + f_metric + "\"> <span class=\"hint\">0 or more; the lowest wins</span></td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and applies the routes</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
