<% varInclude("/header.asp"); %>
<h1>Non-volatile log</h1>
<%
var writable = authGet("access", "w");
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (todo == "delete" && writable == "1") {
    if (zelSet("internal", "nv", "delete") == "0") {
        write("<p id=\"outcome\" class=\"ok\">The selected files were deleted.</p>");
    } else {
        write("<p id=\"outcome\" class=\"fail\">The log folder cannot be read.</p>");
    }
}
if (todo == "rotate" && writable == "1") {
    if (zelSet("internal", "nv", "rotate-now") == "0") {
        write("<p id=\"outcome\" class=\"ok\">A new log file was started.</p>");
    }
}
%>
<p>Free space: <span id="free-space"><% write(zelGet("internal", "nv", "free-space")); %></span></p>
<form method="post" action="/config/nvlog.asp" id="nvlog-form">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<table class="values" id="nvlog-table">
<tr><th>File</th><th>Size</th><th>Changed</th><th></th></tr>
<% write(zelGet("internal", "nv", "table", writable)); %>
</table>
<% if (writable == "1") { write("<button type=\"submit\" name=\"action\" value=\"delete\" id=\"delete\">Delete the selected files</button> <button type=\"submit\" name=\"action\" value=\"rotate\" id=\"rotate\">Start a new file</button>"); } %>
</form>
<% varInclude("/footer.asp"); %>
