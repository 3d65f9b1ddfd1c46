<% varInclude("/header.asp"); %>
<h1>Dynamic routing</h1>
<%
var writable = authGet("access", "w");
var off = "";
if (writable != "1") {
    off = " disabled";
}
var advanced = zelGet("services", "zebra", "adv-routing");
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
if (todo == "routing" && writable == "1") {
    var version = varGet("rip-version");
    if (version != "1" && version != "2") {
        failed = "RIP version: 1 or 2";
    }
    if (failed == "") {
        if (zelSet("services", "zebra", "enabled", varCheck("enabled")) != "0") { failed = "RIP: refused"; }
        if (zelSet("services", "zebra", "rip-version", version) != "0") { failed = "RIP version: refused"; }
        if (zelSet("services", "zebra", "passive", varCheck("passive")) != "0") { failed = "Passive interfaces: refused"; }
        if (zelSet("services", "zebra", "enab-class", "0", varCheck("class0")) != "0") { failed = "LAN: refused"; }
        if (zelSet("services", "zebra", "enab-class", "1", varCheck("class1")) != "0") { failed = "WAN: refused"; }
        if (zelSet("services", "zebra", "enab-class", "2", varCheck("class2")) != "0") { failed = "VPN: refused"; }
        if (zelSet("services", "zebra", "enab-class", "4", varCheck("class4")) != "0") { failed = "GRE: refused"; }
        if (advanced == "1") {
            if (zelSet("services", "zebra", "rip-adv", varCheck("rip-adv")) != "0") { failed = "Advanced RIP: refused"; }
            if (zelSet("services", "zebra", "bgp-enabled", varCheck("bgp")) != "0") { failed = "BGP: refused"; }
            if (zelSet("services", "zebra", "ospf-enabled", varCheck("ospf")) != "0") { failed = "OSPF: refused"; }
        }
        zelSet("services", "zebra", "restart");
    }
    done = "The routing settings were saved.";
}
if (todo == "file" && writable == "1") {
    var daemon = varGet("daemon");
    if (zelSet("services", "zebra", "conf-file", daemon, varGet("text")) != "0") {
        failed = "Daemon: no such routing daemon";
    } else {
        zelSet("services", "zebra", "restart");
    }
    done = "The configuration file was saved.";
}
if (done != "") {
    if (failed == "" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + varDelim(failed) + ").</p>");
    }
}
var rip_on = "";
if (zelGet("services", "zebra", "enabled") == "1") { rip_on = " checked"; }
var v1 = " selected";
var v2 = "";
if (zelGet("services", "zebra", "rip-version") == "2") { v1 = ""; v2 = " selected"; }
var passive = "";
if (zelGet("services", "zebra", "passive") == "1") { passive = " checked"; }
%>
<h2>RIP</h2>
<form method="post" action="/config/routing.asp" id="routing">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="routing">
<table class="values">
<tr><td class="label">RIP on</td><td><input type=checkbox id=enabled name=enabled value=1<% write(rip_on); write(off); %>></td></tr>
<tr><td class="label">RIP version</td><td><select id=rip-version name=rip-version<% write(off); %>><option value=1<% write(v1); %>>1</option><option value=2<% write(v2); %>>2</option></select></td></tr>
<tr><td class="label">Interfaces</td><td>
<%
var c = "";
for (n = 0; n < 5; n = n + 1) {
    var label = "";
    if (n == 0) { label = "LAN"; }
    if (n == 1) { label = "WAN"; }
    if (n == 2) { label = "VPN"; }
    if (n == 4) { label = "GRE"; }
    if (label != "") {
        c = "";
        if (zelGet("services", "zebra", "enab-class", n) == "1") { c = " checked"; }
        write("<label><input type=checkbox id=class" + n + " name=class" + n + " value=1" + c + off + "> " + label + "</label> ");
    }
}
%>
</td></tr>
<tr><td class="label">Passive interfaces</td><td><input type=checkbox id=passive name=passive value=1<% write(passive); write(off); %>> (send no RIP updates, only listen)</td></tr>
<%
if (advanced == "1") {
    var adv = "";
    if (zelGet("services", "zebra", "rip-adv") == "1") { adv = " checked"; }
    var bgp = "";
    if (zelGet("services", "zebra", "bgp-enabled") == "1") { bgp = " checked"; }
    var ospf = "";
    if (zelGet("services", "zebra", "ospf-enabled") == "1") { ospf = " checked"; }
    write("<tr><td class=\"label\">Advanced RIP</td><td><input type=checkbox id=rip-adv name=rip-adv value=1" + adv + off + "> (ripd reads its file below instead of these settings)</td></tr>");
    write("<tr><td class=\"label\">BGP on</td><td><input type=checkbox id=bgp name=bgp value=1" + bgp + off + "></td></tr>");
    write("<tr><td class=\"label\">OSPF on</td><td><input type=checkbox id=ospf name=ospf value=1" + ospf + off + "></td></tr>");
}
%>
</table>
<% if (writable == "1") { write("<input type=submit id=save-routing value=\"Save and apply\"> (a daemon whose configuration changed restarts)"); } %>
</form>
<%
if (advanced == "1") {
    write("<h2>Configuration files</h2>");
    write("<p>Each daemon reads its file with every <code>$name</code> replaced by that interface's device (<code>$LAN</code>: the LAN's). Saving a file applies it: a daemon whose configuration changed restarts.</p>");
    var user_rip = zelGet("services", "zebra", "rip-adv");
    for (d = 0; d < 4; d = d + 1) {
        var daemon = "zebra";
        var locked = off;
        if (d == 1) {
            daemon = "ripd";
            if (user_rip != "1") { locked = " disabled"; }
        }
        if (d == 2) { daemon = "bgpd"; }
        if (d == 3) { daemon = "ospfd"; }
        write("<form method=\"post\" action=\"/config/routing.asp\" id=\"file-" + daemon + "\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<input type=\"hidden\" name=\"action\" value=\"file\">");
        write("<input type=\"hidden\" name=\"daemon\" value=\"" + daemon + "\">");
        write("<h3>" + daemon + ".conf</h3>");
        if (d == 1 && user_rip != "1") {
            write("<p>Made from the settings above; switch Advanced RIP on to edit it.</p>");
        }
        write("<textarea id=\"text-" + daemon + "\" name=\"text\" rows=\"10\" cols=\"72\"" + locked + ">\n");
        write(zelGet("services", "zebra", "conf-file", daemon));
        write("</textarea><br>");
        if (writable == "1" && locked == "") {
            write("<input type=submit id=\"save-" + daemon + "\" value=\"Save and apply\">");
        }
        write("</form>");
    }
}
%>
<% varInclude("/footer.asp"); %>
