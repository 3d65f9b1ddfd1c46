<% varInclude("/header.asp"); %>
<h1>Password</h1>
<%
var message = "";
var outcome = "";
if (varCheck("user", "old", "new1", "new2") == "1") {
    message = authSet("passwd", varGet("user"), varGet("old"), 1, varGet("new1"), varGet("new2"));
    if (message == "Password changed") {
        outcome = "ok";
    } else {
        outcome = "fail";
    }
}
if (message != "") {
    write("<p id=\"outcome\" class=\"" + outcome + "\">" + message + "</p>");
}
var writable = authGet("access", "w");
%>
<form method="post" action="/config/password.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<table class="values">
<tr><td class="label">User</td><td><% write(txtSelector("user", writable, "guest", "admin:admin,guest:guest")); %></td></tr>
<tr><td class="label">Your password</td><td><% if (writable == "1") { write("<input type=password name=old size=20 maxlength=64>"); } %></td></tr>
<tr><td class="label">New password</td><td><% if (writable == "1") { write("<input type=password name=new1 size=20 maxlength=64>"); } %></td></tr>
<tr><td class="label">New password again</td><td><% if (writable == "1") { write("<input type=password name=new2 size=20 maxlength=64>"); } %></td></tr>
</table>
<%
if (writable == "1") {
    write("<input type=submit id=change value=\"Change password\">");
} else {
    write("<p>Only an administrator can change passwords.</p>");
}
%>
</form>
<% varInclude("/footer.asp"); %>
