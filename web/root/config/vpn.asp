<% varInclude("/header.asp"); %>
<h1>SSL VPN client</h1>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
var present = "1";
if (zelGet("vpn", "enabled") == "-1") {
    present = "0";
    write("<p id=\"absent\">This unit has no SSL VPN client.</p>");
}
// the profile import's outcome; an empty text would compare equal to "0"
if (varCheck("ret") == "1") {
    var code = varGet("ret");
    if (code == "1") {
        write("<p id=\"outcome\" class=\"ok\">The profile was imported: the client uses it now.</p>");
    } else {
        var why = "the upload was refused";
        if (code == "-1") { why = "its certificates were refused"; }
        if (code == "-2") { why = "its certificates could not be moved"; }
        if (code == "-3") { why = "it could not be read"; }
        write("<p id=\"outcome\" class=\"fail\">Not imported (profile: " + why + ").</p>");
    }
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (todo != "") {
    if (present == "1") {
        if (writable != "1") {
            write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
        } else {
            var failed = "";
            var done = "";
            var commit = "1";
            if (todo == "restart") {
                zelSet("vpn", "restart");
                commit = "0";
                done = "The SSL VPN client restarts.";
            }
            if (todo == "settings") {
                // the texts that can be refused first
                if (zelSet("vpn", "cert", varGet("cert")) != "0") { failed = "certificate: no line break"; }
                if (failed == "") {
                    if (zelSet("vpn", "user", varGet("user")) != "0") { failed = "user name: no ';' or line break"; }
                }
                if (failed == "") {
                    if (zelSet("vpn", "pass", varGet("pass")) != "0") { failed = "password: no line break"; }
                }
                if (failed == "") {
                    var vpn_on = "0";
                    if (varCheck("enabled") == "1") { vpn_on = "1"; }
                    var auth_on = "0";
                    if (varCheck("user-auth") == "1") { auth_on = "1"; }
                    var bridge_on = "0";
                    if (varCheck("bridge-to-lan") == "1") { bridge_on = "1"; }
                    var loop_on = "0";
                    if (varCheck("loopback") == "1") { loop_on = "1"; }
                    var check_on = "0";
                    if (varCheck("server-check") == "1") { check_on = "1"; }
                    zelSet("vpn", "enabled", vpn_on);
                    zelSet("vpn", "mode", varGet("mode"));
                    zelSet("vpn", "remote-addr", 0, varGet("remote0"));
                    zelSet("vpn", "remote-port", 0, varGet("port0"));
                    zelSet("vpn", "remote-addr", 1, varGet("remote1"));
                    zelSet("vpn", "remote-port", 1, varGet("port1"));
                    zelSet("vpn", "protocol", varGet("protocol"));
                    zelSet("vpn", "layer", varGet("layer"));
                    zelSet("vpn", "bridge-to-lan", bridge_on);
                    zelSet("vpn", "loopback", loop_on);
                    zelSet("vpn", "remoteCertIsNSCertTypeServer", check_on);
                    zelSet("vpn", "user-auth", auth_on);
                    zelSet("vpn", "ping-int", varGet("ping-int"));
                    zelSet("vpn", "ping-timeout", varGet("ping-timeout"));
                    zelSet("vpn", "comp", varGet("comp"));
                    zelSet("vpn", "crypto", varGet("crypto"));
                    zelSet("vpn", "tun-mtu", varGet("tun-mtu"));
                    zelSet("vpn", "fragment", varGet("fragment"));
                    zelSet("vpn", "reneg-secs", varGet("reneg-secs"));
                    zelSet("vpn", "restart");
                }
                done = "The SSL VPN settings were saved; the client restarts with them.";
            }
            if (done != "") {
                if (failed == "" && commit == "1") {
                    if (zelSet("commit") != "0") { failed = "the configuration could not be saved"; }
                }
                if (failed == "") {
                    write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
                } else {
                    write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
                }
            }
        }
    }
}
if (present == "1") {
    var state = zelGet("vpn", "state");
    var state_text = "Disabled.";
    if (state == "1") { state_text = "Initialising."; }
    if (state == "2") { state_text = "Config error."; }
    if (state == "3") { state_text = "Connecting..."; }
    if (state == "4") { state_text = "Waiting for server response."; }
    if (state == "5") { state_text = "Authenticating..."; }
    if (state == "6") { state_text = "Retrieving configuration..."; }
    if (state == "7") { state_text = "Assigning addresses."; }
    if (state == "8") { state_text = "Adding routes"; }
    if (state == "9") { state_text = "Connected."; }
    if (state == "10") { state_text = "Reconnecting..."; }
    if (state == "11") { state_text = "Exiting..."; }
    var error = zelGet("vpn", "error");
    var error_text = "none";
    if (error == "1") { error_text = "no remote server with a port"; }
    if (error == "4") { error_text = "no certificate"; }
    if (error == "5") { error_text = "user authentication without a user name or password"; }
    write("<h2>State</h2><table class=\"values\" id=\"vpn-state\">");
    write("<tr><td class=\"label\">State</td><td id=\"state\">" + state_text + "</td></tr>");
    write("<tr><td class=\"label\">Uptime</td><td id=\"uptime\">" + zelGet("vpn", "uptime") + "</td></tr>");
    write("<tr><td class=\"label\">Last error</td><td id=\"error\">" + error_text + "</td></tr>");
    write("</table>");
    if (writable == "1") {
        write("<form method=\"post\" action=\"/config/vpn.asp\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<input type=\"hidden\" name=\"action\" value=\"restart\">");
        write("<input type=submit id=restart value=\"Restart the client\">");
        write("</form>");
    }

    var c_enabled = "";
    if (zelGet("vpn", "enabled") == "1") { c_enabled = " checked"; }
    var c_auth = "";
    if (zelGet("vpn", "user-auth") == "1") { c_auth = " checked"; }
    var c_bridge = "";
    if (zelGet("vpn", "bridge-to-lan") == "1") { c_bridge = " checked"; }
    var c_loop = "";
    if (zelGet("vpn", "loopback") == "1") { c_loop = " checked"; }
    var c_check = "";
    if (zelGet("vpn", "remoteCertIsNSCertTypeServer") == "1") { c_check = " checked"; }
    var f_mode = zelGet("vpn", "mode");
    var f_protocol = zelGet("vpn", "protocol");
    var f_layer = zelGet("vpn", "layer");
    var f_comp = zelGet("vpn", "comp");
    var f_crypto = zelGet("vpn", "crypto");
    var f_cert = zelGet("vpn", "cert");
    write("<h2>Settings</h2>");
    write("<form method=\"post\" action=\"/config/vpn.asp\" id=\"settings\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"settings\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + c_enabled + dis + "></td></tr>");
    var client_sel = " selected";
    var server_sel = "";
    if (f_mode != "1") { client_sel = ""; server_sel = " selected"; }
    write("<tr><td class=\"label\">Mode</td><td><select id=mode name=mode" + dis + "><option value=1" + client_sel + ">client</option><option value=2" + server_sel + ">server</option></select></td></tr>");
    for (n = 0; n < 2; n = n + 1) {
        var which = "First";
        if (n == 1) { which = "Second"; }
        write("<tr><td class=\"label\">" + which + " server</td><td><input type=text id=remote" + n + " name=remote" + n + " size=30 maxlength=80 value=\"" + zelGet("vpn", "remote-addr", n) + "\"" + dis + "> port <input type=text id=port" + n + " name=port" + n + " size=6 maxlength=5 value=\"" + zelGet("vpn", "remote-port", n) + "\"" + dis + "> (host name or address: letters, digits, '-', '_', '.', at most 80)</td></tr>");
    }
    var udp_sel = " selected";
    var tcp_sel = "";
    if (f_protocol != "0") { udp_sel = ""; tcp_sel = " selected"; }
    write("<tr><td class=\"label\">Protocol</td><td><select id=protocol name=protocol" + dis + "><option value=0" + udp_sel + ">UDP</option><option value=1" + tcp_sel + ">TCP</option></select></td></tr>");
    var tun_sel = " selected";
    var tap_sel = "";
    if (f_layer != "1") { tun_sel = ""; tap_sel = " selected"; }
    write("<tr><td class=\"label\">Layer</td><td><select id=layer name=layer" + dis + "><option value=1" + tun_sel + ">routed (tun)</option><option value=0" + tap_sel + ">bridged (tap0)</option></select></td></tr>");
    write("<tr><td class=\"label\">Bridge to the LAN</td><td><input type=checkbox id=bridge-to-lan name=bridge-to-lan value=1" + c_bridge + dis + "> (bridged layer)</td></tr>");
    write("<tr><td class=\"label\">Use the Loopback address</td><td><input type=checkbox id=loopback name=loopback value=1" + c_loop + dis + "></td></tr>");
    // the stores by their common names, and the setting when it names none of them
    write("<tr><td class=\"label\">Certificate</td><td><select id=cert name=cert" + dis + ">");
    var listed = "0";
    for (i = 0; i < 4; i = i + 1) {
        var store = zelGet("cert", "common", i);
        if (store != "-10") {
            var sel = "";
            if (store == f_cert) { sel = " selected"; listed = "1"; }
            write("<option value=\"" + store + "\"" + sel + ">" + store + "</option>");
        }
    }
    if (listed == "0") {
        write("<option value=\"" + f_cert + "\" selected>" + f_cert + " (no such certificate)</option>");
    }
    write("</select> (<a href=\"/config/vpn-cert.asp\">certificates</a>)</td></tr>");
    write("<tr><td class=\"label\">The server's certificate must be a server's</td><td><input type=checkbox id=server-check name=server-check value=1" + c_check + dis + "></td></tr>");
    write("<tr><td class=\"label\">Log in with a user name</td><td><input type=checkbox id=user-auth name=user-auth value=1" + c_auth + dis + "></td></tr>");
    write("<tr><td class=\"label\">User name</td><td><input type=text id=user name=user size=30 maxlength=50 value=\"" + zelGet("vpn", "user") + "\"" + dis + "> (at most 50 characters, no ';')</td></tr>");
    write("<tr><td class=\"label\">Password</td><td><input type=password id=pass name=pass size=30 maxlength=50 value=\"\"" + dis + "> (at most 50 characters; empty: unchanged)</td></tr>");
    write("<tr><td class=\"label\">Keep-alive</td><td>every <input type=text id=ping-int name=ping-int size=5 maxlength=5 value=\"" + zelGet("vpn", "ping-int") + "\"" + dis + "> s, restart after <input type=text id=ping-timeout name=ping-timeout size=5 maxlength=5 value=\"" + zelGet("vpn", "ping-timeout") + "\"" + dis + "> s (saved as at least twice the interval)</td></tr>");
    write("<tr><td class=\"label\">Compression</td><td><select id=comp name=comp" + dis + ">");
    for (k = 0; k < 3; k = k + 1) {
        var k_name = "none";
        if (k == 1) { k_name = "LZO"; }
        if (k == 2) { k_name = "LZO, not adaptive"; }
        var sel = "";
        if (f_comp == k) { sel = " selected"; }
        write("<option value=" + k + sel + ">" + k_name + "</option>");
    }
    write("</select></td></tr>");
    write("<tr><td class=\"label\">Cipher</td><td><select id=crypto name=crypto" + dis + ">");
    for (k = 0; k < 6; k = k + 1) {
        var k_name = "DES-CBC";
        if (k == 1) { k_name = "DES-EDE3-CBC"; }
        if (k == 2) { k_name = "BF-CBC"; }
        if (k == 3) { k_name = "AES-128-CBC"; }
        if (k == 4) { k_name = "AES-192-CBC"; }
        if (k == 5) { k_name = "AES-256-CBC"; }
        var sel = "";
        if (f_crypto == k) { sel = " selected"; }
        write("<option value=" + k + sel + ">" + k_name + "</option>");
    }
    write("</select></td></tr>");
    write("<tr><td class=\"label\">Tunnel MTU</td><td><input type=text id=tun-mtu name=tun-mtu size=6 maxlength=5 value=\"" + zelGet("vpn", "tun-mtu") + "\"" + dis + "> (0: OpenVPN's own)</td></tr>");
    write("<tr><td class=\"label\">Fragment size</td><td><input type=text id=fragment name=fragment size=6 maxlength=5 value=\"" + zelGet("vpn", "fragment") + "\"" + dis + "> (0: none)</td></tr>");
    write("<tr><td class=\"label\">Renegotiate keys every</td><td><input type=text id=reneg-secs name=reneg-secs size=7 maxlength=6 value=\"" + zelGet("vpn", "reneg-secs") + "\"" + dis + "> s (0: OpenVPN's own)</td></tr>");
    write("</table>");
    if (writable == "1") {
        write("<input type=submit id=save value=\"Save\"> Saving restarts the client with the new settings.");
    }
    write("</form>");

    if (writable == "1") {
        write("<h2>Import a client profile</h2>");
        write("<form method=\"post\" action=\"/cgi/astaro\" enctype=\"multipart/form-data\" id=\"profile-form\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<input type=\"file\" name=\"profile\" id=\"profile-file\"> ");
        write("<input type=\"submit\" value=\"Import\" id=\"import\">");
        write("</form>");
        write("<p>A profile exported by an Astaro firewall (at most 20480 bytes): its certificates become a new certificate and its settings the client's.</p>");
    }
}
%>
<% varInclude("/footer.asp"); %>
