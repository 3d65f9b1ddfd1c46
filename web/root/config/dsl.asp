<% varInclude("/header.asp"); %>
<h1>DSL line</h1>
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
if (todo != "") {
    if (writable != "1") {
        write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
    } else {
        var failed = "";
        var done = "";
        var commit = "1";
        if (todo == "refresh") {
            zelSet("dsl", "snap");
            commit = "0";
            done = "The line state was read again.";
        }
        if (todo == "line") {
            // a changed modulation or MTU makes a new module document; the
            // capability item sends its own change of bit swap or SRA
            var changed = "0";
            for (b = 0; b < 7; b = b + 1) {
                var wanted = "0";
                if (varCheck("mod" + b) == "1") {
                    wanted = "1";
                }
                if (zelGet("dsl", "mod", b) != wanted) {
                    changed = "1";
                    if (zelSet("dsl", "mod", b, wanted) != "0") { failed = "modulations: refused"; }
                }
            }
            var line_on = "0";
            if (varCheck("line-enabled") == "1") { line_on = "1"; }
            var swap_on = "0";
            if (varCheck("bitswap") == "1") { swap_on = "1"; }
            var sra_on = "0";
            if (varCheck("sra") == "1") { sra_on = "1"; }
            if (zelSet("dsl", "capability", line_on, swap_on, sra_on) != "0") { failed = "capability: refused"; }
            var ppp_mtu = varGet("ppp-mtu");
            var wan_mtu = varGet("wan-mtu");
            if (ppp_mtu < 41 || ppp_mtu > 1492) { failed = "PPP MTU: 41 to 1492"; }
            if (wan_mtu < 41 || wan_mtu > 1492) { failed = "WAN MTU: 41 to 1492"; }
            if (failed == "") {
                if (zelGet("dsl", "ppp-mtu") != ppp_mtu) { changed = "1"; }
                if (zelGet("dsl", "wan-mtu") != wan_mtu) { changed = "1"; }
                zelSet("dsl", "ppp-mtu", ppp_mtu);
                zelSet("dsl", "wan-mtu", wan_mtu);
                var debug_on = "0";
                if (varCheck("ppp-debug") == "1") { debug_on = "1"; }
                zelSet("dsl", "ppp-debug", debug_on);
                if (changed == "1") {
                    zelSet("dsl", "config-change");
                }
            }
            done = "The DSL settings were saved.";
        }
        if (todo == "events") {
            for (g = 0; g < 2; g = g + 1) {
                var outs = "snmp";
                for (o = 0; o < 4; o = o + 1) {
                    if (o == 1) { outs = "dnp3"; }
                    if (o == 2) { outs = "sms"; }
                    if (o == 3) { outs = "email"; }
                    var on_active = "0";
                    if (varCheck("ev" + g + outs + "a") == "1") { on_active = "1"; }
                    var on_inactive = "0";
                    if (varCheck("ev" + g + outs + "i") == "1") { on_inactive = "1"; }
                    if (zelSet("dsl", "events", g, "outputs", outs, on_active, on_inactive) != "0") { failed = "event outputs: refused"; }
                }
            }
            done = "The event outputs were saved.";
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
%>
<h2>Line state</h2>
<table class="values" id="line-state">
<tr><td class="label">Status</td><td id="status"><% write(zelGet("dsl", "status")); %></td></tr>
<tr><td class="label">Line</td><td id="line-status"><% write(zelGet("dsl", "line-status")); %></td></tr>
<tr><td class="label">Mode</td><td id="mode"><% write(zelGet("dsl", "mode")); %></td></tr>
<tr><td class="label">Channel</td><td id="channel"><% write(zelGet("dsl", "channel")); %></td></tr>
<tr><td class="label">Trellis</td><td id="trellis"><% write(zelGet("dsl", "trellis")); %></td></tr>
<tr><td class="label">Power state</td><td id="power-state"><% write(zelGet("dsl", "power-state")); %></td></tr>
<tr><td class="label">Module firmware</td><td id="fw-ver"><% write(zelGet("dsl", "fw-ver")); %></td></tr>
<tr><td class="label">Module</td><td id="module-state"><%
var module = zelGet("dsl", "module-state");
if (module == "1") {
    write("upgrading its firmware");
} else {
    if (module == "2") {
        write("applying its configuration");
    } else {
        if (module == "3") {
            write("running");
        } else {
            write("not answering");
        }
    }
}
%></td></tr>
<tr><td class="label">Connections</td><td id="conn-errored"><%
var conn_state = zelGet("dsl", "conn-errored");
if (conn_state == "1") {
    write("all enabled connections connected");
} else {
    if (conn_state == "2") {
        write("not all enabled connections connected");
    } else {
        write("module not in use");
    }
}
%></td></tr>
</table>
<%
if (writable == "1") {
    write("<form method=\"post\" action=\"/config/dsl.asp\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"refresh\">");
    write("<input type=submit id=refresh value=\"Read the line state now\">");
    write("</form>");
}
%>
<h2>Line statistics</h2>
<%
// the rows of the module's line report, each with its downstream and upstream value
write("<h3>Line</h3><table class=\"values\" id=\"stats-basic\"><tr><td></td><td class=\"label\">Down</td><td class=\"label\">Up</td></tr>");
for (r = 0; r < 5; r = r + 1) {
    var row_name = "SNR margin (dB)";
    if (r == 1) { row_name = "Attenuation (dB)"; }
    if (r == 2) { row_name = "Output power (dBm)"; }
    if (r == 3) { row_name = "Attainable rate (kbit/s)"; }
    if (r == 4) { row_name = "Rate (kbit/s)"; }
    write("<tr><td class=\"label\">" + row_name + "</td><td>" + zelGet("dsl", "stats", "basic", r, 0) + "</td><td>" + zelGet("dsl", "stats", "basic", r, 1) + "</td></tr>");
}
write("</table>");
write("<h3>G.dmt framing</h3><table class=\"values\" id=\"stats-g-dmt\"><tr><td></td><td class=\"label\">Down</td><td class=\"label\">Up</td></tr>");
for (r = 0; r < 4; r = r + 1) {
    var row_name = "K";
    if (r == 1) { row_name = "R"; }
    if (r == 2) { row_name = "S"; }
    if (r == 3) { row_name = "D"; }
    write("<tr><td class=\"label\">" + row_name + "</td><td>" + zelGet("dsl", "stats", "g-dmt", r, 0) + "</td><td>" + zelGet("dsl", "stats", "g-dmt", r, 1) + "</td></tr>");
}
write("</table>");
write("<h3>ADSL2 framing</h3><table class=\"values\" id=\"stats-adsl-2\"><tr><td></td><td class=\"label\">Down</td><td class=\"label\">Up</td></tr>");
for (r = 0; r < 8; r = r + 1) {
    var row_name = "MSGc";
    if (r == 1) { row_name = "B"; }
    if (r == 2) { row_name = "M"; }
    if (r == 3) { row_name = "T"; }
    if (r == 4) { row_name = "R"; }
    if (r == 5) { row_name = "S"; }
    if (r == 6) { row_name = "L"; }
    if (r == 7) { row_name = "D"; }
    write("<tr><td class=\"label\">" + row_name + "</td><td>" + zelGet("dsl", "stats", "adsl-2", r, 0) + "</td><td>" + zelGet("dsl", "stats", "adsl-2", r, 1) + "</td></tr>");
}
write("</table>");
write("<h3>Counters</h3><table class=\"values\" id=\"stats-extended\"><tr><td></td><td class=\"label\">Down</td><td class=\"label\">Up</td></tr>");
for (r = 0; r < 21; r = r + 1) {
    var row_name = "Superframes";
    if (r == 1) { row_name = "Superframe errors"; }
    if (r == 2) { row_name = "RS words"; }
    if (r == 3) { row_name = "RS correctable errors"; }
    if (r == 4) { row_name = "RS uncorrectable errors"; }
    if (r == 5) { row_name = "HEC errors"; }
    if (r == 6) { row_name = "OCD errors"; }
    if (r == 7) { row_name = "LCD errors"; }
    if (r == 8) { row_name = "Total cells"; }
    if (r == 9) { row_name = "Data cells"; }
    if (r == 10) { row_name = "Dropped cells"; }
    if (r == 11) { row_name = "Bit errors"; }
    if (r == 12) { row_name = "Errored seconds"; }
    if (r == 13) { row_name = "Severely errored seconds"; }
    if (r == 14) { row_name = "Unavailable seconds"; }
    if (r == 15) { row_name = "Available seconds"; }
    if (r == 16) { row_name = "INP"; }
    if (r == 17) { row_name = "PER"; }
    if (r == 18) { row_name = "Delay"; }
    if (r == 19) { row_name = "OR"; }
    if (r == 20) { row_name = "Bit swaps"; }
    write("<tr><td class=\"label\">" + row_name + "</td><td>" + zelGet("dsl", "stats", "extended", r, 0) + "</td><td>" + zelGet("dsl", "stats", "extended", r, 1) + "</td></tr>");
}
write("</table>");
%>
<h2>Settings</h2>
<form method="post" action="/config/dsl.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="line">
<table class="values">
<tr><td class="label">Modulations</td><td id="modulations"><%
for (b = 0; b < 7; b = b + 1) {
    var name = "G.Dmt";
    if (b == 1) { name = "G.lite"; }
    if (b == 2) { name = "T1.413"; }
    if (b == 3) { name = "ADSL2"; }
    if (b == 4) { name = "Annex L"; }
    if (b == 5) { name = "ADSL2+"; }
    if (b == 6) { name = "Annex M"; }
    var on = "";
    if (zelGet("dsl", "mod", b) == "1") { on = " checked"; }
    write("<label><input type=checkbox id=mod" + b + " name=mod" + b + " value=1" + on + dis + "> " + name + "</label> ");
}
%></td></tr>
<%
var line_checked = "";
if (zelGet("dsl", "enabled") == "1") { line_checked = " checked"; }
var swap_checked = "";
if (zelGet("dsl", "bitswap") == "1") { swap_checked = " checked"; }
var sra_checked = "";
if (zelGet("dsl", "sra") == "1") { sra_checked = " checked"; }
var debug_checked = "";
if (zelGet("dsl", "ppp-debug") == "1") { debug_checked = " checked"; }
%>
<tr><td class="label">DSL module on</td><td><input type=checkbox id=line-enabled name=line-enabled value=1<% write(line_checked + dis); %>></td></tr>
<tr><td class="label">Bit swap</td><td><input type=checkbox id=bitswap name=bitswap value=1<% write(swap_checked + dis); %>></td></tr>
<tr><td class="label">Seamless rate adaptation</td><td><input type=checkbox id=sra name=sra value=1<% write(sra_checked + dis); %>></td></tr>
<tr><td class="label">PPP MTU</td><td><input type=text id=ppp-mtu name=ppp-mtu size=6 maxlength=4 value="<% write(zelGet("dsl", "ppp-mtu")); %>"<% write(dis); %>> (41 to 1492)</td></tr>
<tr><td class="label">WAN MTU</td><td><input type=text id=wan-mtu name=wan-mtu size=6 maxlength=4 value="<% write(zelGet("dsl", "wan-mtu")); %>"<% write(dis); %>> (41 to 1492, Ethernet-framed connections)</td></tr>
<tr><td class="label">PPP debug lines</td><td><input type=checkbox id=ppp-debug name=ppp-debug value=1<% write(debug_checked + dis); %>> (the module's PPP lines in the system log)</td></tr>
</table>
<% if (writable == "1") { write("<input type=submit id=save-line value=\"Save\"> Saving sends a changed setting to the DSL module, which restarts with it: the line drops for a minute."); } %>
</form>
<h2>Event outputs</h2>
<form method="post" action="/config/dsl.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="events">
<table class="values" id="events">
<tr><td class="label">Event</td><td>SNMP trap</td><td>DNP3 event</td><td>SMS</td><td>E-mail</td></tr>
<%
for (g = 0; g < 2; g = g + 1) {
    var event_name = "DSL line up or down";
    if (g == 1) { event_name = "DSL connections up or down"; }
    write("<tr><td class=\"label\">" + event_name + "</td>");
    var outs = "snmp";
    for (o = 0; o < 4; o = o + 1) {
        if (o == 1) { outs = "dnp3"; }
        if (o == 2) { outs = "sms"; }
        if (o == 3) { outs = "email"; }
        var a_on = "";
        if (zelGet("dsl", "events", g, "outputs", outs, "active") == "1") { a_on = " checked"; }
        var i_on = "";
        if (zelGet("dsl", "events", g, "outputs", outs, "inactive") == "1") { i_on = " checked"; }
        write("<td><label><input type=checkbox id=ev" + g + outs + "a name=ev" + g + outs + "a value=1" + a_on + dis + "> up</label> ");
        write("<label><input type=checkbox id=ev" + g + outs + "i name=ev" + g + outs + "i value=1" + i_on + dis + "> down</label></td>");
    }
    write("</tr>");
}
%>
</table>
<% if (writable == "1") { write("<input type=submit id=save-events value=\"Save\">"); } %>
</form>
<% varInclude("/footer.asp"); %>
