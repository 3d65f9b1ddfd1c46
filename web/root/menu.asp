<nav class="menu">
<a href="/status/index.asp">Status</a>
<a href="/config/system.asp">System settings</a>
<a href="/config/time.asp">Time</a>
<a href="/config/diagnostics.asp">Diagnostics</a>
<% if (zelGet("nv-log-shown") == "1") { write("<a href=\"/config/nvlog.asp\">Non-volatile log</a>"); } %>
<a href="/config/password.asp">Password</a>
<a href="/config/radius.asp">RADIUS logins</a>
<a href="/config/snmp.asp">SNMP agent</a>
<a href="/config/email.asp">E-mail</a>
<% if (zelGet("power", "support") == "1") { write("<a href=\"/config/sys-power.asp\">Power schedule</a>"); } %>
<a href="/config/backup.asp">Backup and upgrade</a>
<a href="/cgi/syslog.txt">System log</a>
<span class="heading">Network</span>
<a href="/config/interfaces.asp">Interfaces</a>
<a href="/config/firewall.asp">Firewall</a>
<a href="/config/firewall-portfwd.asp">Port forwards</a>
<a href="/config/firewall-filters.asp">Custom filters</a>
<% if (zelGet("is-kestra-family") != "1") { write("<a href=\"/config/firewall-macfilter.asp\">MAC filters</a>"); } %>
<a href="/config/firewall-nat.asp">Custom NAT</a>
<a href="/config/routes.asp">Routes</a>
<a href="/config/routes-policy.asp">Policy routes</a>
<a href="/config/routes-qos.asp">QoS</a>
<a href="/config/gre.asp">GRE tunnels</a>
<span class="heading">LAN services</span>
<a href="/config/dhcp.asp">DHCP server</a>
<a href="/config/routing.asp">Dynamic routing</a>
<a href="/config/dyndns.asp">Dynamic DNS</a>
<a href="/config/vrrp.asp">VRRP</a>
<span class="heading">WAN and VPN</span>
<% if (zelGet("dsl", "support") == "1") { write("<a href=\"/config/dsl.asp\">DSL line</a><a href=\"/config/dsl-conn.asp\">DSL connections</a><a href=\"/config/dsl-upgrade.asp\">DSL module firmware</a>"); } %>
<% if (zelGet("vpn", "enabled") != "-1") { write("<a href=\"/config/vpn.asp\">SSL VPN</a>"); } %>
<% if (zelGet("pptp", "count") != "-1") { write("<a href=\"/config/pptp.asp\">PPTP and L2TP</a>"); } %>
<% if (zelGet("ipsec", "max") != "-1") { write("<a href=\"/config/ipsec.asp\">IPsec</a>"); } %>
<a href="/config/vpn-cert.asp">Certificates</a>
<span class="heading">Serial and I/O</span>
<%
var ports = serCtlGet("count");
for (i = 0; i < ports; i = i + 1) {
    write("<a href=\"/config/serial.asp?port=" + i + "\">Serial port " + serCtlGet("chan", i, "name") + "</a>");
}
if (zelGet("gpio", "has") == "1") { write("<a href=\"/config/gpio.asp\">Digital I/O</a>"); }
%>
<a href="/config/dnp3.asp">DNP3 outstation</a>
</nav>
