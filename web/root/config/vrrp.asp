<% varInclude("/header.asp"); %>
<h1>VRRP and connection tester</h1>
<%
var writable = authGet("access", "w");
var off = "";
if (writable != "1") {
    off = " disabled";
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
var failed = "";
var done = "";
var test = "";
if (todo != "" && writable != "1") {
    failed = "read-only login";
    done = "-";
}
if (todo == "vrrp" && writable == "1") {
    var was_on = zelGet("services", "vrrpd", "enabled");
    var was_id = zelGet("services", "vrrpd", "id");
    var was_prio = zelGet("services", "vrrpd", "prio");
    var was_interval = zelGet("services", "vrrpd", "interval");
    var was_ip = zelGet("services", "vrrpd", "virtual-ip");
    var was_watched = zelGet("services", "vrrpd", "monitored-interface", "key");
    if (was_watched == "0" || was_watched == "-22") { was_watched = "50"; }
    var was_mode = zelGet("services", "vrrpd", "keepalives", "operating-mode");
    var was_poll = zelGet("services", "vrrpd", "keepalives", "poll-period");
    var was_retry = zelGet("services", "vrrpd", "keepalives", "retry");
    var was_fails = zelGet("services", "vrrpd", "keepalives", "max-fail-count");
    var was_protocol = zelGet("services", "vrrpd", "keepalives", "poller", "protocol");
    var was_target = zelGet("services", "vrrpd", "keepalives", "poller", "address");
    var id = varGet("id");
    var prio = varGet("prio");
    var interval = varGet("interval");
    var mode = varGet("mode");
    var poll = varGet("poll");
    var retry = varGet("retry");
    var fails = varGet("fails");
    if (((id + 0) != id) || (id < 1) || (id > 255)) { failed = "Virtual router id: 1 to 255"; }
    if (((prio + 0) != prio) || (prio < 1) || (prio > 255)) { failed = "Priority: 1 to 255"; }
    if (((interval + 0) != interval) || (interval < 1) || (interval > 255)) { failed = "Advertisement interval: 1 to 255 seconds"; }
    if (mode != "0") {
        if (((poll + 0) != poll) || (poll < 1)) { failed = "Poll period: a number of seconds"; }
        if (((retry + 0) != retry) || (retry > poll)) { failed = "Retry period: a number of seconds, at most the poll period"; }
        if (((fails + 0) != fails) || (fails < 1)) { failed = "Failures: a number"; }
    }
    if (failed == "") {
        var answer = zelSet("services", "vrrpd", "configure", varCheck("enabled"), id, prio, interval, varGet("virtual-ip"), varGet("watched"), mode, poll, retry, fails, varGet("protocol"), varGet("target"));
        if (answer == "-22") { failed = "Watched interface: not found"; }
        if (answer == "-14") { failed = "Target: up to 100 characters, no ';' or line break"; }
        if (answer == "0") {
            if (zelGet("services", "vrrpd", "virtual-ip") == "0.0.0.0") { failed = "Virtual address: not an IPv4 address"; }
            if (failed != "") {
                zelSet("services", "vrrpd", "configure", was_on, was_id, was_prio, was_interval, was_ip, was_watched, was_mode, was_poll, was_retry, was_fails, was_protocol, was_target);
            }
        }
        if (answer != "0" && failed == "") { failed = "VRRP: refused"; }
    }
    if (failed == "") {
        zelSet("services", "vrrpd", "debug", varCheck("debug"));
    }
    done = "The VRRP settings were saved.";
}
if (todo == "test" && writable == "1") {
    test = zelSet("services", "vrrpd", "poll-test", "new", varGet("test-protocol"), varGet("test-target"), varGet("test-timeout"));
}
if (todo == "cancel" && writable == "1") {
    zelSet("services", "vrrpd", "poll-test", varGet("test"), "cancel");
}
if (done != "") {
    if (failed == "" && zelSet("commit") == "0") {
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + varDelim(failed) + ").</p>");
    }
}
var state = zelGet("services", "vrrpd", "service-state");
var state_text = "Off";
if (state == "1") { state_text = "Held back (the LAN, the watched interface, the self test or the tester)"; }
if (state == "2") { state_text = "Backup"; }
if (state == "3") { state_text = "Master"; }
var watched_name = zelGet("services", "vrrpd", "monitored-interface", "name");
var watched_state = "none watched";
if (watched_name != "") {
    var w = zelGet("services", "vrrpd", "monitored-interface", "status");
    watched_state = "down or missing";
    if (w == "0") { watched_state = "not in use"; }
    if (w == "1") { watched_state = "up"; }
}
var mode_now = zelGet("services", "vrrpd", "keepalives", "operating-mode");
var tester_state = "Off";
if (mode_now != "0") {
    tester_state = "Down";
    if (zelGet("services", "vrrpd", "keepalives", "status") == "1") { tester_state = "Up"; }
    if (zelGet("services", "vrrpd", "keepalives", "data-outstanding") == "1") { tester_state = tester_state + ", a probe is unanswered"; }
}
var on = "";
if (zelGet("services", "vrrpd", "enabled") == "1") { on = " checked"; }
var debug = "";
if (zelGet("services", "vrrpd", "debug") == "1") { debug = " checked"; }
var key = zelGet("services", "vrrpd", "monitored-interface", "key");
if (key == "0" || key == "-22") { key = "50"; }
var choices = "50:None";
var wan = zelGet("iface", "list", "enum", "ext");
if (varLib("strstr", wan, ":") == "1") { choices = choices + "," + wan; }
var vpn = zelGet("iface", "list", "enum", "vpn");
if (varLib("strstr", vpn, ":") == "1") { choices = choices + "," + vpn; }
if (key != "50" && varLib("strstr", choices, key + ":") == "0") { choices = choices + "," + key + ":" + watched_name; }
var active = "1";
if (writable != "1") { active = "0"; }
var protocol = zelGet("services", "vrrpd", "keepalives", "poller", "protocol");
var vip = zelGet("services", "vrrpd", "virtual-ip");
if (vip == "0.0.0.0") { vip = ""; }
%>
<h2>State</h2>
<table class="values">
<tr><td class="label">VRRP</td><td id="vrrp-state"><% write(state_text); %></td></tr>
<tr><td class="label">Watched interface</td><td id="watched-state"><% write(watched_name); write(" "); write(watched_state); %></td></tr>
<tr><td class="label">Connection tester</td><td id="tester-state"><% write(tester_state); %></td></tr>
<tr><td class="label">Target</td><td id="poller"><% if (protocol == "0") { write("none"); } else { write(zelGet("services", "vrrpd", "keepalives", "poller", "identity")); } %></td></tr>
<tr><td class="label">Probes sent, replies, errors</td><td id="poller-stats"><% write(zelGet("services", "vrrpd", "keepalives", "poller", "stats", "tx-data")); write(", "); write(zelGet("services", "vrrpd", "keepalives", "poller", "stats", "rx-data")); write(", "); write(zelGet("services", "vrrpd", "keepalives", "poller", "stats", "error")); %></td></tr>
<tr><td class="label">Polling time-outs</td><td id="timeouts"><% write(zelGet("services", "vrrpd", "keepalives", "stats", "poll-timeout")); %></td></tr>
</table>
<h2>Settings</h2>
<form method="post" action="/config/vrrp.asp" id="vrrp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="vrrp">
<table class="values">
<tr><td class="label">VRRP on</td><td><input type=checkbox id=enabled name=enabled value=1<% write(on); write(off); %>></td></tr>
<tr><td class="label">Virtual router id</td><td><input type=text id=id name=id size=4 maxlength=3 value="<% write(zelGet("services", "vrrpd", "id")); %>"<% write(off); %>> (1 to 255)</td></tr>
<tr><td class="label">Priority</td><td><input type=text id=prio name=prio size=4 maxlength=3 value="<% write(zelGet("services", "vrrpd", "prio")); %>"<% write(off); %>> (1 to 255, the highest is master)</td></tr>
<tr><td class="label">Advertisement interval</td><td><input type=text id=interval name=interval size=4 maxlength=3 value="<% write(zelGet("services", "vrrpd", "interval")); %>"<% write(off); %>> seconds</td></tr>
<tr><td class="label">Virtual address</td><td><input type=text id=virtual-ip name=virtual-ip size=16 maxlength=15 value="<% write(vip); %>"<% write(off); %>></td></tr>
<tr><td class="label">Watched interface</td><td><% write(varSelector("watched", active, key, choices, "id=watched")); %></td></tr>
<tr><td class="label">Polling</td><td><% write(varSelector("mode", active, mode_now, "0:Off,1:Test at a fixed interval,2:Test when idle,3:Reset when idle", "id=mode")); %></td></tr>
<tr><td class="label">Poll period</td><td><input type=text id=poll name=poll size=6 maxlength=6 value="<% write(zelGet("services", "vrrpd", "keepalives", "poll-period")); %>"<% write(off); %>> seconds</td></tr>
<tr><td class="label">Retry period</td><td><input type=text id=retry name=retry size=6 maxlength=6 value="<% write(zelGet("services", "vrrpd", "keepalives", "retry")); %>"<% write(off); %>> seconds (0: the poll period)</td></tr>
<tr><td class="label">Failures before down</td><td><input type=text id=fails name=fails size=4 maxlength=4 value="<% write(zelGet("services", "vrrpd", "keepalives", "max-fail-count")); %>"<% write(off); %>></td></tr>
<tr><td class="label">Probe</td><td><% write(varSelector("protocol", active, protocol, "0:None,1:ICMP echo,2:TCP connect", "id=protocol")); %></td></tr>
<tr><td class="label">Target</td><td><input type=text id=target name=target size=30 maxlength=100 value="<% write(zelGet("services", "vrrpd", "keepalives", "poller", "address")); %>"<% write(off); %>> (ICMP: an address; TCP: address:port; up to 100 characters)</td></tr>
<tr><td class="label">Progress lines in the log</td><td><input type=checkbox id=debug name=debug value=1<% write(debug); write(off); %>></td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save value=\"Save and apply\"> (a changed VRRP setting restarts VRRP)"); } %>
</form>
<h2>Reachability test</h2>
<%
if (test != "") {
    write("<p id=\"test-progress\">Test <span id=\"test-id\">" + test + "</span>: <span id=\"test-state\">" + zelGet("services", "vrrpd", "poll-test", "status-enum-str", "2") + "</span></p>");
    write("<form method=\"post\" action=\"/config/vrrp.asp\" id=\"cancel-test\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"cancel\">");
    write("<input type=\"hidden\" name=\"test\" value=\"" + test + "\">");
    write("<input type=submit id=cancel value=\"Cancel\"></form>");
}
if (writable != "1") {
    write("<p>A login with the write right runs the tests.</p>");
}
if (writable == "1") {
    write("<form method=\"post\" action=\"/config/vrrp.asp\" id=\"test-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"test\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">Probe</td><td><select id=test-protocol name=test-protocol><option value=1 selected>ICMP echo</option><option value=2>TCP connect</option></select></td></tr>");
    write("<tr><td class=\"label\">Target</td><td><input type=text id=test-target name=test-target size=30 maxlength=100 value=\"\"> (ICMP: an address; TCP: address:port)</td></tr>");
    write("<tr><td class=\"label\">Wait for a reply</td><td><input type=text id=test-timeout name=test-timeout size=4 maxlength=3 value=\"5\"> seconds</td></tr>");
    write("</table><input type=submit id=start-test value=\"Test now\"></form>");
}
%>
<script>
// Follows a test until it has its outcome (which the unit reports once).
(function () {
    var id = document.getElementById("test-id");
    if (!id) {
        return;
    }
    function poll() {
        fetch("/config/vrrp-test.asp?test=" + encodeURIComponent(id.textContent), {credentials: "same-origin"})
            .then(function (answer) { return answer.text(); })
            .then(function (text) {
                var lines = text.split("\n");
                document.getElementById("test-state").textContent = lines[1];
                if (lines[0] == "2") {
                    setTimeout(poll, 1000);
                } else {
                    var cancel = document.getElementById("cancel-test");
                    if (cancel) {
                        cancel.remove();
                    }
                }
            });
    }
    setTimeout(poll, 1000);
})();
</script>
<% varInclude("/footer.asp"); %>
