<% varInclude("/header.asp"); %>
<h1>PPTP and L2TP tunnels</h1>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
var present = "1";
if (zelGet("pptp", "count") == "-1") {
    present = "0";
    write("<p id=\"absent\">This unit has no PPTP or L2TP client.</p>");
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
var shown = "new";
if (varCheck("edit") == "1") {
    shown = varGet("edit");
}
if (todo != "") {
    if (present == "1") {
        if (writable != "1") {
            write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
        } else {
            var failed = "";
            var done = "";
            var commit = "1";
            var n = "";
            if (todo == "add") {
                n = zelGet("pptp", "next-free");
                if (n == "-1") {
                    failed = "tunnel: all three are in use";
                }
                done = "The tunnel was added; it starts within a minute.";
            }
            if (todo == "edit") {
                n = varGet("index");
                done = "The tunnel was saved; it restarts with its new settings.";
            }
            if (failed == "") {
                if (todo == "add" || todo == "edit") {
                    if (zelSet("pptp", "password", n, varGet("password")) != "0") {
                        failed = "password: no double quote or line break";
                    }
                    if (failed == "") {
                        var t_on = "0";
                        if (varCheck("enabled") == "1") { t_on = "1"; }
                        var win_on = "0";
                        if (varCheck("auth-windows-server") == "1") { win_on = "1"; }
                        zelSet("pptp", "label", n, varGet("label"));
                        zelSet("pptp", "type", n, varGet("type"));
                        zelSet("pptp", "remote-host", n, varGet("remote-host"));
                        zelSet("pptp", "domain", n, varGet("domain"));
                        zelSet("pptp", "username", n, varGet("username"));
                        zelSet("pptp", "mtu", n, varGet("mtu"));
                        zelSet("pptp", "enabled", n, t_on);
                        zelSet("pptp", "auth-windows-server", n, win_on);
                        var code = zelSet("pptp", "validate", n);
                        if (code == "1") { failed = "name: one is needed"; }
                        if (code == "2") { failed = "name: it must begin with a letter and hold only letters, digits, '_', '-' and '.'"; }
                        if (code == "3") { failed = "remote host: one is needed, without blanks, quotes or ';'"; }
                        if (code == "4") { failed = "user name: one is needed, and no blanks, quotes or ';' in it or the domain"; }
                        if (code == "5") { failed = "password: one is needed"; }
                    }
                    if (failed != "") {
                        zelSet("pptp", "rollback", n);
                    } else {
                        zelSet("pptp", "restart", n);
                        shown = n;
                    }
                }
            }
            if (todo == "delete") {
                n = varGet("index");
                zelSet("pptp", "delete", n);
                zelSet("pptp", "restart", n);
                done = "The tunnel was deleted.";
                shown = "new";
            }
            if (todo == "restart") {
                zelSet("pptp", "restart", varGet("index"));
                commit = "0";
                done = "The tunnel restarts.";
            }
            if (todo == "loopback") {
                var lo_on = "0";
                if (varCheck("l2tp-use-loopback") == "1") { lo_on = "1"; }
                zelSet("pptp", "l2tp-use-loopback", lo_on);
                done = "The L2TP setting was saved.";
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
    write("<table class=\"values\" id=\"tunnels\">");
    write("<tr><td class=\"label\">Name</td><td class=\"label\">Type</td><td class=\"label\">Server</td><td class=\"label\">Enabled</td><td class=\"label\">State</td><td class=\"label\">Uptime</td><td></td></tr>");
    var any = "0";
    for (i = 0; i < 3; i = i + 1) {
        if (zelGet("pptp", "valid", i) == "1") {
            any = "1";
            var kind = "PPTP";
            if (zelGet("pptp", "type", i) == "1") { kind = "L2TP"; }
            var yes = "no";
            if (zelGet("pptp", "enabled", i) == "1") { yes = "yes"; }
            var state = "down";
            if (zelGet("pptp", "connected", i) == "1") { state = "connected"; }
            write("<tr id=\"tunnel" + i + "\"><td>" + zelGet("pptp", "label", i) + "</td><td>" + kind + "</td>");
            write("<td>" + zelGet("pptp", "remote-host", i) + "</td><td>" + yes + "</td><td class=\"state\">" + state + "</td>");
            write("<td class=\"uptime\">" + zelGet("pptp", "uptime", i) + "</td>");
            write("<td><a href=\"/config/pptp.asp?edit=" + i + "\">Edit</a>");
            if (writable == "1") {
                write(" <form class=\"inline\" method=\"post\" action=\"/config/pptp.asp\" style=\"display:inline\">");
                write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
                write("<input type=\"hidden\" name=\"index\" value=\"" + i + "\">");
                write("<button type=submit name=action value=restart id=restart" + i + ">Restart</button></form>");
            }
            write("</td></tr>");
        }
    }
    write("</table>");
    if (any == "0") {
        write("<p id=\"none\">No tunnels yet.</p>");
    }

    var editing = "0";
    if (shown != "new") {
        if (zelGet("pptp", "valid", shown) == "1") {
            editing = "1";
        }
    }
    var f_label = "";
    var f_type = "0";
    var f_host = "";
    var f_domain = "";
    var f_user = "";
    var f_mtu = "1400";
    var c_enabled = " checked";
    var c_win = "";
    if (editing == "1") {
        f_label = zelGet("pptp", "label", shown);
        f_type = zelGet("pptp", "type", shown);
        f_host = zelGet("pptp", "remote-host", shown);
        f_domain = zelGet("pptp", "domain", shown);
        f_user = zelGet("pptp", "username", shown);
        f_mtu = zelGet("pptp", "mtu", shown);
        c_enabled = "";
        if (zelGet("pptp", "enabled", shown) == "1") { c_enabled = " checked"; }
        if (zelGet("pptp", "auth-windows-server", shown) == "1") { c_win = " checked"; }
        write("<h2>Tunnel " + f_label + "</h2>");
    } else {
        write("<h2>New tunnel</h2>");
    }
    var room = "1";
    if (editing == "0") {
        if (zelGet("pptp", "next-free") == "-1") {
            room = "0";
            write("<p id=\"full\">All three tunnels are in use.</p>");
        }
    }
    if (editing == "1" || writable == "1") {
        if (room == "1") {
            write("<form method=\"post\" action=\"/config/pptp.asp\" id=\"tunnel-form\">");
            write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
            if (editing == "1") {
                write("<input type=\"hidden\" name=\"index\" value=\"" + shown + "\">");
                write("<input type=\"hidden\" name=\"edit\" value=\"" + shown + "\">");
            }
            write("<table class=\"values\">");
            write("<tr><td class=\"label\">Name</td><td><input type=text id=label name=label size=12 maxlength=10 value=\"" + f_label + "\"" + dis + "> (at most 10: a letter, then letters, digits, '_', '-', '.')</td></tr>");
            write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=enabled name=enabled value=1" + c_enabled + dis + "></td></tr>");
            var pptp_sel = " selected";
            var l2tp_sel = "";
            if (f_type == "1") { pptp_sel = ""; l2tp_sel = " selected"; }
            write("<tr><td class=\"label\">Type</td><td><select id=type name=type" + dis + "><option value=0" + pptp_sel + ">PPTP</option><option value=1" + l2tp_sel + ">L2TP</option></select></td></tr>");
            write("<tr><td class=\"label\">Server</td><td><input type=text id=remote-host name=remote-host size=30 maxlength=80 value=\"" + f_host + "\"" + dis + "> (host name or address, at most 80)</td></tr>");
            write("<tr><td class=\"label\">Domain</td><td><input type=text id=domain name=domain size=30 maxlength=80 value=\"" + f_domain + "\"" + dis + "> (at most 80; put before the user)</td></tr>");
            write("<tr><td class=\"label\">User name</td><td><input type=text id=username name=username size=30 maxlength=80 value=\"" + f_user + "\"" + dis + "> (at most 80)</td></tr>");
            var pass_hint = "at most 80 characters, no double quote";
            if (editing == "1") { pass_hint = pass_hint + "; empty: unchanged"; }
            write("<tr><td class=\"label\">Password</td><td><input type=password id=password name=password size=30 maxlength=80 value=\"\"" + dis + "> (" + pass_hint + ")</td></tr>");
            write("<tr><td class=\"label\">Windows server</td><td><input type=checkbox id=auth-windows-server name=auth-windows-server value=1" + c_win + dis + "> (PPTP: MS-CHAP v2 with MPPE only)</td></tr>");
            write("<tr><td class=\"label\">MTU</td><td><input type=text id=mtu name=mtu size=6 maxlength=4 value=\"" + f_mtu + "\"" + dis + "></td></tr>");
            write("</table>");
            if (writable == "1") {
                if (editing == "1") {
                    write("<button type=submit name=action value=edit id=save>Save</button> <button type=submit name=action value=delete id=delete>Delete</button> Saving restarts the tunnel.");
                } else {
                    write("<button type=submit name=action value=add id=add>Add</button>");
                }
            }
            write("</form>");
        }
    }
    if (editing == "1") {
        write("<p><a href=\"/config/pptp.asp\">New tunnel</a></p>");
    }

    var c_loop = "";
    if (zelGet("pptp", "l2tp-use-loopback") == "1") { c_loop = " checked"; }
    write("<h2>L2TP</h2>");
    write("<form method=\"post\" action=\"/config/pptp.asp\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"loopback\">");
    write("<label><input type=checkbox id=l2tp-use-loopback name=l2tp-use-loopback value=1" + c_loop + dis + "> L2TP from the Loopback address</label> ");
    if (writable == "1") {
        write("<input type=submit id=save-loopback value=\"Save\"> L2TP restarts with it.");
    }
    write("</form>");
}
%>
<% varInclude("/footer.asp"); %>
