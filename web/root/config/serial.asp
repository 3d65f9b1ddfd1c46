<% varInclude("/header.asp"); %>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
// the port: one of the unit's, as the menu links it (form fields are
// hyphenated, so no page variable stands for one).  Texts of digits
// compare as numbers, "" as 0: "none" stands for no value.
var count = serCtlGet("count");
var chan = "none";
var asked = "0";
if (varCheck("port") == "1") {
    asked = varGet("port");
}
for (i = 0; i < count; i = i + 1) {
    var each = "" + i;
    if (asked == each) {
        chan = each;
    }
}
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (chan == "none") {
    write("<h1>Serial port</h1>");
    write("<p id=\"no-port\">This unit has no such serial port.</p>");
    todo = "";
}
var failed = "";
var done = "";
var hasppp = "0";
if (chan != "none") {
    write("<h1>Serial port " + serCtlGet("chan", chan, "name") + "</h1>");
    if (zelGet("serial", "ppp", chan, "summary") != "-13") {
        hasppp = "1";
    }
}
if (todo != "" && writable != "1") {
    write("<p id=\"outcome\" class=\"fail\">Not saved (read-only login).</p>");
    todo = "";
}
// ---------------------------------------------------------------- the line
if (todo == "line") {
    var on = "0";
    if (varCheck("line-enabled") == "1") { on = "1"; }
    var rtsidle = "0";
    if (varCheck("rts-default") == "1") { rtsidle = "1"; }
    var dtridle = "0";
    if (varCheck("dtr-default") == "1") { dtridle = "1"; }
    if (serCtlSet("chan", chan, "serial", "port", "enabled", on) != "0") { failed = "enabled: refused"; }
    serCtlSet("chan", chan, "serial", "port", "baud", varGet("baud-selector"));
    serCtlSet("chan", chan, "serial", "port", "bits", varGet("data-bits"));
    serCtlSet("chan", chan, "serial", "port", "parity", varGet("line-parity"));
    serCtlSet("chan", chan, "serial", "port", "stop", varGet("stop-bits"));
    serCtlSet("chan", chan, "serial", "port", "flow", varGet("flow-control"));
    serCtlSet("chan", chan, "serial", "port", "rts-default", rtsidle);
    serCtlSet("chan", chan, "serial", "port", "dtr-default", dtridle);
    done = "The line settings were saved.";
}
// ---------------------------------------------------------------- the function
if (todo == "function") {
    var wanted = varGet("func-mode");
    var offered = zelGet("serial", "enum", chan, "1");
    var fn = "none";
    // no precedence: the text to compare with is made first
    var missing = wanted + " (enum error)";
    if (varEnum(wanted, offered) != missing) {
        if (wanted == "0") { fn = "0"; }
        if (wanted == "1" || wanted == "2") { fn = "1"; }
        if (wanted == "3") { fn = "2"; }
        if (wanted == "4") { fn = "3"; }
        if (wanted == "5") { fn = "4"; }
        if (wanted == "6") { fn = "5"; }
        if (wanted == "103") { fn = "102"; }
        if (wanted == "104") { fn = "103"; }
    }
    if (fn == "none") {
        failed = "function: not offered on this port";
    } else {
        if (wanted == "1") { serCtlSet("chan", chan, "net", "raw", "net-type", "1"); }
        if (wanted == "2") { serCtlSet("chan", chan, "net", "raw", "net-type", "2"); }
        if (serCtlSet("chan", chan, "func", fn) != "0") { failed = "function: refused"; }
    }
    done = "The function was saved.";
}
// the function's own settings: the texts that may be refused go first,
// so that a refusal leaves everything as it was
var fam = "";
if (todo == "raw" || todo == "modem" || todo == "dnp3" || todo == "telnet" || todo == "modbus") {
    fam = todo;
}
if (fam == "raw" || fam == "modem") {
    if (serCtlSet("chan", chan, "net", fam, "connect-addr", varGet("connect-host")) != "0") {
        failed = "connect host: no ';' or line break";
    }
}
if (fam == "modem") {
    if (failed == "") {
        if (serCtlSet("chan", chan, "serial", "modem", "init-string", varGet("init-string")) != "0") {
            failed = "initial AT string: no line break";
        }
    }
}
if (fam == "dnp3") {
    if (serCtlSet("chan", chan, "net", "dnp3", "master-addr", varGet("master-host")) != "0") {
        failed = "master host: no ';' or line break";
    }
}
if (fam != "" && failed == "") {
    var loop = "0";
    if (varCheck("use-loopback") == "1") { loop = "1"; }
    var newest = "0";
    if (varCheck("accept-new") == "1") { newest = "1"; }
    var nodelay = "0";
    if (varCheck("tcp-nodelay") == "1") { nodelay = "1"; }
    serCtlSet("chan", chan, "net", fam, "listen-port", varGet("listen-port"));
    serCtlSet("chan", chan, "net", fam, "keepalive", varGet("keep-alive"));
    serCtlSet("chan", chan, "net", fam, "tcp-nodelay", nodelay);
    if (fam == "raw" || fam == "modem" || fam == "dnp3") {
        serCtlSet("chan", chan, "net", fam, "use-loopback", loop);
    }
    if (fam == "telnet" || fam == "modbus") {
        serCtlSet("chan", chan, "net", fam, "accept-new", newest);
    }
    if (fam == "raw") {
        serCtlSet("chan", chan, "net", "raw", "connect-port", varGet("connect-port"));
    }
    // TCP and UDP show settings of their own
    if (fam == "raw" && serCtlGet("chan", chan, "net", "raw", "net-type") == "1") {
        serCtlSet("chan", chan, "net", "raw", "net-dir", varGet("net-dir"));
        serCtlSet("chan", chan, "net", "raw", "conn-retry", varGet("conn-retry"));
        serCtlSet("chan", chan, "net", "raw", "conn-fails", varGet("conn-fails"));
        serCtlSet("chan", chan, "net", "raw", "accept-new", newest);
    }
    if (fam == "raw" && serCtlGet("chan", chan, "net", "raw", "net-type") != "1") {
        var lastsource = "0";
        if (varCheck("reply-last") == "1") { lastsource = "1"; }
        serCtlSet("chan", chan, "net", "raw", "reply-to-last-source", lastsource);
    }
    if (fam == "raw") {
        if (serCtlSet("chan", chan, "filter", "basic-framer", "match-char", "0", varGet("end-char-1")) != "0") { failed = "first end character: refused"; }
        if (serCtlSet("chan", chan, "filter", "basic-framer", "match-char", "1", varGet("end-char-2")) != "0") { failed = "second end character: refused"; }
        serCtlSet("chan", chan, "filter", "basic-framer", "max-pkt-size", varGet("max-packet"));
        serCtlSet("chan", chan, "filter", "basic-framer", "threshold-size", varGet("send-size"));
        serCtlSet("chan", chan, "filter", "basic-framer", "timeout", varGet("framer-timeout"));
        serCtlSet("chan", chan, "filter", "basic-framer", "match-type", varGet("match-type"));
        serCtlSet("chan", chan, "filter", "basic-framer", "match-wait", varGet("match-wait"));
    }
    if (fam == "modem") {
        var listening = "0";
        if (varCheck("can-listen") == "1") { listening = "1"; }
        var answersig = "0";
        if (varCheck("sig-on-ans") == "1") { answersig = "1"; }
        serCtlSet("chan", chan, "net", "modem", "connect-port", varGet("connect-port"));
        serCtlSet("chan", chan, "net", "modem", "dial-mode", varGet("dial-mode"));
        serCtlSet("chan", chan, "net", "modem", "can-listen", listening);
        serCtlSet("chan", chan, "net", "modem", "sig-on-ans", answersig);
        serCtlSet("chan", chan, "serial", "modem", "rings", varGet("rings"));
        serCtlSet("chan", chan, "serial", "modem", "carrier-mode", varGet("carrier-mode"));
        serCtlSet("chan", chan, "serial", "modem", "carrier-val", varGet("carrier-val"));
        serCtlSet("chan", chan, "serial", "modem", "dtr", varGet("dtr-mode"));
    }
    if (fam == "dnp3") {
        var mastersonly = "0";
        if (varCheck("master-only") == "1") { mastersonly = "1"; }
        var tcpnew = "0";
        if (varCheck("accept-new") == "1") { tcpnew = "1"; }
        serCtlSet("chan", chan, "net", "dnp3", "master-port", varGet("master-port"));
        serCtlSet("chan", chan, "net", "dnp3", "station-type", varGet("station-type"));
        serCtlSet("chan", chan, "net", "dnp3", "udp-dest", varGet("udp-dest"));
        serCtlSet("chan", chan, "net", "dnp3", "master-only", mastersonly);
        serCtlSet("chan", chan, "net", "dnp3", "tcp-accept-new", tcpnew);
        serCtlSet("chan", chan, "net", "dnp3", "tcp-conn-timeout", varGet("conn-retry"));
        serCtlSet("chan", chan, "net", "dnp3", "tcp-conn-fails", varGet("conn-fails"));
    }
    if (fam == "modbus") {
        serCtlSet("chan", chan, "filter", "modbus", "framing", varGet("modbus-framing"));
        serCtlSet("chan", chan, "filter", "modbus", "resp-timeout", varGet("resp-timeout"));
        serCtlSet("chan", chan, "filter", "modbus", "framing-timeout", varGet("framing-timeout"));
        serCtlSet("chan", chan, "filter", "modbus", "retries", varGet("retries"));
    }
}
if (fam != "") {
    done = "The function's settings were saved.";
}
// ---------------------------------------------------------------- the modem's phone book
if (todo == "pb-add" || todo == "pb-edit") {
    var entry = "none";
    if (todo == "pb-add") {
        entry = serCtlGet("chan", chan, "net", "modem", "pb", "next-free");
        if (entry == "-10") {
            failed = "phone book: it is full";
            entry = "none";
        }
    }
    if (todo == "pb-edit") {
        entry = varGet("entry");
    }
    if (entry != "none") {
        if (serCtlSet("chan", chan, "net", "modem", "pb", "str", entry, varGet("pb-number")) != "0") { failed = "number: no ';' or line break"; }
        if (failed == "") {
            if (serCtlSet("chan", chan, "net", "modem", "pb", "connect-addr", entry, varGet("pb-host")) != "0") { failed = "host: no ';' or line break"; }
        }
        if (failed == "") {
            serCtlSet("chan", chan, "net", "modem", "pb", "connect-port", entry, varGet("pb-port"));
            serCtlSet("chan", chan, "net", "modem", "pb", "validate", entry);
        }
    }
    done = "The phone book entry was saved.";
}
if (todo == "pb-delete") {
    if (serCtlSet("chan", chan, "net", "modem", "pb", "delete", varGet("entry")) != "0") { failed = "phone book: no such entry"; }
    done = "The phone book entry was deleted.";
}
// ---------------------------------------------------------------- PPP
if (todo == "ppp" && hasppp == "1") {
    if (zelSet("serial", "ppp", chan, "local-addr", varGet("local-addr")) != "0") { failed = "local address: not an IPv4 address"; }
    // "&&" always runs both sides: each after a refusal waits for its own test
    if (failed == "") {
        if (zelSet("serial", "ppp", chan, "remote-addr", varGet("remote-addr")) != "0") { failed = "remote address: not an IPv4 address"; }
    }
    if (failed == "") {
        if (zelSet("serial", "ppp", chan, "username", varGet("ppp-user")) != "0") { failed = "user name: at most 64 characters, without blanks, quotes, '#', '\\' or ';'"; }
    }
    if (failed == "") {
        if (zelSet("serial", "ppp", chan, "password", varGet("ppp-password")) != "0") { failed = "password: at most 64 characters, without a double quote or line break"; }
    }
    if (failed == "") {
        var own = "0";
        if (varCheck("specify-local") == "1") { own = "1"; }
        var theirs = "0";
        if (varCheck("specify-remote") == "1") { theirs = "1"; }
        var proxy = "0";
        if (varCheck("proxy-arp") == "1") { proxy = "1"; }
        var client = "0";
        if (varCheck("auth-client") == "1") { client = "1"; }
        var verbose = "0";
        if (varCheck("ppp-debug") == "1") { verbose = "1"; }
        zelSet("serial", "ppp", chan, "specify-local-addr", own);
        zelSet("serial", "ppp", chan, "specify-remote-addr", theirs);
        zelSet("serial", "ppp", chan, "proxyarp", proxy);
        zelSet("serial", "ppp", chan, "auth-client", client);
        zelSet("serial", "ppp", chan, "debug", verbose);
        zelSet("serial", "ppp", chan, "auth-mode", varGet("auth-mode"));
        zelSet("serial", "ppp", chan, "ppp-mode", varGet("ppp-mode"));
        zelSet("serial", "ppp", chan, "dcc-mode", varGet("dcc-mode"));
    }
    done = "The PPP settings were saved.";
}
if (todo == "dial" && hasppp == "1") {
    if (zelSet("serial", "ppp", chan, "diald", "nums", varGet("dial-numbers")) != "0") { failed = "numbers: no line break"; }
    if (failed == "") {
        var dialdebug = "0";
        if (varCheck("dial-debug") == "1") { dialdebug = "1"; }
        zelSet("serial", "ppp", chan, "diald", "mode", varGet("link-mode"));
        zelSet("serial", "ppp", chan, "diald", "idle-minute", varGet("idle-minutes"));
        zelSet("serial", "ppp", chan, "diald", "max-attempts", varGet("max-attempts"));
        zelSet("serial", "ppp", chan, "diald", "min-good-connect-time-minute", varGet("good-minutes"));
        zelSet("serial", "ppp", chan, "diald", "time-redials-minute", varGet("redial-minutes"));
        zelSet("serial", "ppp", chan, "diald", "backoff-time-redials-minute", varGet("backoff-minutes"));
        zelSet("serial", "ppp", chan, "diald", "dialing-timeout-second", varGet("dial-timeout"));
        zelSet("serial", "ppp", chan, "diald", "debug", dialdebug);
    }
    done = "The dial-on-demand settings were saved.";
}
var saved = "0";
if (done != "" && failed == "") {
    saved = zelSet("commit");
}
if (done != "") {
    if (failed == "" && saved == "0") {
        // what runs takes the settings up now
        if (fam != "" || todo == "ppp" || todo == "function") {
            serCtlSet("chan", chan, "restart");
        }
        if (todo == "dial") {
            zelSet("serial", "ppp", chan, "diald", "reset");
        }
        write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
    }
}
if (todo == "dial-start" && hasppp == "1") {
    zelSet("serial", "ppp", chan, "diald", "start");
    write("<p id=\"outcome\" class=\"ok\">The dial-out link was started.</p>");
}
if (todo == "dial-stop" && hasppp == "1") {
    zelSet("serial", "ppp", chan, "diald", "stop");
    write("<p id=\"outcome\" class=\"ok\">The dial-out link was stopped.</p>");
}
// the lines and counters are read afresh on each writer's request
if (chan != "none" && writable == "1" && varGet("REQUEST_METHOD") == "POST") {
    zelSet("serial", "line-state-snap", chan);
    serCtlSet("chan", chan, "serial", "port-state");
}
if (todo == "refresh") {
    write("<p id=\"outcome\" class=\"ok\">The line states and counters were read.</p>");
}
%>
<%
if (chan != "none") {
    var func = serCtlGet("chan", chan, "func");
    var mode = func;
    if (func == "1") {
        mode = "2";
        if (serCtlGet("chan", chan, "net", "raw", "net-type") == "1") { mode = "1"; }
    }
    if (func == "2") { mode = "3"; }
    if (func == "3") { mode = "4"; }
    if (func == "4") { mode = "5"; }
    if (func == "5") { mode = "6"; }
    if (func == "102") { mode = "103"; }
    if (func == "103") { mode = "104"; }
    var offered = zelGet("serial", "enum", chan, "1");
    var token = zelGet("csrf-token");
    // the port comes in the form's address (a field of the same name would
    // be joined to it)
    var formhead = "<input type=\"hidden\" name=\"csrf\" value=\"" + token + "\">";
    var formopen = "<form method=\"post\" action=\"/config/serial.asp?port=" + chan + "\">" + formhead;

    write("<h2>Status</h2><table class=\"values\" id=\"status\">");
    write("<tr><td class=\"label\">Class</td><td id=\"port-class\">" + zelGet("serial", "type", chan) + "</td></tr>");
    var fault = "none";
    if (zelGet("serial", "hw-fault", chan) == "1") { fault = "the port failed its self test"; }
    write("<tr><td class=\"label\">Hardware fault</td><td id=\"hw-fault\">" + fault + "</td></tr>");
    write("<tr><td class=\"label\">Function</td><td id=\"function-now\">" + varEnum(mode, offered) + "</td></tr>");
    write("<tr><td class=\"label\">Network</td><td id=\"net-summary\">" + serCtlGet("chan", chan, "net", "summary") + "</td></tr>");
    var state = serCtlGet("chan", chan, "net", "data", "state");
    var statetext = "idle";
    if (state == "1") { statetext = "connecting"; }
    if (state == "2") { statetext = "connected"; }
    write("<tr><td class=\"label\">Connection</td><td id=\"conn-state\">" + statetext + "</td></tr>");
    if (state != "0") {
        write("<tr><td class=\"label\">Peer</td><td id=\"conn-peer\">" + serCtlGet("chan", chan, "net", "data", "remote-addr") + "</td></tr>");
    }
    if (state == "2") {
        write("<tr><td class=\"label\">Up for</td><td id=\"conn-uptime\">" + serCtlGet("chan", chan, "net", "data", "uptime") + "</td></tr>");
    }
    write("<tr><td class=\"label\">Bytes sent</td><td id=\"bytes-tx\">" + zelGet("serial", "bytes", chan, "tx") + "</td></tr>");
    write("<tr><td class=\"label\">Bytes received</td><td id=\"bytes-rx\">" + zelGet("serial", "bytes", chan, "rx") + "</td></tr>");
    write("<tr><td class=\"label\">Line errors</td><td id=\"line-errors\">framing " + serCtlGet("chan", chan, "serial", "port", "counter", "framing"));
    write(", overrun " + serCtlGet("chan", chan, "serial", "port", "counter", "overrun"));
    write(", parity " + serCtlGet("chan", chan, "serial", "port", "counter", "parity"));
    write(", breaks " + serCtlGet("chan", chan, "serial", "port", "counter", "breaks") + "</td></tr>");
    write("<tr><td class=\"label\">Modem lines</td><td id=\"modem-lines\">");
    write("RTS <span id=\"line-rts\">" + zelGet("serial", "line-state", chan, "rts") + "</span> ");
    write("CTS <span id=\"line-cts\">" + zelGet("serial", "line-state", chan, "cts") + "</span> ");
    write("DTR <span id=\"line-dtr\">" + zelGet("serial", "line-state", chan, "dtr") + "</span> ");
    write("DSR <span id=\"line-dsr\">" + zelGet("serial", "line-state", chan, "dsr") + "</span> ");
    write("DCD <span id=\"line-dcd\">" + zelGet("serial", "line-state", chan, "dcd-in") + "</span> ");
    write("RI <span id=\"line-ri\">" + zelGet("serial", "line-state", chan, "ri-in") + "</span>");
    write(" (1 on, 0 off; as read at the last refresh)</td></tr></table>");
    if (writable == "1") {
        write(formopen + "<input type=\"hidden\" name=\"action\" value=\"refresh\"><input type=submit id=refresh value=\"Refresh\"></form>");
    }

    // ---- the line
    write("<h2>Line</h2>" + formopen + "<input type=\"hidden\" name=\"action\" value=\"line\"><table class=\"values\">");
    var check = "";
    if (serCtlGet("chan", chan, "serial", "port", "enabled") == "1") { check = " checked"; }
    write("<tr><td class=\"label\">Enabled</td><td><input type=checkbox id=line-enabled name=line-enabled value=1" + check + dis + "></td></tr>");
    write("<tr><td class=\"label\">Baud rate</td><td>" + serCtlGet("chan", chan, "serial", "port", "baud-selector", "300", "230400", writable) + "</td></tr>");
    write("<tr><td class=\"label\">Data bits</td><td>" + varSelector("data-bits", writable, serCtlGet("chan", chan, "serial", "port", "bits"), "5:5,6:6,7:7,8:8", "id=data-bits") + "</td></tr>");
    write("<tr><td class=\"label\">Parity</td><td>" + varSelector("line-parity", writable, serCtlGet("chan", chan, "serial", "port", "parity"), "0:None,1:Odd,2:Even", "id=line-parity") + "</td></tr>");
    write("<tr><td class=\"label\">Stop bits</td><td>" + varSelector("stop-bits", writable, serCtlGet("chan", chan, "serial", "port", "stop"), "1:1,2:2", "id=stop-bits") + "</td></tr>");
    write("<tr><td class=\"label\">Flow control</td><td>" + varSelector("flow-control", writable, serCtlGet("chan", chan, "serial", "port", "flow"), "0:None,1:RTS/CTS,2:XON/XOFF,3:Both", "id=flow-control") + "</td></tr>");
    check = "";
    if (serCtlGet("chan", chan, "serial", "port", "rts-default") == "1") { check = " checked"; }
    write("<tr><td class=\"label\">RTS on while closed</td><td><input type=checkbox id=rts-default name=rts-default value=1" + check + dis + "></td></tr>");
    check = "";
    if (serCtlGet("chan", chan, "serial", "port", "dtr-default") == "1") { check = " checked"; }
    write("<tr><td class=\"label\">DTR on while closed</td><td><input type=checkbox id=dtr-default name=dtr-default value=1" + check + dis + "></td></tr>");
    write("<tr><td class=\"label\">Now</td><td id=\"line-summary\">" + serCtlGet("chan", chan, "serial", "port", "summary") + "</td></tr></table>");
    if (writable == "1") {
        write("<input type=submit id=save-line value=\"Save\"> (the line opens again with them)");
    }
    write("</form>");

    // ---- the function
    write("<h2>Function</h2>" + formopen + "<input type=\"hidden\" name=\"action\" value=\"function\"><table class=\"values\">");
    write("<tr><td class=\"label\">Function</td><td>" + varSelector("func-mode", writable, mode, offered, "id=func-mode") + "</td></tr></table>");
    if (writable == "1") {
        write("<input type=submit id=save-function value=\"Save\"> (the port starts its new function when saved)");
    }
    write("</form>");

    // ---- the function's own settings
    var fam = "";
    if (func == "1") { fam = "raw"; }
    if (func == "2") { fam = "modem"; }
    if (func == "3") { fam = "dnp3"; }
    if (func == "4") { fam = "telnet"; }
    if (func == "5") { fam = "modbus"; }
    if (fam != "") {
        write("<h2>" + varEnum(mode, offered) + "</h2>" + formopen + "<input type=\"hidden\" name=\"action\" value=\"" + fam + "\"><table class=\"values\" id=\"function-settings\">");
        write("<tr><td class=\"label\">Listen port</td><td><input type=text id=listen-port name=listen-port size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", fam, "listen-port") + "\"> (1 to 65535)</td></tr>");
        if (fam == "raw") {
            if (mode == "1") {
                write("<tr><td class=\"label\">Direction</td><td>" + varSelector("net-dir", writable, serCtlGet("chan", chan, "net", "raw", "net-dir"), "1:Accept connections,0:Connect out,2:Both", "id=net-dir") + "</td></tr>");
            }
            write("<tr><td class=\"label\">Remote host</td><td><input type=text id=connect-host name=connect-host size=30 maxlength=64" + dis + " value=\"" + serCtlGet("chan", chan, "net", "raw", "connect-addr") + "\"> (name or address; no ';')</td></tr>");
            write("<tr><td class=\"label\">Remote port</td><td><input type=text id=connect-port name=connect-port size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "raw", "connect-port") + "\"></td></tr>");
            if (mode == "1") {
                write("<tr><td class=\"label\">Connect retry</td><td><input type=text id=conn-retry name=conn-retry size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "raw", "conn-retry") + "\"> seconds (at least 10)</td></tr>");
                write("<tr><td class=\"label\">Failures before a pause</td><td><input type=text id=conn-fails name=conn-fails size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "raw", "conn-fails") + "\"> (0 never)</td></tr>");
                check = "";
                if (serCtlGet("chan", chan, "net", "raw", "accept-new") == "1") { check = " checked"; }
                write("<tr><td class=\"label\">A new client replaces the connected one</td><td><input type=checkbox id=accept-new name=accept-new value=1" + check + dis + "></td></tr>");
            } else {
                check = "";
                if (serCtlGet("chan", chan, "net", "raw", "reply-to-last-source") == "1") { check = " checked"; }
                write("<tr><td class=\"label\">Reply to the last sender</td><td><input type=checkbox id=reply-last name=reply-last value=1" + check + dis + "></td></tr>");
            }
        }
        if (fam == "modem") {
            check = "";
            if (serCtlGet("chan", chan, "net", "modem", "can-listen") == "1") { check = " checked"; }
            write("<tr><td class=\"label\">Accept incoming calls</td><td><input type=checkbox id=can-listen name=can-listen value=1" + check + dis + "></td></tr>");
            write("<tr><td class=\"label\">Dialling</td><td>" + varSelector("dial-mode", writable, serCtlGet("chan", chan, "net", "modem", "dial-mode"), "0:Every number calls the remote host,1:The number is the address and port,2:From the phone book", "id=dial-mode") + "</td></tr>");
            write("<tr><td class=\"label\">Remote host</td><td><input type=text id=connect-host name=connect-host size=30 maxlength=64" + dis + " value=\"" + serCtlGet("chan", chan, "net", "modem", "connect-addr") + "\"> (no ';')</td></tr>");
            write("<tr><td class=\"label\">Remote port</td><td><input type=text id=connect-port name=connect-port size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "modem", "connect-port") + "\"></td></tr>");
            check = "";
            if (serCtlGet("chan", chan, "net", "modem", "sig-on-ans") == "1") { check = " checked"; }
            write("<tr><td class=\"label\">Tell the caller of the answer</td><td><input type=checkbox id=sig-on-ans name=sig-on-ans value=1" + check + dis + "></td></tr>");
            write("<tr><td class=\"label\">Rings before answering</td><td><input type=text id=rings name=rings size=4 maxlength=3" + dis + " value=\"" + serCtlGet("chan", chan, "serial", "modem", "rings") + "\"></td></tr>");
            write("<tr><td class=\"label\">Carrier detect</td><td>" + varSelector("carrier-mode", writable, serCtlGet("chan", chan, "serial", "modem", "carrier-mode"), "0:Fixed,1:Follows the call", "id=carrier-mode") + "</td></tr>");
            write("<tr><td class=\"label\">Fixed DCD</td><td>" + varSelector("carrier-val", writable, serCtlGet("chan", chan, "serial", "modem", "carrier-val"), "0:Off,1:On", "id=carrier-val") + "</td></tr>");
            write("<tr><td class=\"label\">DTR</td><td>" + varSelector("dtr-mode", writable, serCtlGet("chan", chan, "serial", "modem", "dtr"), "0:Ignored,1:Off returns to command mode,2:Off hangs up", "id=dtr-mode") + "</td></tr>");
            write("<tr><td class=\"label\">Initial AT string</td><td><input type=text id=init-string name=init-string size=30 maxlength=196" + dis + " value=\"" + serCtlGet("chan", chan, "serial", "modem", "init-string") + "\"></td></tr>");
        }
        if (fam == "dnp3") {
            write("<tr><td class=\"label\">Station</td><td>" + varSelector("station-type", writable, serCtlGet("chan", chan, "net", "dnp3", "station-type"), "0:TCP, accepting the master,1:TCP, connecting to the master,2:UDP", "id=station-type") + "</td></tr>");
            write("<tr><td class=\"label\">Master host</td><td><input type=text id=master-host name=master-host size=30 maxlength=64" + dis + " value=\"" + serCtlGet("chan", chan, "net", "dnp3", "master-addr") + "\"> (no ';')</td></tr>");
            write("<tr><td class=\"label\">Master port</td><td><input type=text id=master-port name=master-port size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "dnp3", "master-port") + "\"></td></tr>");
            write("<tr><td class=\"label\">UDP answers go to</td><td>" + varSelector("udp-dest", writable, serCtlGet("chan", chan, "net", "dnp3", "udp-dest"), "0:The master,1:The last sender", "id=udp-dest") + "</td></tr>");
            check = "";
            if (serCtlGet("chan", chan, "net", "dnp3", "master-only") == "1") { check = " checked"; }
            write("<tr><td class=\"label\">The master only</td><td><input type=checkbox id=master-only name=master-only value=1" + check + dis + "></td></tr>");
            check = "";
            if (serCtlGet("chan", chan, "net", "dnp3", "tcp-accept-new") == "1") { check = " checked"; }
            write("<tr><td class=\"label\">A new master replaces the connected one</td><td><input type=checkbox id=accept-new name=accept-new value=1" + check + dis + "></td></tr>");
            write("<tr><td class=\"label\">Connect retry</td><td><input type=text id=conn-retry name=conn-retry size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "dnp3", "tcp-conn-timeout") + "\"> seconds</td></tr>");
            write("<tr><td class=\"label\">Failures before it stops</td><td><input type=text id=conn-fails name=conn-fails size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "dnp3", "tcp-conn-fails") + "\"> (0 never)</td></tr>");
        }
        if (fam == "telnet" || fam == "modbus") {
            check = "";
            if (serCtlGet("chan", chan, "net", fam, "accept-new") == "1") { check = " checked"; }
            write("<tr><td class=\"label\">A new client replaces the connected one</td><td><input type=checkbox id=accept-new name=accept-new value=1" + check + dis + "></td></tr>");
        }
        if (fam == "modbus") {
            write("<tr><td class=\"label\">Serial framing</td><td>" + varSelector("modbus-framing", writable, serCtlGet("chan", chan, "filter", "modbus", "framing"), "0:RTU,1:ASCII", "id=modbus-framing") + "</td></tr>");
            write("<tr><td class=\"label\">Answer time-out</td><td><input type=text id=resp-timeout name=resp-timeout size=6 maxlength=6" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "modbus", "resp-timeout") + "\"> ms</td></tr>");
            write("<tr><td class=\"label\">RTU frame gap</td><td><input type=text id=framing-timeout name=framing-timeout size=6 maxlength=6" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "modbus", "framing-timeout") + "\"> ms</td></tr>");
            write("<tr><td class=\"label\">Retries</td><td><input type=text id=retries name=retries size=4 maxlength=3" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "modbus", "retries") + "\"></td></tr>");
        }
        var idle = "minutes (0 off)";
        if (fam == "dnp3" || fam == "modbus") { idle = "seconds without data (0 none)"; }
        if (fam == "telnet") { idle = "(0 off)"; }
        write("<tr><td class=\"label\">Keep-alive</td><td><input type=text id=keep-alive name=keep-alive size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", fam, "keepalive") + "\"> " + idle + "</td></tr>");
        check = "";
        if (serCtlGet("chan", chan, "net", fam, "tcp-nodelay") == "1") { check = " checked"; }
        write("<tr><td class=\"label\">TCP no-delay</td><td><input type=checkbox id=tcp-nodelay name=tcp-nodelay value=1" + check + dis + "></td></tr>");
        if (fam == "raw" || fam == "modem" || fam == "dnp3") {
            check = "";
            if (serCtlGet("chan", chan, "net", fam, "use-loopback") == "1") { check = " checked"; }
            write("<tr><td class=\"label\">On the loopback address</td><td><input type=checkbox id=use-loopback name=use-loopback value=1" + check + dis + "></td></tr>");
        }
        if (fam == "raw") {
            write("<tr><td class=\"label\">Packet size</td><td><input type=text id=max-packet name=max-packet size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "basic-framer", "max-pkt-size") + "\"> bytes collected (0 passes data straight on)</td></tr>");
            write("<tr><td class=\"label\">Send at</td><td><input type=text id=send-size name=send-size size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "basic-framer", "threshold-size") + "\"> bytes (0 off)</td></tr>");
            write("<tr><td class=\"label\">Send after silence</td><td><input type=text id=framer-timeout name=framer-timeout size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "basic-framer", "timeout") + "\"> ms (0 off)</td></tr>");
            write("<tr><td class=\"label\">End of packet</td><td>" + varSelector("match-type", writable, serCtlGet("chan", chan, "filter", "basic-framer", "match-type"), "0:None,1:Either end character,2:Both in order", "id=match-type") + "</td></tr>");
            write("<tr><td class=\"label\">End characters</td><td><input type=text id=end-char-1 name=end-char-1 size=3 maxlength=2" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "basic-framer", "match-char", "0") + "\"> <input type=text id=end-char-2 name=end-char-2 size=3 maxlength=2" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "basic-framer", "match-char", "1") + "\"> (hexadecimal, empty: none)</td></tr>");
            write("<tr><td class=\"label\">Bytes after the end</td><td><input type=text id=match-wait name=match-wait size=4 maxlength=3" + dis + " value=\"" + serCtlGet("chan", chan, "filter", "basic-framer", "match-wait") + "\"></td></tr>");
        }
        write("</table>");
        if (writable == "1") {
            write("<input type=submit id=save-settings value=\"Save\"> (the port's function restarts with them: a connection ends)");
        }
        write("</form>");
    }

    // ---- the modem emulator's phone book (all ports share it)
    if (fam == "modem") {
        var size = serCtlGet("chan", chan, "net", "modem", "pb", "count");
        if (size != "-5") {
            write("<h2>Phone book</h2><div id=\"phone-book\">");
            for (i = 0; i < size; i = i + 1) {
                if (serCtlGet("chan", chan, "net", "modem", "pb", "valid", i) == "1") {
                    write("<form class=\"pb-entry\" id=\"pb" + i + "\" method=\"post\" action=\"/config/serial.asp?port=" + chan + "\">" + formhead + "<input type=\"hidden\" name=\"entry\" value=\"" + i + "\">");
                    write("Number <input type=text name=pb-number size=12 maxlength=32" + dis + " value=\"" + serCtlGet("chan", chan, "net", "modem", "pb", "str", i) + "\"> ");
                    write("Host <input type=text name=pb-host size=24 maxlength=64" + dis + " value=\"" + serCtlGet("chan", chan, "net", "modem", "pb", "connect-addr", i) + "\"> ");
                    write("Port <input type=text name=pb-port size=6 maxlength=5" + dis + " value=\"" + serCtlGet("chan", chan, "net", "modem", "pb", "connect-port", i) + "\"> ");
                    if (writable == "1") {
                        write("<button type=submit name=action value=pb-edit>Save</button> <button type=submit name=action value=pb-delete>Delete</button>");
                    }
                    write("</form>");
                }
            }
            write("</div>");
            if (writable == "1") {
                write(formopen + "<input type=\"hidden\" name=\"action\" value=\"pb-add\">");
                write("Number <input type=text id=pb-new-number name=pb-number size=12 maxlength=32 value=\"\"> ");
                write("Host <input type=text id=pb-new-host name=pb-host size=24 maxlength=64 value=\"\"> ");
                write("Port <input type=text id=pb-new-port name=pb-port size=6 maxlength=5 value=\"\"> ");
                write("<input type=submit id=pb-add value=\"Add\"></form>");
            }
        }
    }

    // ---- PPP: the PPP functions, and the modem emulator's "*99#"
    if (hasppp == "1" && (func == "2" || func == "102" || func == "103")) {
        write("<h2>PPP</h2>" + formopen + "<input type=\"hidden\" name=\"action\" value=\"ppp\"><table class=\"values\" id=\"ppp\">");
        write("<tr><td class=\"label\">Now</td><td id=\"ppp-summary\">" + zelGet("serial", "ppp", chan, "summary") + "</td></tr>");
        write("<tr><td class=\"label\">Local address</td><td><input type=text id=local-addr name=local-addr size=16 maxlength=15" + dis + " value=\"" + zelGet("serial", "ppp", chan, "local-addr") + "\">");
        check = "";
        if (zelGet("serial", "ppp", chan, "specify-local-addr") == "1") { check = " checked"; }
        write(" <input type=checkbox id=specify-local name=specify-local value=1" + check + dis + "> insist on it</td></tr>");
        write("<tr><td class=\"label\">Remote address</td><td><input type=text id=remote-addr name=remote-addr size=16 maxlength=15" + dis + " value=\"" + zelGet("serial", "ppp", chan, "remote-addr") + "\">");
        check = "";
        if (zelGet("serial", "ppp", chan, "specify-remote-addr") == "1") { check = " checked"; }
        write(" <input type=checkbox id=specify-remote name=specify-remote value=1" + check + dis + "> insist on it</td></tr>");
        check = "";
        if (zelGet("serial", "ppp", chan, "proxyarp") == "1") { check = " checked"; }
        write("<tr><td class=\"label\">Proxy ARP</td><td><input type=checkbox id=proxy-arp name=proxy-arp value=1" + check + dis + "></td></tr>");
        write("<tr><td class=\"label\">Authentication</td><td>" + varSelector("auth-mode", writable, zelGet("serial", "ppp", chan, "auth-mode"), "0:None,1:PAP,2:CHAP", "id=auth-mode") + "</td></tr>");
        check = "";
        if (zelGet("serial", "ppp", chan, "auth-client") == "1") { check = " checked"; }
        write("<tr><td class=\"label\">This end logs in</td><td><input type=checkbox id=auth-client name=auth-client value=1" + check + dis + "> (else it asks the peer to)</td></tr>");
        write("<tr><td class=\"label\">User name</td><td><input type=text id=ppp-user name=ppp-user size=24 maxlength=64" + dis + " value=\"" + zelGet("serial", "ppp", chan, "username") + "\"> (no blanks, quotes, '#', '\\' or ';')</td></tr>");
        write("<tr><td class=\"label\">Password</td><td><input type=password id=ppp-password name=ppp-password size=24 maxlength=64" + dis + " value=\"\"> (empty: unchanged; no double quote)</td></tr>");
        write("<tr><td class=\"label\">Line</td><td>" + varSelector("ppp-mode", writable, zelGet("serial", "ppp", chan, "ppp-mode"), "0:Local (a cable),1:A modem that rings", "id=ppp-mode") + "</td></tr>");
        write("<tr><td class=\"label\">Direct cable</td><td>" + varSelector("dcc-mode", writable, zelGet("serial", "ppp", chan, "dcc-mode"), "0:Off,1:Answer,2:Call", "id=dcc-mode") + "</td></tr>");
        check = "";
        if (zelGet("serial", "ppp", chan, "debug") == "1") { check = " checked"; }
        write("<tr><td class=\"label\">Debug log</td><td><input type=checkbox id=ppp-debug name=ppp-debug value=1" + check + dis + "></td></tr></table>");
        if (writable == "1") {
            write("<input type=submit id=save-ppp value=\"Save\"> (pppd starts again with them)");
        }
        write("</form>");
    }

    // ---- dial-on-demand of the dial-out link
    if (hasppp == "1" && func == "103") {
        write("<h2>Dial-out</h2><table class=\"values\" id=\"dial-status\">");
        write("<tr><td class=\"label\">State</td><td id=\"dial-state\">" + zelGet("serial", "ppp", chan, "diald", "state-desc") + "</td></tr>");
        write("<tr><td class=\"label\">Last result</td><td id=\"dial-result\">" + zelGet("serial", "ppp", chan, "diald", "last-result") + "</td></tr></table>");
        if (writable == "1") {
            write(formopen);
            if (zelGet("serial", "ppp", chan, "diald", "can-start") == "1") {
                write("<button type=submit id=dial-start name=action value=dial-start>Start</button> ");
            }
            if (zelGet("serial", "ppp", chan, "diald", "can-stop") == "1") {
                write("<button type=submit id=dial-stop name=action value=dial-stop>Stop</button>");
            }
            write("</form>");
        }
        write(formopen + "<input type=\"hidden\" name=\"action\" value=\"dial\"><table class=\"values\" id=\"dial\">");
        write("<tr><td class=\"label\">Mode</td><td>" + varSelector("link-mode", writable, zelGet("serial", "ppp", chan, "diald", "mode"), "0:Disabled,1:Manual,2:Dial on Demand,3:Always Connected", "id=link-mode") + "</td></tr>");
        write("<tr><td class=\"label\">Numbers to dial</td><td><input type=text id=dial-numbers name=dial-numbers size=40 maxlength=196" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "nums") + "\"> (at most 196 characters)</td></tr>");
        write("<tr><td class=\"label\">Dialling time-out</td><td><input type=text id=dial-timeout name=dial-timeout size=6 maxlength=5" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "dialing-timeout-second") + "\"> seconds</td></tr>");
        write("<tr><td class=\"label\">Idle time</td><td><input type=text id=idle-minutes name=idle-minutes size=6 maxlength=5" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "idle-minute") + "\"> minutes (Dial on Demand)</td></tr>");
        write("<tr><td class=\"label\">Attempts</td><td><input type=text id=max-attempts name=max-attempts size=6 maxlength=5" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "max-attempts") + "\"></td></tr>");
        write("<tr><td class=\"label\">Shortest good connection</td><td><input type=text id=good-minutes name=good-minutes size=6 maxlength=5" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "min-good-connect-time-minute") + "\"> minutes</td></tr>");
        write("<tr><td class=\"label\">Redial after</td><td><input type=text id=redial-minutes name=redial-minutes size=6 maxlength=5" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "time-redials-minute") + "\"> minutes</td></tr>");
        write("<tr><td class=\"label\">Redial after short connections</td><td><input type=text id=backoff-minutes name=backoff-minutes size=6 maxlength=5" + dis + " value=\"" + zelGet("serial", "ppp", chan, "diald", "backoff-time-redials-minute") + "\"> minutes</td></tr>");
        check = "";
        if (zelGet("serial", "ppp", chan, "diald", "debug") == "1") { check = " checked"; }
        write("<tr><td class=\"label\">Debug log</td><td><input type=checkbox id=dial-debug name=dial-debug value=1" + check + dis + "></td></tr></table>");
        if (writable == "1") {
            write("<input type=submit id=save-dial value=\"Save\"> (the link follows the mode at once)");
        }
        write("</form>");
    }
}
%>
<% varInclude("/footer.asp"); %>
