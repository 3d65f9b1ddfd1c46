<% varInclude("/header.asp"); %>
<h1>Password</h1>
<% varInclude("/save-checks.asp"); %>
<%
// authSet changes the password in memory; the save stores it.
if (todo == "change") {
    var message = authSet("passwd", varGet("user"), varGet("old"), 1, varGet("new1"), varGet("new2"));
    if (message != "Password changed") {
        failed = "Password: " + message;
    }
    done = "Password changed and saved.";
}
%>
<% varInclude("/save-outcome.asp"); %>
<form method="post" action="/config/password.asp">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<input type="hidden" name="action" value="change">
<table class="values">
<tr><td class="label">User</td><td><% write(txtSelector("user", writable, "guest", "admin:admin,guest:guest")); %></td></tr>
<tr><td class="label">Your password</td><td><% if (writable == "1") { write("<input type=password name=old size=20 maxlength=64>"); } %></td></tr>
<tr><td class="label">New password</td><td><% if (writable == "1") { write("<input type=password name=new1 size=20 maxlength=64> <span class=\"hint\">4 to 64 characters</span>"); } %></td></tr>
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
