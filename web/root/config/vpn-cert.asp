<% varInclude("/header.asp"); %>
<h1>Certificates</h1>
<%
var writable = authGet("access", "w");
var dis = "";
if (writable != "1") {
    dis = " disabled";
}
// the upload's outcome; an empty text would compare equal to "0"
if (varCheck("ret") == "1") {
    if (varGet("ret") == "1") {
        write("<p id=\"outcome\" class=\"ok\">The certificate was taken in.</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not taken in (certificate: refused; a wrong password, a file that is not PKCS#12, over 20480 bytes, or no free place; see the system log).</p>");
    }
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
        if (todo == "edit") {
            var debug_on = "0";
            if (varCheck("debug") == "1") { debug_on = "1"; }
            var days = varGet("renew-days");
            if ("x" + days == "x") { days = "0"; }
            if (zelSet("cert", "edit", varGet("index"), days, debug_on) != "0") {
                failed = "certificate: there is no such certificate";
            }
            done = "The certificate's settings were saved.";
        }
        if (todo == "delete") {
            zelSet("cert", "delete", varGet("index"));
            if (zelSet("commit") != "0") { failed = "the configuration could not be saved"; }
            done = "The certificate was deleted.";
        }
        if (todo == "enrol") {
            var ra_on = "0";
            if (varCheck("ra") == "1") { ra_on = "1"; }
            var scep_debug = "0";
            if (varCheck("scep-debug") == "1") { scep_debug = "1"; }
            var answer = zelSet("cert", "scep", "start", varGet("url"), varGet("fp-type"), varGet("fp"), varGet("challenge"), varGet("retry"), varGet("c"), varGet("st"), varGet("l"), varGet("o"), varGet("ou"), varGet("cn"), varGet("alt-type"), varGet("alt"), ra_on, varGet("scep-days"), scep_debug);
            if ("x" + answer != "x") {
                failed = "enrolment: " + answer;
            }
            done = "The enrolment has started.";
        }
        if (todo == "cancel") {
            zelSet("cert", "scep", "cancel");
            done = "The enrolment was cancelled.";
        }
        if (done != "") {
            if (failed == "") {
                write("<p id=\"outcome\" class=\"ok\">" + done + "</p>");
            } else {
                write("<p id=\"outcome\" class=\"fail\">Not saved (" + failed + ").</p>");
            }
        }
    }
}
%>
<p>The certificates in use by the SSL VPN client and the IPsec tunnels: <span id="count"><% write(zelGet("cert", "valid-count")); %></span> of <% write(zelGet("cert", "MaxCerts")); %>.</p>
<%
for (i = 0; i < 4; i = i + 1) {
    if (zelGet("cert", "valid", i) == "1") {
        var c_debug = "";
        if (zelGet("cert", "debug", i) == "1") { c_debug = " checked"; }
        write("<form class=\"certificate\" id=\"cert" + i + "\" method=\"post\" action=\"/config/vpn-cert.asp\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<input type=\"hidden\" name=\"index\" value=\"" + i + "\">");
        write("<h2 class=\"common\">" + zelGet("cert", "common", i) + "</h2>");
        write("<table class=\"values\">");
        write("<tr><td class=\"label\">Subject</td><td class=\"subject\">" + zelGet("cert", "subject", i) + "</td></tr>");
        write("<tr><td class=\"label\">Issuer</td><td class=\"issuer\">" + zelGet("cert", "issuer", i) + "</td></tr>");
        write("<tr><td class=\"label\">Valid from</td><td class=\"start\">" + zelGet("cert", "start", i) + "</td></tr>");
        write("<tr><td class=\"label\">Valid until</td><td class=\"end\">" + zelGet("cert", "end", i) + "</td></tr>");
        var uri = zelGet("cert", "scep-uri", i);
        if ("x" + uri != "x") {
            write("<tr><td class=\"label\">Enrolled at</td><td class=\"scep-uri\">" + uri + "</td></tr>");
        }
        write("<tr><td class=\"label\">Renew before it ends</td><td><input type=text name=renew-days size=4 maxlength=4 value=\"" + zelGet("cert", "renew-days", i) + "\"" + dis + "> days (0: never; renewal needs a SCEP server)</td></tr>");
        write("<tr><td class=\"label\">Renewal debug lines</td><td><input type=checkbox name=debug value=1" + c_debug + dis + "></td></tr>");
        write("</table>");
        if (writable == "1") {
            write("<button type=submit name=action value=edit>Save</button> <button type=submit name=action value=delete>Delete</button>");
        }
        write("</form>");
    }
}
if (zelGet("cert", "valid-count") == "0") {
    write("<p id=\"none\">No certificates yet.</p>");
}
if (writable == "1") {
    write("<h2>Upload a certificate</h2>");
    if (zelGet("cert", "free") == "0") {
        write("<p id=\"full\">All four places are in use: delete a certificate first.</p>");
    } else {
        write("<form method=\"post\" action=\"/cgi/certs\" enctype=\"multipart/form-data\" id=\"upload-form\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<table class=\"values\">");
        write("<tr><td class=\"label\">PKCS#12 file</td><td><input type=\"file\" name=\"certificate\" id=\"cert-file\"> (at most 20480 bytes)</td></tr>");
        write("<tr><td class=\"label\">Its password</td><td><input type=\"password\" name=\"certpass\" id=\"certpass\" size=30 value=\"\"></td></tr>");
        write("</table>");
        write("<input type=\"submit\" value=\"Upload\" id=\"upload\">");
        write("</form>");
    }

    write("<h2>Enrol by SCEP</h2>");
    var scep_state = zelGet("cert", "scep", "last-request-status");
    var scep_text = "none yet";
    if (scep_state == "1") { scep_text = "in progress"; }
    if (scep_state == "2") { scep_text = "succeeded"; }
    if (scep_state == "3") { scep_text = "failed or cancelled"; }
    write("<p>Last enrolment: <span id=\"scep-status\">" + scep_text + "</span>. <span id=\"scep-message\">" + zelGet("cert", "scep", "last-request-message") + "</span></p>");
    if (scep_state == "1") {
        write("<form method=\"post\" action=\"/config/vpn-cert.asp\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<button type=submit name=action value=cancel id=cancel>Cancel the enrolment</button>");
        write("</form>");
    }
    write("<form method=\"post\" action=\"/config/vpn-cert.asp\" id=\"enrol-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"action\" value=\"enrol\">");
    write("<table class=\"values\">");
    write("<tr><td class=\"label\">SCEP server</td><td><input type=text id=url name=url size=40 value=\"\"> (its URL, http://host/path)</td></tr>");
    write("<tr><td class=\"label\">CA fingerprint</td><td><select id=fp-type name=fp-type><option value=0>do not check</option><option value=1 selected>SHA-1</option><option value=2>MD5</option></select> <input type=text id=fp name=fp size=40 value=\"\"> (hex digits, with or without ':')</td></tr>");
    write("<tr><td class=\"label\">Challenge password</td><td><input type=password id=challenge name=challenge size=20 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Poll every</td><td><input type=text id=retry name=retry size=5 maxlength=5 value=\"60\"> s</td></tr>");
    write("<tr><td class=\"label\">Country / state / locality</td><td><input type=text id=c name=c size=3 maxlength=2 value=\"\"> <input type=text id=st name=st size=12 value=\"\"> <input type=text id=l name=l size=12 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Organisation / unit</td><td><input type=text id=o name=o size=20 value=\"\"> <input type=text id=ou name=ou size=20 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Common name</td><td><input type=text id=cn name=cn size=30 value=\"\"> (the certificate's name for the VPNs)</td></tr>");
    write("<tr><td class=\"label\">Alternative name</td><td><select id=alt-type name=alt-type><option value=0>none</option><option value=1>IP address</option><option value=2>DNS name</option></select> <input type=text id=alt name=alt size=24 value=\"\"></td></tr>");
    write("<tr><td class=\"label\">Verify the RA certificate</td><td><input type=checkbox id=ra name=ra value=1></td></tr>");
    write("<tr><td class=\"label\">Renew before it ends</td><td><input type=text id=scep-days name=scep-days size=4 maxlength=4 value=\"30\"> days (0: never)</td></tr>");
    write("<tr><td class=\"label\">Enrolment debug lines</td><td><input type=checkbox id=scep-debug name=scep-debug value=1></td></tr>");
    write("</table>");
    write("<input type=submit id=enrol value=\"Enrol\"> No value may hold a line break. The new certificate takes the first free place.");
    write("</form>");
}
%>
<% varInclude("/footer.asp"); %>
