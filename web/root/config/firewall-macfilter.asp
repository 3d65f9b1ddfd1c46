<% varInclude("/header.asp"); %>
<h1>MAC filters</h1>
<% varInclude("/save-checks.asp"); %>
<%
var list_group = "firewall";
var list_name = "mac-filters";
var list_page = "/config/firewall-macfilter.asp";
reload = "firewall";
%>
<% varInclude("/list-actions.asp"); %>
<%
var verdicts = "0:Pass,1:Drop";
if (todo == "defaults") {
    zelSet("firewall", "mac-filters", "local-default", varGet("local-default"));
    zelSet("firewall", "mac-filters", "passthrough-default", varGet("passthrough-default"));
    done = "The defaults were saved; the firewall takes them now.";
}
if (todo == "save") {
    var entry = row;
    if (varGet("index") == "new") {
        entry = zelGet("firewall", "mac-filters", "add");
        if (entry == "-1") {
            failed = "MAC filters: the list is full";
            entry = "none";
        }
    } else {
        if (entry == "none") {
            failed = "MAC filter: no such entry";
        }
    }
    if (failed == "") {
        varInclude("/match-set.asp");
    }
    if (failed == "") {
        var filtering = "0";
        if (varCheck("enabled") == "1") { filtering = "1"; }
        zelSet("firewall", "mac-filters", "local-action", entry, varGet("local"));
        zelSet("firewall", "mac-filters", "passthrough-action", entry, varGet("passthrough"));
        zelSet("firewall", "mac-filters", "enabled", entry, filtering);
        var code = zelSet("firewall", "mac-filters", "validate", entry);
        if (code == "1") { failed = "MAC address: six pairs of hexadecimal digits such as 00:1b:2c:3d:4e:5f"; }
        if (failed == "" && code != "0") { failed = "MAC filter: refused (" + code + ")"; }
    }
    if (failed != "" && entry != "none") {
        zelSet("firewall", "mac-filters", "rollback", entry);
    }
    done = "The MAC filter was saved; the firewall takes it now.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<p>What the hosts of the LAN may send, by their MAC address: to the unit itself, and through it.</p>
<h2>When no filter matches</h2>
<form method="post" action="<% write(list_page); %>" id="defaults-form">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="defaults">
<fieldset class="fields"<% write(off); %>>
<table class="values">
<tr><td class="label">To the unit</td><td><% write(txtSelector("local-default", writable, zelGet("firewall", "mac-filters", "local-default"), verdicts)); %></td></tr>
<tr><td class="label">Through the unit</td><td><% write(txtSelector("passthrough-default", writable, zelGet("firewall", "mac-filters", "passthrough-default"), verdicts)); %></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<input type=submit id=save-defaults value=\"Save\"><span class=\"notice\">saves and reloads the firewall</span>"); } %>
</form>
<h2>Filters</h2>
<table class="list" id="filters">
<tr><th></th><th>MAC address</th><th>To the unit</th><th>Through the unit</th><th>Enabled</th><th></th></tr>
<%
var size = zelGet("firewall", "mac-filters", "size");
var last = size - 1;
for (i = 0; i < size; i = i + 1) {
    if (zelGet("firewall", "mac-filters", "valid", i) == "1") {
        var shown_on = "yes";
        if (zelGet("firewall", "mac-filters", "enabled", i) != "1") { shown_on = "no"; }
        write("<tr id=\"entry-" + i + "\"><td>" + (i + 1) + "</td>");
        write("<td class=\"mac\">" + zelGet("firewall", "mac-filters", "match", i, "src-mac") + "</td>");
        write("<td class=\"local\">" + varEnum(zelGet("firewall", "mac-filters", "local-action", i), verdicts) + "</td>");
        write("<td class=\"passthrough\">" + varEnum(zelGet("firewall", "mac-filters", "passthrough-action", i), verdicts) + "</td>");
        write("<td class=\"enabled\">" + shown_on + "</td><td>");
        varInclude("/list-buttons.asp");
        write("</td></tr>");
    }
}
%>
</table>
<%
if (writable == "1") {
    var f_mac = "";
    var f_local = "1";
    var f_passthrough = "1";
    var f_on = " checked";
    var heading = "New MAC filter";
    if (editing != "new") {
        heading = "MAC filter " + (editing + 1);
        f_mac = zelGet("firewall", "mac-filters", "match", editing, "src-mac");
        f_local = zelGet("firewall", "mac-filters", "local-action", editing);
        f_passthrough = zelGet("firewall", "mac-filters", "passthrough-action", editing);
        if (zelGet("firewall", "mac-filters", "enabled", editing) != "1") { f_on = ""; }
    }
    write("<h2 id=\"editing\">" + heading + "</h2>");
    write("<form method=\"post\" action=\"" + list_page + "\" id=\"entry-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"save\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + editing + "\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">MAC address</td><td><input type=text id=m-mac name=m-mac size=18 maxlength=17 value=\"" + f_mac + "\"> <span class=\"hint\">00:1b:2c:3d:4e:5f</span></td></tr>");
    write("<tr><td class=\"label\">To the unit</td><td>" + txtSelector("local", writable, f_local, verdicts) + "</td></tr>");
    write("<tr><td class=\"label\">Through the unit</td><td>" + txtSelector("passthrough", writable, f_passthrough, verdicts) + "</td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + f_on + "></td></tr>");
    write("</table><input type=submit id=save value=\"Save\"><span class=\"notice\">saves and reloads the firewall</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
