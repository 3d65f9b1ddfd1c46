<% varInclude("/header.asp"); %>
<h1>IPsec tunnels</h1>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
var present = "1";
if (zelGet("ipsec", "max") == "-1") {
    present = "0";
    write("<p id=\"absent\">This unit has no IPsec.</p>");
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
// the tunnel the form shows: group g, tunnel t (0 primary, 1 secondary)
// (not named after the fields "g" and "t": a page variable would replace them)
// "new" until one is named: an empty text would compare equal to "0"
var grp = "new";
var tun = "0";
if (varCheck("g") == "1") {
    grp = varGet("g");
}
if (varCheck("t") == "1") {
    if (varGet("t") == "1") { tun = "1"; }
}
if (todo != "") {
    if (present == "1") {
        if (writable != "1") {
            write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
        } else {
            var failed = "";
            var done = "";
            var commit = "1";
            if (todo == "globals") {
                var ipsec_on = "0";
                if (varCheck("ipsec-enabled") == "1") { ipsec_on = "1"; }
                var natt_on = "0";
                if (varCheck("nat-t") == "1") { natt_on = "1"; }
                zelSet("ipsec", "enabled", ipsec_on);
                zelSet("ipsec", "nat-t", natt_on);
                zelSet("ipsec", "nat-ka", varGet("nat-ka"));
                zelSet("ipsec", "mtu", varGet("ipsec-mtu"));
                zelSet("ipsec", "restart");
                done = "The IPsec settings were saved; IPsec restarts with them.";
            }
            if (todo == "restart") {
                zelSet("ipsec", "group", varGet("group"), "restart");
                commit = "0";
                done = "The tunnel restarts.";
            }
            if (todo == "delete") {
                zelSet("ipsec", "group", varGet("group"), "delete");
                done = "The tunnels were deleted.";
                grp = "new";
            }
            if (todo == "tunnel") {
                // the page's checks before anything changes: a key typed is a
                // new one, and a valid tunnel of a key has one stored
                if ("x" + varGet("tnpsk") != "x") { varSet("tnpskn", "1"); }
                if (zelGet("ipsec", "tunnel", grp, tun, "valid") == "1") {
                    if (zelGet("ipsec", "tunnel", grp, tun, "p1-auth-mode") == "0") { varSet("tnpsko", "1"); }
                }
                var code = zelSet("ipsec", "validate", 1);
                if (code == "1") { failed = "name: one is needed"; }
                if (code == "2") { failed = "name: a letter, then letters, digits, '_', '-' and '.'"; }
                if (code == "3") { failed = "next hop: a valid address"; }
                if (code == "4") { failed = "remote host: needed when the tunnel starts itself"; }
                if (failed == "") {
                    code = zelSet("ipsec", "validate", 2);
                    if (code == "1") { failed = "pre-shared key: one is needed"; }
                    if (code == "2") { failed = "certificate: this unit holds none"; }
                    if (code == "3") { failed = "IKE lifetime: one is needed"; }
                }
                if (failed == "") {
                    if (varGet("tnmode") == "0") {
                        if (zelSet("ipsec", "validate", 3, "maps") != "0") { failed = "traffic maps: enable one"; }
                        for (m = 0; m < 3; m = m + 1) {
                            if (failed == "") {
                                code = zelSet("ipsec", "validate", 3, m);
                                if (code == "1") { failed = "map " + m + ": the local address"; }
                                if (code == "2") { failed = "map " + m + ": the local subnet, as address/prefix"; }
                                if (code == "3") { failed = "map " + m + ": the remote subnet, as address/prefix"; }
                            }
                        }
                    }
                }
                if (failed == "") {
                    if (zelSet("ipsec", "validate", 3) != "0") { failed = "key lifetime: one is needed"; }
                }
                if (failed == "") {
                    zelSet("ipsec", "group", grp, "configure", varGet("tngl"), varGet("tnrm"), varGet("tnrc"), varGet("tnpe"), varGet("tnsh"));
                    var hop = "";
                    if (varGet("tnlclnh") == "2") { hop = varGet("tnlclnha"); }
                    zelSet("ipsec", "tunnel", grp, tun, "physical-layer", varGet("tniface"), hop, varGet("tnremhs"));
                    zelSet("ipsec", "tunnel", grp, tun, "label", varGet("tnlbl"));
                    zelSet("ipsec", "tunnel", grp, tun, "startup", varGet("tnsu"));
                    zelSet("ipsec", "tunnel", grp, tun, "local-id", varGet("tnlid"));
                    zelSet("ipsec", "tunnel", grp, tun, "remote-id", varGet("tnrid"));
                    zelSet("ipsec", "tunnel", grp, tun, "p1-auth-mode", varGet("tnam"));
                    if ("x" + varGet("tnpsk") != "x") {
                        zelSet("ipsec", "tunnel", grp, tun, "psk", varGet("tnpsk"));
                    }
                    if ("x" + varGet("tnxp") != "x") {
                        zelSet("ipsec", "tunnel", grp, tun, "xauth-pass", varGet("tnxp"));
                    }
                    zelSet("ipsec", "tunnel", grp, tun, "p2-auth-mode", varGet("tnp2"));
                    zelSet("ipsec", "tunnel", grp, tun, "ike-lt", varGet("tnilt"));
                    zelSet("ipsec", "tunnel", grp, tun, "key-lt", varGet("tnklt"));
                    zelSet("ipsec", "tunnel", grp, tun, "rekey-margin", varGet("tnrkm"));
                    zelSet("ipsec", "tunnel", grp, tun, "rekey-fuzz", varGet("tnrkf"));
                    zelSet("ipsec", "tunnel", grp, tun, "dpd-delay", varGet("tndpdd"));
                    zelSet("ipsec", "tunnel", grp, tun, "dpd-timeout", varGet("tndpdt"));
                    zelSet("ipsec", "tunnel", grp, tun, "mode", varGet("tnmode"));
                    zelSet("ipsec", "tunnel", grp, tun, "local-protocol", varGet("tnlpr"));
                    zelSet("ipsec", "tunnel", grp, tun, "local-port", varGet("tnlpo"));
                    zelSet("ipsec", "tunnel", grp, tun, "remote-protocol", varGet("tnrpr"));
                    zelSet("ipsec", "tunnel", grp, tun, "remote-port", varGet("tnrpo"));
                    var flags = "aggr-mode";
                    for (f = 0; f < 6; f = f + 1) {
                        if (f == 1) { flags = "init-rekey"; }
                        if (f == 2) { flags = "dpd-enabled"; }
                        if (f == 3) { flags = "clear-route"; }
                        if (f == 4) { flags = "pfs"; }
                        if (f == 5) { flags = "common-cert"; }
                        var flag_on = "0";
                        if (varCheck("tn-" + flags) == "1") { flag_on = "1"; }
                        zelSet("ipsec", "tunnel", grp, tun, flags, flag_on);
                    }
                    var texts = "xauth-user";
                    for (f = 0; f < 8; f = f + 1) {
                        if (f == 1) { texts = "cert"; }
                        if (f == 2) { texts = "ike-encrypt"; }
                        if (f == 3) { texts = "ike-hash"; }
                        if (f == 4) { texts = "ike-group"; }
                        if (f == 5) { texts = "esp-encrypt"; }
                        if (f == 6) { texts = "esp-hash"; }
                        if (f == 7) { texts = "pfs-group"; }
                        if (zelSet("ipsec", "tunnel", grp, tun, texts, varGet("tn-" + texts)) != "0") {
                            failed = texts + ": no ';'";
                        }
                    }
                    for (m = 0; m < 3; m = m + 1) {
                        var map_on = "0";
                        if (varGet("tnmapen" + m) == "1") { map_on = "1"; }
                        zelSet("ipsec", "tunnel", grp, tun, "map", "enabled", m, map_on);
                        zelSet("ipsec", "tunnel", grp, tun, "map", "local-type", m, varGet("tnmaplt" + m));
                        zelSet("ipsec", "tunnel", grp, tun, "map", "local-addr", m, varGet("tnmapla" + m));
                        zelSet("ipsec", "tunnel", grp, tun, "map", "remote-type", m, varGet("tnmaprt" + m));
                        zelSet("ipsec", "tunnel", grp, tun, "map", "remote-addr", m, varGet("tnmapra" + m));
                    }
                    var tunnel_on = "0";
                    if (varCheck("tn-enabled") == "1") { tunnel_on = "1"; }
                    zelSet("ipsec", "tunnel", grp, tun, "enabled", tunnel_on);
                    if (failed == "") {
                        zelSet("ipsec", "tunnel", grp, tun, "validate");
                        zelSet("ipsec", "tunnel", grp, tun, "restart");
                    }
                }
                done = "The tunnel was saved; it restarts with its settings.";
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
    var c_on = "";
    if (zelGet("ipsec", "enabled") == "1") { c_on = " checked"; }
    var c_natt = "";
    if (zelGet("ipsec", "nat-t") == "1") { c_natt = " checked"; }
    write("<h2>IPsec</h2>");
    write("<form method=\"post\" action=\"/config/ipsec.asp\" id=\"globals\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"globals\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=ipsec-enabled name=ipsec-enabled value=1" + c_on + dis + "></td></tr>");
    write("<tr><td class=\"label\">NAT traversal</td><td><input type=checkbox id=nat-t name=nat-t value=1" + c_natt + dis + "></td></tr>");
    write("<tr><td class=\"label\">NAT keep-alive</td><td><input type=text id=nat-ka name=nat-ka size=5 maxlength=5 value=\"" + zelGet("ipsec", "nat-ka") + "\"" + dis + "> s</td></tr>");
    write("<tr><td class=\"label\">MTU</td><td><input type=text id=ipsec-mtu name=ipsec-mtu size=5 maxlength=4 value=\"" + zelGet("ipsec", "mtu") + "\"" + dis + "> (empty: the interface's own)</td></tr>");
    write("</table>");
    if (writable == "1") {
        write("<input type=submit id=save-globals value=\"Save\"> Saving restarts IPsec.");
    }
    write("</form>");

    write("<h2>Tunnels</h2>");
    write("<table class=\"values\" id=\"groups\">");
    write("<tr><td class=\"label\">Name</td><td class=\"label\">Enabled</td><td class=\"label\">State</td><td class=\"label\">Uptime</td><td class=\"label\">Addresses</td><td></td></tr>");
    var any = "0";
    for (i = 0; i < 4; i = i + 1) {
        if (zelGet("ipsec", "group", i, "valid") == "1") {
            any = "1";
            var yes = "no";
            if (zelGet("ipsec", "group", i, "enabled") == "1") { yes = "yes"; }
            write("<tr id=\"group" + i + "\"><td>" + zelGet("ipsec", "group", i, "label") + "</td><td>" + yes + "</td>");
            write("<td class=\"state\">" + zelGet("ipsec", "group", i, "status") + "</td>");
            write("<td class=\"uptime\">" + zelGet("ipsec", "group", i, "uptime") + "</td>");
            write("<td>" + zelGet("ipsec", "group", i, "ip-list") + "</td>");
            write("<td><a href=\"/config/ipsec.asp?g=" + i + "&amp;t=0\">Primary</a> <a href=\"/config/ipsec.asp?g=" + i + "&amp;t=1\">Secondary</a>");
            if (writable == "1") {
                write(" <form method=\"post\" action=\"/config/ipsec.asp\" style=\"display:inline\">");
                write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
                write("<input type=\"hidden\" name=\"group\" value=\"" + i + "\">");
                write("<button type=submit name=action value=restart id=restart" + i + ">Restart</button> ");
                write("<button type=submit name=action value=delete id=delete" + i + ">Delete</button></form>");
            }
            write("</td></tr>");
        }
    }
    write("</table>");
    if (any == "0") {
        write("<p id=\"none\">No tunnels yet.</p>");
    }

    // a new tunnel takes the first free group
    if (grp == "new") {
        grp = zelGet("ipsec", "next-free");
        tun = "0";
    }
    if (grp == "-1") {
        write("<p id=\"full\">All four tunnels are in use.</p>");
    } else {
        var existing = zelGet("ipsec", "tunnel", grp, tun, "valid");
        if (existing == "-4") {
            write("<p class=\"fail\">There is no such tunnel.</p>");
        } else {
            var which = "primary";
            if (tun == "1") { which = "secondary"; }
            if (existing == "1") {
                write("<h2>Tunnel " + zelGet("ipsec", "group", grp, "label") + ", " + which + "</h2>");
            } else {
                write("<h2>New tunnel (" + which + ")</h2>");
            }
            if (existing == "1" || writable == "1") {
                write("<form method=\"post\" action=\"/config/ipsec.asp\" id=\"tunnel-form\">");
                write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
                write("<input type=\"hidden\" name=\"g\" value=\"" + grp + "\">");
                write("<input type=\"hidden\" name=\"t\" value=\"" + tun + "\">");
                write("<input type=\"hidden\" name=\"action\" value=\"tunnel\">");
                write("<table class=\"values\">");
                write("<tr><td class=\"label\">Group name</td><td><input type=text id=tngl name=tngl size=30 maxlength=40 value=\"" + zelGet("ipsec", "group", grp, "label") + "\"" + dis + "> (at most 40)</td></tr>");
                var model = zelGet("ipsec", "group", grp, "redundancy-model");
                write("<tr><td class=\"label\">Redundancy</td><td><select id=tnrm name=tnrm" + dis + ">");
                for (k = 0; k < 3; k = k + 1) {
                    var k_name = "rotate when the active tunnel stays down";
                    if (k == 1) { k_name = "rotate, back to the primary when a tunnel drops"; }
                    if (k == 2) { k_name = "prefer the primary"; }
                    var sel = "";
                    if (model == k) { sel = " selected"; }
                    write("<option value=" + k + sel + ">" + k_name + "</option>");
                }
                write("</select></td></tr>");
                write("<tr><td class=\"label\">Reconnect after</td><td><input type=text id=tnrc name=tnrc size=6 maxlength=6 value=\"" + zelGet("ipsec", "group", grp, "reconnect-timeout-seconds") + "\"" + dis + "> s; primary alone for <input type=text id=tnpe name=tnpe size=6 maxlength=6 value=\"" + zelGet("ipsec", "group", grp, "primary-exclusive-timeout-seconds") + "\"" + dis + "> s; hold the secondary <input type=text id=tnsh name=tnsh size=4 maxlength=4 value=\"" + zelGet("ipsec", "group", grp, "secondary-hold-timeout-minutes") + "\"" + dis + "> min (0: no limit)</td></tr>");
                var c_ten = "";
                if (zelGet("ipsec", "tunnel", grp, tun, "enabled") == "1") { c_ten = " checked"; }
                if (existing != "1") { c_ten = " checked"; }
                write("<tr><td class=\"label\">Tunnel name</td><td><input type=text id=tnlbl name=tnlbl size=12 maxlength=10 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "label") + "\"" + dis + "> (at most 10: a letter, then letters, digits, '_', '-', '.')</td></tr>");
                write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=tn-enabled name=tn-enabled value=1" + c_ten + dis + "></td></tr>");
                var start_sel = " selected";
                var wait_sel = "";
                if (zelGet("ipsec", "tunnel", grp, tun, "startup") != "1") { start_sel = ""; wait_sel = " selected"; }
                write("<tr><td class=\"label\">Start</td><td><select id=tnsu name=tnsu" + dis + "><option value=1" + start_sel + ">bring it up</option><option value=0" + wait_sel + ">wait for the peer</option></select></td></tr>");
                write("<tr><td class=\"label\">Remote host</td><td><input type=text id=tnremhs name=tnremhs size=30 maxlength=196 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "physical-layer", "remote-host") + "\"" + dis + "> (address or host name; 0.0.0.0: any peer)</td></tr>");
                var iface = zelGet("ipsec", "tunnel", grp, tun, "physical-layer", "local-iface");
                write("<tr><td class=\"label\">Local interface</td><td><select id=tniface name=tniface" + dis + ">");
                for (k = 0; k < 14; k = k + 1) {
                    var id = 50;
                    var id_name = "the route to the peer";
                    if (k == 1) { id = 5; id_name = "WAN port"; }
                    if (k == 2) { id = 0; id_name = "LAN"; }
                    if (k == 3) { id = 20; id_name = "PPTP/L2TP tunnel 1"; }
                    if (k == 4) { id = 21; id_name = "PPTP/L2TP tunnel 2"; }
                    if (k == 5) { id = 22; id_name = "PPTP/L2TP tunnel 3"; }
                    if (k > 5) { id = 34 + k; id_name = "DSL connection " + (k - 5); }
                    var sel = "";
                    if (iface == id) { sel = " selected"; }
                    write("<option value=" + id + sel + ">" + id_name + "</option>");
                }
                write("</select></td></tr>");
                var hop = zelGet("ipsec", "tunnel", grp, tun, "physical-layer", "nexthop-addr");
                var gw_sel = " selected";
                var hop_sel = "";
                if (hop != "") {
                    if (hop != "0.0.0.0") { gw_sel = ""; hop_sel = " selected"; }
                }
                if (hop == "0.0.0.0") { hop = ""; }
                write("<tr><td class=\"label\">Next hop</td><td><select id=tnlclnh name=tnlclnh" + dis + "><option value=1" + gw_sel + ">the interface's gateway</option><option value=2" + hop_sel + ">this address:</option></select> <input type=text id=tnlclnha name=tnlclnha size=15 maxlength=15 value=\"" + hop + "\"" + dis + "></td></tr>");
                write("<tr><td class=\"label\">Local / remote identity</td><td><input type=text id=tnlid name=tnlid size=24 maxlength=140 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "local-id") + "\"" + dis + "> / <input type=text id=tnrid name=tnrid size=24 maxlength=140 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "remote-id") + "\"" + dis + "> (at most 140 each)</td></tr>");
                var auth = zelGet("ipsec", "tunnel", grp, tun, "p1-auth-mode");
                write("<tr><td class=\"label\">Authentication</td><td><select id=tnam name=tnam" + dis + ">");
                for (k = 0; k < 3; k = k + 1) {
                    var k_name = "pre-shared key";
                    if (k == 1) { k_name = "RSA signature"; }
                    if (k == 2) { k_name = "certificate"; }
                    var sel = "";
                    if (auth == k) { sel = " selected"; }
                    write("<option value=" + k + sel + ">" + k_name + "</option>");
                }
                write("</select></td></tr>");
                var psk_hint = "at most 96 characters";
                if (existing == "1") { psk_hint = psk_hint + "; empty: unchanged"; }
                write("<tr><td class=\"label\">Pre-shared key</td><td><input type=password id=tnpsk name=tnpsk size=30 maxlength=96 value=\"\"" + dis + "> (" + psk_hint + ")</td></tr>");
                var cert = zelGet("ipsec", "tunnel", grp, tun, "cert");
                write("<tr><td class=\"label\">Certificate</td><td><select id=tn-cert name=tn-cert" + dis + "><option value=\"\">none</option>");
                for (k = 0; k < 4; k = k + 1) {
                    var store = zelGet("cert", "common", k);
                    if (store != "-10") {
                        var sel = "";
                        if (store == cert) { sel = " selected"; }
                        write("<option value=\"" + store + "\"" + sel + ">" + store + "</option>");
                    }
                }
                write("</select></td></tr>");
                var names = "common-cert";
                var flag_text = "Both ends use the same certificate";
                for (f = 0; f < 6; f = f + 1) {
                    if (f == 1) { names = "aggr-mode"; flag_text = "IKE aggressive mode"; }
                    if (f == 2) { names = "pfs"; flag_text = "Perfect forward secrecy"; }
                    if (f == 3) { names = "init-rekey"; flag_text = "Renegotiate the keys itself"; }
                    if (f == 4) { names = "dpd-enabled"; flag_text = "Dead peer detection"; }
                    if (f == 5) { names = "clear-route"; flag_text = "Add the connections without routing them"; }
                    var c_flag = "";
                    if (zelGet("ipsec", "tunnel", grp, tun, names) == "1") { c_flag = " checked"; }
                    write("<tr><td class=\"label\">" + flag_text + "</td><td><input type=checkbox id=tn-" + names + " name=tn-" + names + " value=1" + c_flag + dis + "></td></tr>");
                }
                var p2 = zelGet("ipsec", "tunnel", grp, tun, "p2-auth-mode");
                var none_sel = " selected";
                var xauth_sel = "";
                if (p2 == "1") { none_sel = ""; xauth_sel = " selected"; }
                write("<tr><td class=\"label\">XAUTH</td><td><select id=tnp2 name=tnp2" + dis + "><option value=0" + none_sel + ">none</option><option value=1" + xauth_sel + ">as a client</option></select> user <input type=text id=tn-xauth-user name=tn-xauth-user size=20 maxlength=80 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "xauth-user") + "\"" + dis + "> password <input type=password id=tnxp name=tnxp size=20 maxlength=80 value=\"\"" + dis + "> (at most 80 each, no ';' in the user; empty password: unchanged)</td></tr>");
                var algos = "ike-encrypt";
                var algo_text = "IKE cipher";
                for (f = 0; f < 6; f = f + 1) {
                    if (f == 1) { algos = "ike-hash"; algo_text = "IKE hash"; }
                    if (f == 2) { algos = "ike-group"; algo_text = "IKE group"; }
                    if (f == 3) { algos = "esp-encrypt"; algo_text = "ESP cipher"; }
                    if (f == 4) { algos = "esp-hash"; algo_text = "ESP hash"; }
                    if (f == 5) { algos = "pfs-group"; algo_text = "PFS group"; }
                    var current = zelGet("ipsec", "tunnel", grp, tun, algos);
                    write("<tr><td class=\"label\">" + algo_text + "</td><td><select id=tn-" + algos + " name=tn-" + algos + dis + ">");
                    var choices = 3;
                    if (f == 1) { choices = 2; }
                    if (f == 4) { choices = 2; }
                    if (f == 5) { choices = 4; }
                    var matched = "0";
                    for (k = 0; k < choices; k = k + 1) {
                        var choice = "aes";
                        if (f == 0 || f == 3) {
                            if (k == 1) { choice = "3des"; }
                            if (k == 2) { choice = "aes256"; }
                        }
                        if (f == 1 || f == 4) {
                            choice = "sha1";
                            if (k == 1) { choice = "md5"; }
                        }
                        if (f == 2 || f == 5) {
                            choice = "modp1024";
                            if (k == 1) { choice = "modp1536"; }
                            if (k == 2) { choice = "modp2048"; }
                            if (k == 3) { choice = ""; }
                        }
                        var sel = "";
                        if (choice == current) { sel = " selected"; matched = "1"; }
                        var shown_choice = choice;
                        if (choice == "") { shown_choice = "the peer's"; }
                        write("<option value=\"" + choice + "\"" + sel + ">" + shown_choice + "</option>");
                    }
                    if (matched == "0") {
                        write("<option value=\"" + current + "\" selected>" + current + "</option>");
                    }
                    write("</select></td></tr>");
                }
                write("<tr><td class=\"label\">IKE / key lifetime</td><td><input type=text id=tnilt name=tnilt size=5 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "ike-lt") + "\"" + dis + "> / <input type=text id=tnklt name=tnklt size=5 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "key-lt") + "\"" + dis + "> min</td></tr>");
                write("<tr><td class=\"label\">Rekey margin / fuzz</td><td><input type=text id=tnrkm name=tnrkm size=5 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "rekey-margin") + "\"" + dis + "> min / <input type=text id=tnrkf name=tnrkf size=5 maxlength=3 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "rekey-fuzz") + "\"" + dis + "> %</td></tr>");
                write("<tr><td class=\"label\">DPD delay / time-out</td><td><input type=text id=tndpdd name=tndpdd size=5 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "dpd-delay") + "\"" + dis + "> / <input type=text id=tndpdt name=tndpdt size=5 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "dpd-timeout") + "\"" + dis + "> s (0: 30 / 120)</td></tr>");
                var tmode = zelGet("ipsec", "tunnel", grp, tun, "mode");
                var tunnel_sel = " selected";
                var transport_sel = "";
                if (tmode == "1") { tunnel_sel = ""; transport_sel = " selected"; }
                write("<tr><td class=\"label\">Mode</td><td><select id=tnmode name=tnmode" + dis + "><option value=0" + tunnel_sel + ">tunnel, with traffic maps</option><option value=1" + transport_sel + ">transport</option></select></td></tr>");
                write("<tr><td class=\"label\">Transport: local / remote protocol and port</td><td><input type=text id=tnlpr name=tnlpr size=4 maxlength=3 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "local-protocol") + "\"" + dis + "> <input type=text id=tnlpo name=tnlpo size=6 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "local-port") + "\"" + dis + "> / <input type=text id=tnrpr name=tnrpr size=4 maxlength=3 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "remote-protocol") + "\"" + dis + "> <input type=text id=tnrpo name=tnrpo size=6 maxlength=5 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "remote-port") + "\"" + dis + "></td></tr>");
                write("</table>");
                write("<h3>Traffic maps</h3><table class=\"values\" id=\"maps\">");
                write("<tr><td class=\"label\">Map</td><td class=\"label\">On</td><td class=\"label\">Local side</td><td class=\"label\">Remote side</td></tr>");
                for (m = 0; m < 3; m = m + 1) {
                    var c_map = "";
                    if (zelGet("ipsec", "tunnel", grp, tun, "map", "enabled", m) == "1") { c_map = " checked"; }
                    var ltype = zelGet("ipsec", "tunnel", grp, tun, "map", "local-type", m);
                    var rtype = zelGet("ipsec", "tunnel", grp, tun, "map", "remote-type", m);
                    write("<tr><td>" + (m + 1) + "</td><td><input type=checkbox id=tnmapen" + m + " name=tnmapen" + m + " value=1" + c_map + dis + "></td>");
                    write("<td><select id=tnmaplt" + m + " name=tnmaplt" + m + dis + ">");
                    for (k = 0; k < 7; k = k + 1) {
                        var k_name = "the WAN address";
                        if (k == 1) { k_name = "the LAN subnet"; }
                        if (k == 2) { k_name = "this address:"; }
                        if (k == 3) { k_name = "this subnet:"; }
                        if (k == 4) { k_name = "an address the peer assigns"; }
                        if (k == 5) { k_name = "the LAN address"; }
                        if (k == 6) { k_name = "everything"; }
                        var sel = "";
                        if (ltype == k) { sel = " selected"; }
                        write("<option value=" + k + sel + ">" + k_name + "</option>");
                    }
                    write("</select> <input type=text id=tnmapla" + m + " name=tnmapla" + m + " size=18 maxlength=31 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "map", "local-addr", m) + "\"" + dis + "></td>");
                    var all_sel = "";
                    var net_sel = "";
                    var peer_sel = "";
                    if (rtype == "1") { all_sel = " selected"; }
                    if (rtype == "2") { net_sel = " selected"; }
                    if (all_sel == "") {
                        if (net_sel == "") { peer_sel = " selected"; }
                    }
                    write("<td><select id=tnmaprt" + m + " name=tnmaprt" + m + dis + "><option value=2" + net_sel + ">this subnet:</option><option value=1" + all_sel + ">everything</option><option value=3" + peer_sel + ">the peer itself</option></select> <input type=text id=tnmapra" + m + " name=tnmapra" + m + " size=18 maxlength=31 value=\"" + zelGet("ipsec", "tunnel", grp, tun, "map", "remote-addr", m) + "\"" + dis + "></td></tr>");
                }
                write("</table><p>Subnets as address/prefix (192.168.1.0/24) or address/mask.</p>");
                if (writable == "1") {
                    write("<input type=submit id=save-tunnel value=\"Save\"> Saving restarts the tunnel.");
                }
                write("</form>");
            }
        }
    }
}
%>
<% varInclude("/footer.asp"); %>
