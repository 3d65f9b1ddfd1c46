<% varInclude("/header.asp"); %>
<h1>Diagnostics</h1>
<%
var writable = authGet("access", "w");
var todo = "";
if (varCheck("action") == "1") {
    todo = varGet("action");
}
if (todo == "start" && writable == "1") {
    var answer = zelSet("internal", "ping", "start", varGet("kind"), varGet("target"));
}
if (todo == "cancel" && writable == "1") {
    var answer = zelSet("internal", "ping", "cancel");
}
%>
<form method="post" action="/config/diagnostics.asp" id="ping-form">
<input type="hidden" name="csrf" value="<% write(zelGet("csrf-token")); %>">
<fieldset class="fields"<% if (writable != "1") { write(" disabled"); } %>>
<table class="values">
<tr><td class="label">Tool</td><td><% write(txtSelector("kind", writable, "ping", "ping:Ping,traceroute:Traceroute")); %></td></tr>
<tr><td class="label">Host name or address</td><td><input type=text id=target name=target size=40 maxlength=80> <span class="hint">up to 80 characters</span></td></tr>
</table>
</fieldset>
<% if (writable == "1") { write("<button type=\"submit\" name=\"action\" value=\"start\" id=\"start\">Start</button> <button type=\"submit\" name=\"action\" value=\"cancel\" id=\"cancel\">Stop and clear</button>"); } %>
</form>
<p>Running: <span id="inprog"><% write(zelGet("internal", "ping", "inprog")); %></span></p>
<pre id="result" class="log"><% write(zelGet("internal", "ping", "result")); %></pre>
<script>
// Follows the run: the output so far, until the tool has finished.
(function () {
    function poll() {
        fetch("/config/ping-result.asp", {credentials: "same-origin"})
            .then(function (answer) { return answer.text(); })
            .then(function (text) {
                var at = text.indexOf("\n");
                document.getElementById("inprog").textContent = text.substring(0, at);
                // the output comes escaped
                document.getElementById("result").innerHTML = text.substring(at + 1);
                if (text.substring(0, at) == "1") {
                    setTimeout(poll, 1000);
                }
            });
    }
    if (document.getElementById("inprog").textContent == "1") {
        setTimeout(poll, 1000);
    }
})();
</script>
<% varInclude("/footer.asp"); %>
