<% varInclude("/header.asp"); %>
<h1>Firewall</h1>
<% varInclude("/save-checks.asp"); %>
<%
// Every section saves and has the firewall rebuild its rules at once.
var locals = zelGet("iface", "list", "enum", "int-physical");
var local_order = zelGet("iface", "list", "map", "int-physical");
var local_count = zelGet("iface", "list", "count", "int-physical");
var wans = zelGet("iface", "list", "enum", "ext");
var wan_order = zelGet("iface", "list", "map", "ext");
var wan_count = zelGet("iface", "list", "count", "ext");
var helpers = "0:FTP,1:TFTP,2:H.323,3:PPTP,4:IRC";
var class_names = "2:VPN tunnels,3:Serial PPP links,4:GRE tunnels";
if (todo == "pairs") {
    for (l = 0; l < local_count; l = l + 1) {
        var local = varEnum(l, local_order);
        for (w = 0; w < wan_count; w = w + 1) {
            var wan = varEnum(w, wan_order);
            var nat = "0";
            if (varCheck("nat-" + local + "-" + wan) == "1") { nat = "1"; }
            var block = "0";
            if (varCheck("block-" + local + "-" + wan) == "1") { block = "1"; }
            zelSet("firewall", "route-mode", local, wan, nat);
            zelSet("firewall", "inc-rel", local, wan, block);
        }
    }
    done = "The interface pairs were saved; the firewall takes them now.";
}
if (todo == "filter") {
    var by_class = varGet("by-class");
    var key = varGet("key");
    zelSet("firewall", "pkt-filter", "def-policy", by_class, key, varGet("policy"));
    // each service's switch and its port (empty: the standard one); the
    // other switches
    var on = "0";
    if (varCheck("zel-web") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "zel-web", by_class, key, on);
    on = "0";
    if (varCheck("zel-web-sec") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "zel-web-sec", by_class, key, on);
    on = "0";
    if (varCheck("zel-telnet") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "zel-telnet", by_class, key, on);
    on = "0";
    if (varCheck("zel-ssh") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "zel-ssh", by_class, key, on);
    on = "0";
    if (varCheck("zel-snmp") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "zel-snmp", by_class, key, on);
    on = "0";
    if (varCheck("zel-icmp") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "zel-icmp", by_class, key, on);
    on = "0";
    if (varCheck("syn-flood") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "syn-flood", by_class, key, on);
    on = "0";
    if (varCheck("tcp-flags") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "tcp-flags", by_class, key, on);
    on = "0";
    if (varCheck("icmp-limit") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "icmp-limit", by_class, key, on);
    on = "0";
    if (varCheck("icmp-types") == "1") { on = "1"; }
    zelSet("firewall", "pkt-filter", "icmp-types", by_class, key, on);
    zelSet("firewall", "pkt-filter", "web-port", by_class, key, varGet("web-port"));
    zelSet("firewall", "pkt-filter", "web-sec-port", by_class, key, varGet("web-sec-port"));
    zelSet("firewall", "pkt-filter", "telnet-port", by_class, key, varGet("telnet-port"));
    zelSet("firewall", "pkt-filter", "ssh-port", by_class, key, varGet("ssh-port"));
    zelSet("firewall", "pkt-filter", "snmp-port", by_class, key, varGet("snmp-port"));
    var named = varEnum(key, zelGet("iface", "list", "enum", "all"));
    if (by_class == "1") {
        named = varEnum(key, class_names);
    }
    done = "The remote management of " + named + " was saved; the firewall takes it now.";
}
if (todo == "accesses") {
    var access_count = zelGet("firewall", "service-access", "count");
    for (n = 0; n < access_count; n = n + 1) {
        for (w = 0; w < wan_count; w = w + 1) {
            var wan = varEnum(w, wan_order);
            if (zelGet("firewall", "service-access", "allowed", n, "0", wan) != "-11") {
                var allowed = "0";
                if (varCheck("access-" + n + "-wan-" + wan) == "1") { allowed = "1"; }
                zelSet("firewall", "service-access", n, "0", wan, allowed);
            }
        }
        for (c = 0; c < 5; c = c + 1) {
            var allowed = "0";
            if (varCheck("access-" + n + "-class-" + c) == "1") { allowed = "1"; }
            zelSet("firewall", "service-access", n, "1", c, allowed);
        }
    }
    done = "The service accesses were saved; the firewall takes them now.";
}
if (todo == "helpers") {
    for (n = 0; n < 5; n = n + 1) {
        var on = "0";
        if (varCheck("helper-" + n) == "1") { on = "1"; }
        zelSet("firewall", "conntrack", n, on);
    }
    done = "The connection-tracking helpers were saved; the firewall takes them now.";
}
if (todo == "reload") {
    done = "The firewall rebuilds its rules now.";
}
reload = "firewall";
var token = zelGet("csrf-token");
var hidden = "<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">";
var save = "";
if (writable == "1") {
    save = "<input type=submit class=save value=\"Save\"><span class=\"notice\">saves and reloads the firewall</span>";
}
%>
<% varInclude("/save-outcome.asp"); %>
<h2>Between local and WAN interfaces</h2>
<form method="post" action="/config/firewall.asp" id="pairs-form">
<% write(hidden); %>
<input type="hidden" name="action" value="pairs">
<fieldset class="fields"<% write(off); %>>
<table class="list" id="pairs">
<tr><th>Local</th><th>WAN</th><th>Masquerade (NAT)</th><th>Only replies come in</th></tr>
<%
for (l = 0; l < local_count; l = l + 1) {
    var local = varEnum(l, local_order);
    for (w = 0; w < wan_count; w = w + 1) {
        var wan = varEnum(w, wan_order);
        var nat_on = "";
        if (zelGet("firewall", "route-mode", local, wan) == "1") { nat_on = " checked"; }
        var block_on = "";
        if (zelGet("firewall", "inc-rel", local, wan) == "1") { block_on = " checked"; }
        write("<tr><td>" + varEnum(local, locals) + "</td><td>" + varEnum(wan, wans) + "</td>");
        write("<td><input type=checkbox id=\"nat-" + local + "-" + wan + "\" name=\"nat-" + local + "-" + wan + "\" value=1" + nat_on + "></td>");
        write("<td><input type=checkbox id=\"block-" + local + "-" + wan + "\" name=\"block-" + local + "-" + wan + "\" value=1" + block_on + "> <span class=\"hint\">off: the WAN reaches the local network</span></td></tr>");
    }
}
%>
</table>
</fieldset>
<% write(save); %>
</form>
<h2>Remote management</h2>
<p class="hint">What may reach the unit itself from each interface, or from each class of tunnel. Ports: 1 to 65535; empty: the standard port.</p>
<%
// the per-interface filters, then the three classes
var filter_count = local_count + wan_count + 3;
var policies = "0:Accept everything,1:Only the services below";
for (f = 0; f < filter_count; f = f + 1) {
    var by_class = "0";
    var key = "";
    var shown = "";
    if (f < local_count) {
        key = varEnum(f, local_order);
        shown = varEnum(key, locals);
    } else {
        if (f < (local_count + wan_count)) {
            key = varEnum(f - local_count, wan_order);
            shown = varEnum(key, wans);
        } else {
            by_class = "1";
            key = f - local_count - wan_count + 2;
            shown = varEnum(key, class_names);
        }
    }
    write("<h3>" + shown + "</h3>");
    write("<form method=\"post\" action=\"/config/firewall.asp\" class=\"filter\" id=\"filter-" + by_class + "-" + key + "\">" + hidden);
    write("<input type=\"hidden\" name=\"action\" value=\"filter\">");
    write("<input type=\"hidden\" name=\"by-class\" value=\"" + by_class + "\">");
    write("<input type=\"hidden\" name=\"key\" value=\"" + key + "\">");
    write("<fieldset class=\"fields\"" + off + "><table class=\"values\">");
    write("<tr><td class=\"label\">Traffic to the unit</td><td>" + txtSelector("policy", writable, zelGet("firewall", "pkt-filter", "def-policy", by_class, key), policies) + "</td></tr>");
    // the items are written out: a name that varEnum gave would come HTML-encoded
    var checked = "";
    if (zelGet("firewall", "pkt-filter", "zel-web", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Web (HTTP)</td><td><input type=checkbox name=zel-web value=1" + checked + "> port <input type=text name=web-port size=6 maxlength=5 value=\"" + zelGet("firewall", "pkt-filter", "web-port", by_class, key) + "\"></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "zel-web-sec", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Secure web (HTTPS)</td><td><input type=checkbox name=zel-web-sec value=1" + checked + "> port <input type=text name=web-sec-port size=6 maxlength=5 value=\"" + zelGet("firewall", "pkt-filter", "web-sec-port", by_class, key) + "\"></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "zel-telnet", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Telnet</td><td><input type=checkbox name=zel-telnet value=1" + checked + "> port <input type=text name=telnet-port size=6 maxlength=5 value=\"" + zelGet("firewall", "pkt-filter", "telnet-port", by_class, key) + "\"></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "zel-ssh", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">SSH</td><td><input type=checkbox name=zel-ssh value=1" + checked + "> port <input type=text name=ssh-port size=6 maxlength=5 value=\"" + zelGet("firewall", "pkt-filter", "ssh-port", by_class, key) + "\"></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "zel-snmp", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">SNMP</td><td><input type=checkbox name=zel-snmp value=1" + checked + "> port <input type=text name=snmp-port size=6 maxlength=5 value=\"" + zelGet("firewall", "pkt-filter", "snmp-port", by_class, key) + "\"></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "zel-icmp", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Ping to the unit</td><td><input type=checkbox name=zel-icmp value=1" + checked + "></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "syn-flood", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Limit TCP SYN floods</td><td><input type=checkbox name=syn-flood value=1" + checked + "></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "tcp-flags", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Check TCP flags</td><td><input type=checkbox name=tcp-flags value=1" + checked + "></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "icmp-limit", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Limit ICMP echo requests</td><td><input type=checkbox name=icmp-limit value=1" + checked + "></td></tr>");
    checked = "";
    if (zelGet("firewall", "pkt-filter", "icmp-types", by_class, key) == "1") { checked = " checked"; }
    write("<tr><td class=\"label\">Check ICMP types</td><td><input type=checkbox name=icmp-types value=1" + checked + "></td></tr>");
    write("</table></fieldset>" + save + "</form>");
}
%>
<h2>Services of the unit's daemons</h2>
<form method="post" action="/config/firewall.asp" id="accesses-form">
<% write(hidden); %>
<input type="hidden" name="action" value="accesses">
<fieldset class="fields"<% write(off); %>>
<table class="list" id="accesses">
<tr><th>Service</th>
<%
for (w = 0; w < wan_count; w = w + 1) {
    write("<th>" + varEnum(varEnum(w, wan_order), wans) + "</th>");
}
%>
<th>All local</th><th>All WAN</th><th>VPN tunnels</th><th>Serial PPP links</th><th>GRE tunnels</th></tr>
<%
var access_count = zelGet("firewall", "service-access", "count");
for (n = 0; n < access_count; n = n + 1) {
    write("<tr><td>" + zelGet("firewall", "service-access", "name", n) + "</td>");
    for (w = 0; w < wan_count; w = w + 1) {
        var wan = varEnum(w, wan_order);
        var flag = zelGet("firewall", "service-access", "allowed", n, "0", wan);
        if (flag == "-11") {
            write("<td></td>");
        } else {
            var checked = "";
            if (flag == "1") { checked = " checked"; }
            write("<td><input type=checkbox name=\"access-" + n + "-wan-" + wan + "\" value=1" + checked + "></td>");
        }
    }
    for (c = 0; c < 5; c = c + 1) {
        var checked = "";
        if (zelGet("firewall", "service-access", "allowed", n, "1", c) == "1") { checked = " checked"; }
        write("<td><input type=checkbox name=\"access-" + n + "-class-" + c + "\" value=1" + checked + "></td>");
    }
    write("</tr>");
}
%>
</table>
</fieldset>
<% write(save); %>
</form>
<h2>Connection-tracking helpers</h2>
<form method="post" action="/config/firewall.asp" id="helpers-form">
<% write(hidden); %>
<input type="hidden" name="action" value="helpers">
<fieldset class="fields"<% write(off); %>>
<p>
<%
for (n = 0; n < 5; n = n + 1) {
    var checked = "";
    if (zelGet("firewall", "conntrack", n) == "1") { checked = " checked"; }
    write("<label><input type=checkbox name=\"helper-" + n + "\" value=1" + checked + "> " + varEnum(n, helpers) + "</label> ");
}
%>
</p>
</fieldset>
<% write(save); %>
</form>
<%
if (writable == "1") {
    write("<form method=\"post\" action=\"/config/firewall.asp\" id=\"reload-form\">" + hidden);
    write("<button type=\"submit\" name=\"action\" value=\"reload\" id=\"reload\">Reload the firewall</button>");
    write("<span class=\"notice\">rebuilds the rules from the saved settings and the interfaces' state</span></form>");
}
%>
<% varInclude("/footer.asp"); %>
