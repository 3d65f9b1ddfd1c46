<% varInclude("/header.asp"); %>
<h1>DSL module firmware</h1>
<%
var writable = authGet("access", "w");
// the upload's outcome; an empty text would compare equal to "0"
if (varCheck("ret") == "1") {
    if (varGet("ret") == "1") {
        write("<p id=\"outcome\" class=\"ok\">The image was checked: the DSL module fetches and installs it now, then restarts.</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">Not installed (image: refused, see the system log).</p>");
    }
}
var module = zelGet("dsl", "module-state");
var module_text = "not answering";
if (module == "1") { module_text = "upgrading its firmware"; }
if (module == "2") { module_text = "applying its configuration"; }
if (module == "3") { module_text = "running"; }
%>
<table class="values">
<tr><td class="label">Module firmware</td><td id="fw-ver"><% write(zelGet("dsl", "fw-ver")); %></td></tr>
<tr><td class="label">Module</td><td id="module-state"><% write(module_text); %></td></tr>
</table>
<%
if (writable != "1") {
    write("<p>Only an administrator can upgrade the DSL module.</p>");
} else {
    write("<form method=\"post\" action=\"/cgi/dslupload\" enctype=\"multipart/form-data\" id=\"upload-form\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"file\" name=\"image\" id=\"image-file\"> ");
    write("<input type=\"submit\" value=\"Upload and install\" id=\"upload\">");
    write("</form>");
    write("<p>The image is checked against its signature and digest, which do not prove where it came from: install only images from a source you trust. The line drops while the module installs it.</p>");
}
%>
<% varInclude("/footer.asp"); %>
