<% varInclude("/header.asp"); %>
<h1>GRE tunnels</h1>
<% varInclude("/save-checks.asp"); %>
<%
var most = zelGet("gre", "max");
// the tunnel the form names, as a number; "none" for none
var numbered = "none";
if (varCheck("tunnel") == "1") {
    for (t = 0; t < most; t = t + 1) {
        if (varGet("tunnel") == t && zelGet("gre", "configured", t) == "1") {
            numbered = t;
        }
    }
}
if (todo == "change" || todo == "clear" || todo == "delete") {
    if (numbered == "none") {
        failed = "Tunnel: no such tunnel";
        done = "-";
        todo = "";
    }
}
if (todo == "add" || todo == "change") {
    var tunnelling = "0";
    if (varCheck("enabled") == "1") { tunnelling = "1"; }
    var prefix = varGet("netmask");
    if (prefix == "") { prefix = "32"; }
    if (todo == "add") {
        answer = zelSet("gre", "add", varGet("label"), tunnelling, varGet("local"), varGet("remote"), varGet("address"), prefix, varGet("peer"));
        if (answer == "-1") {
            failed = "Tunnels: all " + most + " are in use";
        } else {
            numbered = answer;
        }
    } else {
        zelSet("gre", numbered, "change", varGet("label"), tunnelling, varGet("local"), varGet("remote"), varGet("address"), prefix, varGet("peer"));
    }
    if (failed == "") {
        var logging = "0";
        if (varCheck("debug") == "1") { logging = "1"; }
        zelSet("gre", numbered, "ttl", varGet("ttl"));
        zelSet("gre", numbered, "keepaliveMaxIdleSecond", varGet("idle"));
        zelSet("gre", numbered, "keepaliveRetry", varGet("retry"));
        zelSet("gre", numbered, "debug", logging);
    }
    done = "The tunnel was saved; it is rebuilt within a few seconds.";
}
if (todo == "clear") {
    zelSet("gre", numbered, "kaClear");
    done = "The tunnel's keep-alive counters were cleared.";
}
if (todo == "delete") {
    zelSet("gre", numbered, "delete");
    done = "The tunnel was removed.";
}
var token = zelGet("csrf-token");
var states = "0:disabled,1:up,2:down";
%>
<% varInclude("/save-outcome.asp"); %>
<p>Tunnels to other routers over GRE (IP protocol 47), each with a keep-alive that tells whether the far end answers. The firewall's service access "GRE" lets the tunnels' packets in.</p>
<table class="list" id="tunnels">
<tr><th>Tunnel</th><th>State</th><th>Keep-alives sent</th><th>Replies</th><th>Received</th><th>Bad</th><th>Replies sent</th><th>Errors</th></tr>
<%
for (t = 0; t < most; t = t + 1) {
    if (zelGet("gre", "configured", t) == "1") {
        write("<tr id=\"tunnel-" + t + "\"><td class=\"label\">" + zelGet("gre", "label", t) + "</td>");
        write("<td class=\"state\">" + varEnum(zelGet("gre", "service-state", t), states) + "</td>");
        write("<td class=\"sent\">" + zelGet("gre", "kaSent", t) + "</td>");
        write("<td class=\"replies\">" + zelGet("gre", "kaReplies", t) + "</td>");
        write("<td class=\"received\">" + zelGet("gre", "kaPacketsReceived", t) + "</td>");
        write("<td class=\"bad\">" + zelGet("gre", "kaBadPacketsReceived", t) + "</td>");
        write("<td class=\"replies-sent\">" + zelGet("gre", "kaRepliesSent", t) + "</td>");
        write("<td class=\"errors\">" + zelGet("gre", "kaInternalErrors", t) + "</td></tr>");
    }
}
%>
</table>
<%
// One form per tunnel, then a new tunnel's while there is room.
var hint_label = "up to 10 letters, digits, '.', '-' or '_'";
for (t = 0; t <= most; t = t + 1) {
    var showing = "0";
    var f_label = "";
    var f_on = " checked";
    var f_debug = "";
    var f_local = "";
    var f_remote = "";
    var f_address = "";
    var f_netmask = "30";
    var f_peer = "";
    var f_ttl = "0";
    var f_idle = "10";
    var f_retry = "3";
    var heading = "New tunnel";
    var kind = "add";
    if (t < most) {
        if (zelGet("gre", "configured", t) == "1") {
            showing = "1";
            kind = "change";
            f_label = zelGet("gre", "label", t);
            heading = "Tunnel " + f_label;
            if (zelGet("gre", "enabled", t) != "1") { f_on = ""; }
            if (zelGet("gre", "debug", t) == "1") { f_debug = " checked"; }
            f_local = zelGet("gre", "tunnelLocalIp", t);
            f_remote = zelGet("gre", "tunnelRemoteIp", t);
            f_address = zelGet("gre", "interfaceAddress", t);
            f_netmask = zelGet("gre", "interfaceNetmask", t);
            f_peer = zelGet("gre", "interfacePeerIp", t);
            f_ttl = zelGet("gre", "ttl", t);
            f_idle = zelGet("gre", "keepaliveMaxIdleSecond", t);
            f_retry = zelGet("gre", "keepaliveRetry", t);
        }
    } else {
        if (writable == "1" && zelGet("gre", "size") < most) {
            showing = "1";
        }
    }
    if (showing == "1") {
        write("<h2>" + heading + "</h2>");
        write("<form method=\"post\" action=\"/config/gre.asp\" class=\"tunnel\" id=\"form-" + kind + "-" + t + "\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">");
        write("<input type=\"hidden\" name=\"tunnel\" value=\"" + t + "\">");
        write("<fieldset class=\"fields\"" + off + "><table class=\"values\">");
        write("<tr><td class=\"label\">Name</td><td><input type=text name=label size=12 maxlength=10 value=\"" + f_label + "\"> <span class=\"hint\">" + hint_label + "</span></td></tr>");
        write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox name=enabled value=1" + f_on + "></td></tr>");
        write("<tr><td class=\"label\">Local endpoint</td><td><input type=text name=local size=16 maxlength=15 value=\"" + f_local + "\"> <span class=\"hint\">this unit's address a.b.c.d</span></td></tr>");
        write("<tr><td class=\"label\">Remote endpoint</td><td><input type=text name=remote size=16 maxlength=15 value=\"" + f_remote + "\"> <span class=\"hint\">the far router's address</span></td></tr>");
        write("<tr><td class=\"label\">Tunnel address</td><td><input type=text name=address size=16 maxlength=15 value=\"" + f_address + "\"> / <input type=text name=netmask size=3 maxlength=2 value=\"" + f_netmask + "\"> <span class=\"hint\">bits, 0 to 32</span></td></tr>");
        write("<tr><td class=\"label\">Tunnel peer</td><td><input type=text name=peer size=16 maxlength=15 value=\"" + f_peer + "\"> <span class=\"hint\">the far end's tunnel address; empty: none</span></td></tr>");
        write("<tr><td class=\"label\">TTL</td><td><input type=text name=ttl size=4 maxlength=3 value=\"" + f_ttl + "\"> <span class=\"hint\">0: inherited</span></td></tr>");
        write("<tr><td class=\"label\">Keep-alive every</td><td><input type=text name=idle size=5 maxlength=5 value=\"" + f_idle + "\"> seconds <span class=\"hint\">0: none</span></td></tr>");
        write("<tr><td class=\"label\">Down after</td><td><input type=text name=retry size=4 maxlength=3 value=\"" + f_retry + "\"> silent keep-alives more</td></tr>");
        write("<tr><td class=\"label\">Log the keep-alives</td><td><input type=checkbox name=debug value=1" + f_debug + "></td></tr>");
        write("</table></fieldset>");
        if (writable == "1") {
            write("<button type=submit name=action value=" + kind + " class=save>Save</button>");
            if (kind == "change") {
                write(" <button type=submit name=action value=clear class=clear>Clear the counters</button>");
                write(" <button type=submit name=action value=delete class=delete>Remove</button>");
            }
            write("<span class=\"notice\">the tunnel is rebuilt within a few seconds of a save</span>");
        }
        write("</form>");
    }
}
%>
<% varInclude("/footer.asp"); %>
