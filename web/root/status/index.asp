<% varInclude("/header.asp"); %>
<h1>Status</h1>
<table class="values" id="product">
<tr><td class="label">Brand</td><td id="brand"><% write(zelGet("brand")); %></td></tr>
<tr><td class="label">Product</td><td id="product-name"><% write(zelGet("product-name")); %></td></tr>
<tr><td class="label">Full name</td><td id="product-fullname"><% write(zelGet("product-fullname")); %></td></tr>
<tr><td class="label">Model</td><td id="model"><% write(zelGet("internal", "model")); %></td></tr>
<tr><td class="label">Serial number</td><td id="serial-num"><% write(zelGet("internal", "serial-num")); %></td></tr>
<tr><td class="label">Firmware</td><td id="build-app"><% write(zelGet("internal", "build", "app")); %></td></tr>
<tr><td class="label">Boot loader</td><td id="build-boot"><% write(zelGet("internal", "build", "boot")); %></td></tr>
<tr><td class="label">Host name</td><td id="hostname"><% write(zelGet("internal", "hostname")); %></td></tr>
<tr><td class="label">Uptime</td><td id="uptime"><% write(zelGet("internal", "uptime")); %></td></tr>
<tr><td class="label">Clock</td><td id="sys-time"><% write(zelGet("internal", "sys-time")); %></td></tr>
<tr><td class="label">Self test</td><td id="post"><%
if (zelGet("alarms", "post") == "1") {
    write("Failed");
} else {
    write("Passed");
}
%></td></tr>
<%
if (zelGet("internal", "temp", "can") == "1") {
    var reading = "not read yet";
    if (zelGet("internal", "temp", "valid") == "1") {
        reading = zelGet("internal", "temp", "current") + " &deg;C (lowest " + zelGet("internal", "temp", "min");
        reading = reading + ", highest " + zelGet("internal", "temp", "max") + ")";
    }
    write("<tr><td class=\"label\">Temperature</td><td id=\"temperature\">" + reading + "</td></tr>");
}
if (zelGet("internal", "reboot-req") == "1") {
    write("<tr><td class=\"label\">Restart</td><td id=\"reboot-req\" class=\"fail\">The unit must restart for the new configuration to take effect.</td></tr>");
}
%>
<tr><td class="label">Connection</td><td id="secure"><%
var secure = zelGet("is-secure");
if (secure == "1") {
    write("HTTPS");
} else {
    write("HTTP (use HTTPS to keep the password private)");
}
%></td></tr>
</table>
<h2>System log</h2>
<pre id="sys-log" class="log"><% write(zelGet("internal", "sys-log")); %></pre>
<% varInclude("/footer.asp"); %>
