<% varInclude("/header.asp"); %>
<h1>DSL connections</h1>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
// the connection the form shows: one to edit, or a new one
var shown = "new";
if (varCheck("edit") == "1") {
    shown = varGet("edit");
}
if (todo != "") {
    if (writable != "1") {
        write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
    } else {
        var failed = "";
        var done = "";
        var n = "";
        if (todo == "add") {
            n = zelSet("dsl", "conn", "add");
            if (n == "-1") {
                failed = "connection: all " + zelGet("dsl", "conn", "max") + " are in use";
            }
            done = "The connection was added.";
        }
        if (todo == "edit") {
            n = varGet("index");
            done = "The connection was saved.";
        }
        if (failed == "") {
            if (todo == "add" || todo == "edit") {
                // the texts first: they are the ones that can be refused
                if (zelSet("dsl", "conn", n, "label", varGet("label")) != "0") { failed = "name: at most 32 characters, no ';' or line break"; }
                if (failed == "") {
                    if (zelSet("dsl", "conn", n, "ppp-user", varGet("ppp-user")) != "0") { failed = "PPP user: at most 196 characters, no line break"; }
                }
                if (failed == "") {
                    if (zelSet("dsl", "conn", n, "ppp-pass", varGet("ppp-pass")) != "0") { failed = "PPP password: at most 196 characters, no line break"; }
                }
                if (failed == "") {
                    if (zelSet("dsl", "conn", n, "ppp-service", varGet("ppp-service")) != "0") { failed = "PPP service: at most 196 characters, no line break"; }
                }
                if (failed == "") {
                    var conn_on = "0";
                    if (varCheck("enabled") == "1") { conn_on = "1"; }
                    var qos_on = "0";
                    if (varCheck("qos") == "1") { qos_on = "1"; }
                    var dns_on = "0";
                    if (varCheck("use-dns") == "1") { dns_on = "1"; }
                    zelSet("dsl", "conn", n, "enabled", conn_on);
                    zelSet("dsl", "conn", n, "conn-type", varGet("conn-type"));
                    zelSet("dsl", "conn", n, "encap", varGet("encap"));
                    zelSet("dsl", "conn", n, "vpi", varGet("vpi"));
                    zelSet("dsl", "conn", n, "vci", varGet("vci"));
                    zelSet("dsl", "conn", n, "serv-cat", varGet("serv-cat"));
                    zelSet("dsl", "conn", n, "pcr", varGet("pcr"));
                    zelSet("dsl", "conn", n, "scr", varGet("scr"));
                    zelSet("dsl", "conn", n, "mbs", varGet("mbs"));
                    zelSet("dsl", "conn", n, "qos", qos_on);
                    zelSet("dsl", "conn", n, "ppp-auth", varGet("ppp-auth"));
                    zelSet("dsl", "conn", n, "mer-mode", varGet("mer-mode"));
                    zelSet("dsl", "conn", n, "mer-ip", varGet("mer-ip"));
                    zelSet("dsl", "conn", n, "mer-nm", varGet("mer-nm"));
                    zelSet("dsl", "conn", n, "mer-gw", varGet("mer-gw"));
                    zelSet("dsl", "conn", n, "use-dns", dns_on);
                    zelSet("dsl", "conn", n, "timeout", varGet("timeout"));
                }
                if (failed != "") {
                    if (todo == "add") {
                        if (n != "-1") {
                            zelSet("dsl", "conn", "del", n);
                        }
                    }
                }
            }
        }
        if (todo == "delete") {
            zelSet("dsl", "conn", "del", varGet("index"));
            done = "The connection was deleted.";
            shown = "new";
        }
        if (done != "") {
            if (failed == "") {
                zelSet("dsl", "config-change");
                if (zelSet("commit") != "0") { failed = "the configuration could not be saved"; }
            }
            if (failed == "") {
                if (todo == "add") {
                    shown = n;
                }
                write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
            } else {
                write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
            }
        }
    }
}
var count = zelGet("dsl", "conn", "count");
%>
<table class="values" id="connections">
<tr><td class="label">Name</td><td class="label">VPI/VCI</td><td class="label">Type</td><td class="label">Enabled</td><td class="label">State</td><td class="label">Uptime</td><td class="label">Total uptime</td><td class="label">Received</td><td class="label">Sent</td><td></td></tr>
<%
for (i = 0; i < count; i = i + 1) {
    var kind = zelGet("dsl", "conn", i, "conn-type");
    var kind_name = "PPPoA";
    if (kind == "1") { kind_name = "PPPoE"; }
    if (kind == "2") { kind_name = "MER"; }
    if (kind == "3") { kind_name = "IPoA"; }
    if (kind == "4") { kind_name = "Bridged"; }
    var yes = "no";
    if (zelGet("dsl", "conn", i, "enabled") == "1") { yes = "yes"; }
    var state = "down";
    if (zelGet("dsl", "conn", i, "connected") == "1") { state = "connected"; }
    write("<tr id=\"conn" + i + "\"><td>" + zelGet("dsl", "conn", i, "label") + "</td>");
    write("<td>" + zelGet("dsl", "conn", i, "vpi") + "/" + zelGet("dsl", "conn", i, "vci") + "</td>");
    write("<td>" + kind_name + "</td><td>" + yes + "</td><td class=\"state\">" + state + "</td>");
    write("<td class=\"uptime\">" + zelGet("dsl", "conn", i, "curr-uptime") + "</td>");
    write("<td>" + zelGet("dsl", "conn", i, "total-uptime") + "</td>");
    write("<td class=\"rx\">" + zelGet("dsl", "conn", i, "bytes-rx") + " (" + zelGet("dsl", "conn", i, "packets-rx") + " packets)</td>");
    write("<td class=\"tx\">" + zelGet("dsl", "conn", i, "bytes-tx") + " (" + zelGet("dsl", "conn", i, "packets-tx") + " packets)</td>");
    write("<td><a href=\"/config/dsl-conn.asp?edit=" + i + "\">Edit</a></td></tr>");
}
%>
</table>
<%
if (count == "0") {
    write("<p id=\"none\">No connections yet.</p>");
}
// the form: an existing connection's values, or a new one's defaults
var editing = "0";
if (shown != "new") {
    if (zelGet("dsl", "conn", shown, "vpi") != "-10") {
        editing = "1";
    }
}
var f_label = "";
var f_type = "1";
var f_encap = "0";
var f_vpi = "8";
var f_vci = "35";
var f_cat = "0";
var f_pcr = "0";
var f_scr = "0";
var f_mbs = "0";
var f_user = "";
var f_service = "";
var f_auth = "0";
var f_mer = "1";
var f_ip = "";
var f_nm = "";
var f_gw = "";
var f_timeout = "0";
var c_enabled = " checked";
var c_qos = "";
var c_dns = " checked";
if (editing == "1") {
    f_label = zelGet("dsl", "conn", shown, "label");
    f_type = zelGet("dsl", "conn", shown, "conn-type");
    f_encap = zelGet("dsl", "conn", shown, "encap");
    f_vpi = zelGet("dsl", "conn", shown, "vpi");
    f_vci = zelGet("dsl", "conn", shown, "vci");
    f_cat = zelGet("dsl", "conn", shown, "serv-cat");
    f_pcr = zelGet("dsl", "conn", shown, "pcr");
    f_scr = zelGet("dsl", "conn", shown, "scr");
    f_mbs = zelGet("dsl", "conn", shown, "mbs");
    f_user = zelGet("dsl", "conn", shown, "ppp-user");
    f_service = zelGet("dsl", "conn", shown, "ppp-service");
    f_auth = zelGet("dsl", "conn", shown, "ppp-auth");
    f_mer = zelGet("dsl", "conn", shown, "mer-mode");
    f_ip = zelGet("dsl", "conn", shown, "mer-ip");
    f_nm = zelGet("dsl", "conn", shown, "mer-nm");
    f_gw = zelGet("dsl", "conn", shown, "mer-gw");
    f_timeout = zelGet("dsl", "conn", shown, "timeout");
    c_enabled = "";
    if (zelGet("dsl", "conn", shown, "enabled") == "1") { c_enabled = " checked"; }
    if (zelGet("dsl", "conn", shown, "qos") == "1") { c_qos = " checked"; }
    c_dns = "";
    if (zelGet("dsl", "conn", shown, "use-dns") == "1") { c_dns = " checked"; }
    write("<h2>Connection " + f_label + "</h2>");
} else {
    write("<h2>New connection</h2>");
}
if (editing == "1" || writable == "1") {
    write("<form method=\"post\" action=\"/config/dsl-conn.asp\" id=\"conn-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    if (editing == "1") {
        write("<input type=\"hidden\" name=\"index\" value=\"" + shown + "\">");
        write("<input type=\"hidden\" name=\"edit\" value=\"" + shown + "\">");
    }
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Name</td><td><input type=text id=label name=label size=32 maxlength=32 value=\"" + f_label + "\"" + dis + "> (at most 32 characters, no ';')</td></tr>");
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + c_enabled + dis + "></td></tr>");
    write("<tr><td class=\"label\">Type</td><td><select id=conn-type name=conn-type" + dis + ">");
    for (k = 0; k < 5; k = k + 1) {
        var k_name = "PPPoA";
        if (k == 1) { k_name = "PPPoE"; }
        if (k == 2) { k_name = "MER (routed Ethernet)"; }
        if (k == 3) { k_name = "IPoA"; }
        if (k == 4) { k_name = "Bridged to the LAN"; }
        var sel = "";
        if (f_type == k) { sel = " selected"; }
        write("<option value=" + k + sel + ">" + k_name + "</option>");
    }
    write("</select></td></tr>");
    var llc = " selected";
    var vcmux = "";
    if (f_encap != "0") { llc = ""; vcmux = " selected"; }
    write("<tr><td class=\"label\">Encapsulation</td><td><select id=encap name=encap" + dis + "><option value=0" + llc + ">LLC</option><option value=1" + vcmux + ">VC multiplexing</option></select></td></tr>");
    write("<tr><td class=\"label\">VPI / VCI</td><td><input type=text id=vpi name=vpi size=4 maxlength=3 value=\"" + f_vpi + "\"" + dis + "> / <input type=text id=vci name=vci size=6 maxlength=5 value=\"" + f_vci + "\"" + dis + "> (0 to 255 / 32 to 65535)</td></tr>");
    write("<tr><td class=\"label\">Service category</td><td><select id=serv-cat name=serv-cat" + dis + ">");
    for (k = 0; k < 5; k = k + 1) {
        var c_name = "UBR";
        if (k == 1) { c_name = "UBR with PCR"; }
        if (k == 2) { c_name = "CBR"; }
        if (k == 3) { c_name = "Non-real-time VBR"; }
        if (k == 4) { c_name = "Real-time VBR"; }
        var sel = "";
        if (f_cat == k) { sel = " selected"; }
        write("<option value=" + k + sel + ">" + c_name + "</option>");
    }
    write("</select></td></tr>");
    write("<tr><td class=\"label\">PCR / SCR / MBS</td><td><input type=text id=pcr name=pcr size=7 maxlength=6 value=\"" + f_pcr + "\"" + dis + "> / <input type=text id=scr name=scr size=7 maxlength=6 value=\"" + f_scr + "\"" + dis + "> / <input type=text id=mbs name=mbs size=8 maxlength=7 value=\"" + f_mbs + "\"" + dis + "> (cells a second, PCR at most 255000; MBS at most 1000000)</td></tr>");
    write("<tr><td class=\"label\">QoS</td><td><input type=checkbox id=qos name=qos value=1" + c_qos + dis + "></td></tr>");
    write("<tr><td class=\"label\">PPP user</td><td><input type=text id=ppp-user name=ppp-user size=32 maxlength=196 value=\"" + f_user + "\"" + dis + "> (at most 196 characters)</td></tr>");
    write("<tr><td class=\"label\">PPP password</td><td><input type=password id=ppp-pass name=ppp-pass size=32 maxlength=196 value=\"\"" + dis + "> (at most 196 characters; empty: unchanged)</td></tr>");
    write("<tr><td class=\"label\">PPP service name</td><td><input type=text id=ppp-service name=ppp-service size=32 maxlength=196 value=\"" + f_service + "\"" + dis + "> (at most 196 characters)</td></tr>");
    write("<tr><td class=\"label\">PPP authentication</td><td><select id=ppp-auth name=ppp-auth" + dis + ">");
    for (k = 0; k < 4; k = k + 1) {
        var a_name = "automatic";
        if (k == 1) { a_name = "PAP"; }
        if (k == 2) { a_name = "CHAP"; }
        if (k == 3) { a_name = "MS-CHAP"; }
        var sel = "";
        if (f_auth == k) { sel = " selected"; }
        write("<option value=" + k + sel + ">" + a_name + "</option>");
    }
    write("</select></td></tr>");
    var by_dhcp = " selected";
    var by_hand = "";
    if (f_mer == "0") { by_dhcp = ""; by_hand = " selected"; }
    write("<tr><td class=\"label\">MER address</td><td><select id=mer-mode name=mer-mode" + dis + "><option value=1" + by_dhcp + ">by DHCP</option><option value=0" + by_hand + ">static</option></select></td></tr>");
    write("<tr><td class=\"label\">Static address / netmask / gateway</td><td><input type=text id=mer-ip name=mer-ip size=15 maxlength=15 value=\"" + f_ip + "\"" + dis + "> / <input type=text id=mer-nm name=mer-nm size=15 maxlength=15 value=\"" + f_nm + "\"" + dis + "> / <input type=text id=mer-gw name=mer-gw size=15 maxlength=15 value=\"" + f_gw + "\"" + dis + "> (dotted addresses)</td></tr>");
    write("<tr><td class=\"label\">Use its name servers</td><td><input type=checkbox id=use-dns name=use-dns value=1" + c_dns + dis + "></td></tr>");
    write("<tr><td class=\"label\">Restart the module when down for</td><td><input type=text id=timeout name=timeout size=7 maxlength=6 value=\"" + f_timeout + "\"" + dis + "> seconds (0: never)</td></tr>");
    write("</table>");
    if (writable == "1") {
        if (editing == "1") {
            write("<button type=submit name=action value=edit id=save>Save</button> <button type=submit name=action value=delete id=delete>Delete</button>");
        } else {
            write("<button type=submit name=action value=add id=add>Add</button>");
        }
        write(" Saving sends the connections to the DSL module, which restarts with them.");
    }
    write("</form>");
    if (editing == "1") {
        write("<p><a href=\"/config/dsl-conn.asp\">New connection</a></p>");
    }
}
%>
<% varInclude("/footer.asp"); %>
