<% varInclude("/header.asp"); %>
<h1>DNP3 outstation</h1>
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
if (todo != "" && writable != "1") {
    write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
    todo = "";
}
var failed = "";
var done = "";
if (todo == "outstation") {
    var loop = "0";
    if (varCheck("use-loopback") == "1") { loop = "1"; }
    var limited = "0";
    if (varCheck("limit-master") == "1") { limited = "1"; }
    var unsol = "0";
    if (varCheck("unsol-default") == "1") { unsol = "1"; }
    var localtime = "0";
    if (varCheck("use-local-time") == "1") { localtime = "1"; }
    zelSet("dnp3", "mode", varGet("dnp3-mode"));
    zelSet("dnp3", "address", varGet("outstation-address"));
    zelSet("dnp3", "def-master", varGet("default-master"));
    zelSet("dnp3", "listen-port", varGet("listen-port"));
    zelSet("dnp3", "use-loopback", loop);
    zelSet("dnp3", "limit-master", limited);
    zelSet("dnp3", "keepalive", varGet("keep-alive"));
    zelSet("dnp3", "confirm-timeout", varGet("confirm-timeout"));
    zelSet("dnp3", "confirm-resends", varGet("confirm-resends"));
    zelSet("dnp3", "unsol-default", unsol);
    zelSet("dnp3", "use-local-time", localtime);
    done = "The outstation's settings were saved.";
}
if (todo == "master") {
    var index = varGet("master-index");
    // the address first: its refusal leaves the record as it was
    if (zelSet("dnp3", "master", "ip-addr", index, varGet("master-ip")) != "0") {
        failed = "master address: not an IPv4 address";
    }
    if (failed == "") {
        var persistent = "0";
        if (varCheck("master-unsol") == "1") { persistent = "1"; }
        zelSet("dnp3", "master", "ip-port", index, varGet("master-port"));
        zelSet("dnp3", "master", "dnp-addr", index, varGet("master-dnp"));
        zelSet("dnp3", "master", "unsol", index, persistent);
    }
    done = "The master was saved.";
}
if (todo == "master-delete") {
    if (zelSet("dnp3", "master", "delete", varGet("master-index")) != "0") { failed = "master: no such record"; }
    done = "The master was deleted.";
}
// "&&" always runs both sides: the commit waits for its own test
var saved = "0";
if (done != "" && failed == "") {
    saved = zelSet("commit");
}
if (done != "") {
    if (failed == "" && saved == "0") {
        // the outstation serves with the new settings from now on
        zelSet("dnp3", "restart");
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
    }
}
var token = zelGet("csrf-token");
var check = "";
%>
<h2>Outstation</h2>
<form method="post" action="/config/dnp3.asp">
<input type="hidden" name="csrf" value="<% write(token); %>">
<input type="hidden" name="action" value="outstation">
<table class="values">
<tr><td class="label">Mode</td><td><% write(varSelector("dnp3-mode", writable, zelGet("dnp3", "mode"), "0:Off,1:TCP and UDP,2:TCP and UDP; connecting to masters,3:UDP only", "id=dnp3-mode")); %></td></tr>
<tr><td class="label">Outstation address</td><td><input type=text id=outstation-address name=outstation-address size=6 maxlength=5<% write(dis); %> value="<% write(zelGet("dnp3", "address")); %>"> (0 to 65535)</td></tr>
<tr><td class="label">Default master address</td><td><input type=text id=default-master name=default-master size=6 maxlength=5<% write(dis); %> value="<% write(zelGet("dnp3", "def-master")); %>"> (0 to 65535)</td></tr>
<tr><td class="label">TCP and UDP port</td><td><input type=text id=listen-port name=listen-port size=6 maxlength=5<% write(dis); %> value="<% write(zelGet("dnp3", "listen-port")); %>"> (1 to 65535)</td></tr>
<% check = ""; if (zelGet("dnp3", "use-loopback") == "1") { check = " checked"; } %>
<tr><td class="label">On the loopback address</td><td><input type=checkbox id=use-loopback name=use-loopback value=1<% write(check); write(dis); %>></td></tr>
<% check = ""; if (zelGet("dnp3", "limit-master") == "1") { check = " checked"; } %>
<tr><td class="label">Only the masters below</td><td><input type=checkbox id=limit-master name=limit-master value=1<% write(check); write(dis); %>></td></tr>
<tr><td class="label">Link keep-alive</td><td><input type=text id=keep-alive name=keep-alive size=6 maxlength=5<% write(dis); %> value="<% write(zelGet("dnp3", "keepalive")); %>"> seconds</td></tr>
<tr><td class="label">Confirmation time-out</td><td><input type=text id=confirm-timeout name=confirm-timeout size=6 maxlength=5<% write(dis); %> value="<% write(zelGet("dnp3", "confirm-timeout")); %>"> seconds</td></tr>
<tr><td class="label">Confirmation resends</td><td><input type=text id=confirm-resends name=confirm-resends size=6 maxlength=5<% write(dis); %> value="<% write(zelGet("dnp3", "confirm-resends")); %>"></td></tr>
<% check = ""; if (zelGet("dnp3", "unsol-default") == "1") { check = " checked"; } %>
<tr><td class="label">Unsolicited responses from the start</td><td><input type=checkbox id=unsol-default name=unsol-default value=1<% write(check); write(dis); %>></td></tr>
<% check = ""; if (zelGet("dnp3", "use-local-time") == "1") { check = " checked"; } %>
<tr><td class="label">Time stamps in local time</td><td><input type=checkbox id=use-local-time name=use-local-time value=1<% write(check); write(dis); %>> (else UTC)</td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save-outstation value=\"Save\"> (the outstation restarts with them: masters connect again)"); } %>
</form>
<h2>Masters</h2>
<div id="masters">
<%
var size = zelGet("dnp3", "master", "count");
for (i = 0; i < size; i = i + 1) {
    check = "";
    if (zelGet("dnp3", "master", "unsol", i) == "1") { check = " checked"; }
    write("<form class=\"master\" id=\"master" + i + "\" method=\"post\" action=\"/config/dnp3.asp\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\"><input type=\"hidden\" name=\"master-index\" value=\"" + i + "\">");
    write("Address <input type=text name=master-ip size=16 maxlength=15" + dis + " value=\"" + zelGet("dnp3", "master", "ip-addr", i) + "\"> ");
    write("Port <input type=text name=master-port size=6 maxlength=5" + dis + " value=\"" + zelGet("dnp3", "master", "ip-port", i) + "\"> ");
    write("DNP3 address <input type=text name=master-dnp size=6 maxlength=5" + dis + " value=\"" + zelGet("dnp3", "master", "dnp-addr", i) + "\"> ");
    write("Unsolicited <input type=checkbox name=master-unsol value=1" + check + dis + "> ");
    if (writable == "1") {
        write("<button type=submit name=action value=master>Save</button>");
        if (zelGet("dnp3", "master", "valid", i) == "1") {
            write(" <button type=submit name=action value=master-delete>Delete</button>");
        }
    }
    write("</form>");
}
%>
</div>
<p>A master with an address and unsolicited responses keeps its own events; in the second mode the outstation connects to it (empty address: no master).</p>
<% varInclude("/footer.asp"); %>
