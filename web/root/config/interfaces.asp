<% varInclude("/header.asp"); %>
<h1>Interfaces</h1>
<% varInclude("/save-checks.asp"); %>
<%
// One interface's addressing.  The group has no rollback: a refused
// address puts back the addresses the section had set already.
if (todo == "set") {
    var id = varGet("iface");
    var named = varEnum(id, zelGet("iface", "list", "enum", "cfg"));
    if (zelGet("iface", "has", id) != "1") {
        failed = "Interface: no such interface";
    }
    var was_ip = zelGet("iface", "cfg-ip", id);
    var was_nm = zelGet("iface", "cfg-nm", id);
    if (was_ip == "0.0.0.0") { was_ip = ""; }
    if (was_nm == "0.0.0.0") { was_nm = ""; }
    if (failed == "") {
        answer = zelSet("iface", "ip", id, varGet("ip"));
        if (answer != "0") { failed = "Address: not an address such as 192.168.1.1"; }
    }
    if (failed == "") {
        answer = zelSet("iface", "nm", id, varGet("nm"));
        if (answer != "0") { failed = "Netmask: not a mask such as 255.255.255.0"; }
    }
    if (failed == "") {
        answer = zelSet("iface", "gw", id, varGet("gw"));
        if (answer != "0") { failed = "Gateway: not an address such as 192.168.1.254"; }
    }
    if (failed == "") {
        var use_dns = "0";
        if (varCheck("dns") == "1") {
            use_dns = "1";
        }
        zelSet("iface", "mode", id, varGet("mode"));
        zelSet("iface", "use-dns", id, use_dns);
        if (varGet("mtu") != "") {
            zelSet("iface", "mtu", id, varGet("mtu"));
        }
    } else {
        zelSet("iface", "ip", id, was_ip);
        zelSet("iface", "nm", id, was_nm);
    }
    done = "The settings of " + named + " were saved; the unit applies them now.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<h2>State</h2>
<table class="list" id="interfaces">
<tr><th>Interface</th><th>Class</th><th>Address</th><th>Netmask</th><th>State</th><th>Hardware address</th><th>Received</th><th>Sent</th></tr>
<%
var classes = "0:Local,1:WAN,2:VPN,3:Serial PPP,4:GRE";
var states = "0:inactive,1:up,2:down";
var names = zelGet("iface", "list", "enum", "all");
var order = zelGet("iface", "list", "map", "all");
var count = zelGet("iface", "list", "count", "all");
for (i = 0; i < count; i = i + 1) {
    var id = varEnum(i, order);
    write("<tr id=\"iface-" + id + "\"><td class=\"name\">" + varEnum(id, names) + "</td>");
    write("<td class=\"class\">" + varEnum(zelGet("iface", "class", id), classes) + "</td>");
    write("<td class=\"address\">" + zelGet("iface", "curr-ip", id) + "</td>");
    write("<td class=\"netmask\">" + zelGet("iface", "curr-nm", id) + "</td>");
    write("<td class=\"state\">" + varEnum(zelGet("iface", "status", id), states) + "</td>");
    write("<td class=\"mac\">" + zelGet("iface", "hw-addr", id) + "</td>");
    write("<td>" + zelGet("iface", "rx-packets", id) + " packets, " + zelGet("iface", "rx-bytes", id) + "</td>");
    write("<td>" + zelGet("iface", "tx-packets", id) + " packets, " + zelGet("iface", "tx-bytes", id) + "</td></tr>");
}
%>
</table>
<h2>Addressing</h2>
<%
var token = zelGet("csrf-token");
var configurable = zelGet("iface", "list", "enum", "cfg");
var places = zelGet("iface", "list", "map", "cfg");
var settable = zelGet("iface", "list", "count", "cfg");
for (i = 0; i < settable; i = i + 1) {
    var id = varEnum(i, places);
    var modes = "0:Off,1:Static,2:DHCP";
    if (id == "2") {
        modes = "0:Off,1:Static";   // no DHCP client on the loopback
    }
    var dns_on = "";
    if (zelGet("iface", "use-dns", id) == "1") {
        dns_on = " checked";
    }
    // an address that is not set is shown empty, as it is given
    var cfg_ip = zelGet("iface", "cfg-ip", id);
    var cfg_nm = zelGet("iface", "cfg-nm", id);
    var cfg_gw = zelGet("iface", "cfg-gw", id);
    if (cfg_ip == "0.0.0.0") { cfg_ip = ""; }
    if (cfg_nm == "0.0.0.0") { cfg_nm = ""; }
    if (cfg_gw == "0.0.0.0") { cfg_gw = ""; }
    var cfg_mode = zelGet("iface", "cfg-mode", id);
    var cfg_mtu = zelGet("iface", "cfg-mtu", id);
    if (cfg_mtu == "-10") {
        cfg_mtu = "";
    }
    write("<h3>" + varEnum(id, configurable) + "</h3>");
    write("<form method=\"post\" action=\"/config/interfaces.asp\" class=\"addressing\" id=\"form-" + id + "\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"set\">");
    write("<input type=\"hidden\" name=\"iface\" value=\"" + id + "\">");
    write("<fieldset class=\"fields\"" + off + "><table class=\"values\">");
    write("<tr><td class=\"label\">Mode</td><td>" + txtSelector("mode", writable, cfg_mode, modes) + "</td></tr>");
    write("<tr><td class=\"label\">Address</td><td><input type=text name=ip size=16 maxlength=15 value=\"" + cfg_ip + "\"> <span class=\"hint\">a.b.c.d</span></td></tr>");
    write("<tr><td class=\"label\">Netmask</td><td><input type=text name=nm size=16 maxlength=15 value=\"" + cfg_nm + "\"> <span class=\"hint\">a.b.c.d</span></td></tr>");
    write("<tr><td class=\"label\">Gateway</td><td><input type=text name=gw size=16 maxlength=15 value=\"" + cfg_gw + "\"> <span class=\"hint\">a.b.c.d; empty: none</span></td></tr>");
    write("<tr><td class=\"label\">MTU</td><td><input type=text name=mtu size=6 maxlength=5 value=\"" + cfg_mtu + "\"> <span class=\"hint\">bytes, 68 to 1500; empty: unchanged</span></td></tr>");
    write("<tr><td class=\"label\">Use its name servers</td><td><input type=checkbox name=dns value=1" + dns_on + "> <span class=\"hint\">those a DHCP server hands out</span></td></tr>");
    write("</table></fieldset>");
    // the address counts only for a static mode
    var pending = "0";
    if (cfg_mode != zelGet("iface", "curr-mode", id)) {
        pending = "1";
    }
    if (cfg_mode == "1" && zelGet("iface", "will-change", id) == "1") {
        pending = "1";
    }
    if (pending == "1") {
        write("<p class=\"notice will-change\">The unit has not applied these settings yet.</p>");
    }
    if (writable == "1") {
        write("<input type=submit class=save value=\"Save\"><span class=\"notice\">applied within seconds of the save: a browser on this interface then opens its new address</span>");
    }
    write("</form>");
}
%>
<% varInclude("/footer.asp"); %>
