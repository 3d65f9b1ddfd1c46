<% varInclude("/header.asp"); %>
<h1>Backup and upgrade</h1>
<%
var writable = authGet("access", "w");
// the restore's outcome; an empty text would compare equal to "0"
if (varCheck("ret") == "1") {
    if (varGet("ret") == "1") {
        write("<p id=\"restore-result\" class=\"ok\">The configuration was restored. It takes effect after a restart.</p>");
    } else {
        write("<p id=\"restore-result\" class=\"fail\">The configuration could not be restored.</p>");
    }
}
// a page variable named as a form field would replace the field
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
var answer = "";
if (todo == "set") {
    answer = upgrade("set");
    if (answer != "1") {
        write("<p id=\"upgrade-result\" class=\"fail\">The upgrade could not be started.</p>");
    }
}
if (todo == "cancel") {
    answer = upgrade("cancel");
}
%>
<h2>Firmware upgrade</h2>
<%
if (writable != "1") {
    write("<p>Only an administrator can upgrade the firmware.</p>");
} else {
    var state = upgrade("upgrade-state");
    write("<p>Image: <span id=\"upgrade-state\">" + state + "</span></p>");
    if (state == "InvalidFile") {
        write("<p id=\"fail-reason\" class=\"fail\">" + upgrade("fail-reason") + "</p>");
    }
    if (state == "ValidFile") {
        write("<table class=\"values\" id=\"image\">");
        write("<tr><td class=\"label\">Name</td><td id=\"image-name\">" + upgrade("name") + "</td></tr>");
        write("<tr><td class=\"label\">Release</td><td id=\"image-release\">" + upgrade("release") + "</td></tr>");
        write("<tr><td class=\"label\">Date</td><td id=\"image-date\">" + upgrade("date") + "</td></tr>");
        write("</table>");
        write("<form method=\"post\" action=\"/config/backup.asp\">");
        write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
        write("<button type=\"submit\" name=\"action\" value=\"set\" id=\"confirm\">Install this image</button> ");
        write("<button type=\"submit\" name=\"action\" value=\"cancel\" id=\"cancel\">Discard it</button>");
        write("</form>");
    }
    if (state == "Upgrading") {
        write("<p id=\"upgrading\">The upgrade has started. The unit restarts when it is done.</p>");
    }
    if (state != "ValidFile") {
        if (state != "Upgrading") {
            write("<form method=\"post\" action=\"/cgi/upload\" enctype=\"multipart/form-data\" id=\"upload-form\">");
            write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
            write("<input type=\"file\" name=\"image\" id=\"image-file\"> ");
            write("<input type=\"submit\" value=\"Upload and check\" id=\"upload\">");
            write("</form>");
            write("<p>The image is checked against this unit and its digest, which does not prove where it came from: install only images from a source you trust.</p>");
        }
    }
}
%>
<h2>Configuration backup</h2>
<%
if (writable != "1") {
    write("<p>Only an administrator can download the configuration.</p>");
} else {
    if (todo == "backup") {
        var file = zelGet("backup");
        write("<p>The configuration was saved as <a id=\"backup-file\" href=\"/" + file + "\" download>" + file + "</a>. It holds every stored password and secret: keep it safe.</p>");
    }
    write("<form method=\"post\" action=\"/config/backup.asp\" id=\"backup-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<button type=\"submit\" name=\"action\" value=\"backup\" id=\"backup\">Save the configuration</button>");
    write("</form>");
}
%>
<h2>Restore a configuration</h2>
<%
if (authGet("access", "x") != "1") {
    write("<p>Only an administrator can restore a configuration.</p>");
} else {
    write("<form method=\"post\" action=\"/cgi/restore\" enctype=\"multipart/form-data\" id=\"restore-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"file\" name=\"config\" id=\"config-file\"> ");
    write("<input type=\"submit\" value=\"Restore\" id=\"restore\">");
    write("</form>");
}
%>
<h2>System log</h2>
<p><a href="/cgi/syslog.txt" id="syslog">Download the system log</a></p>
<% varInclude("/footer.asp"); %>
