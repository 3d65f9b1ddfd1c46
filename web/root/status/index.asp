<% varInclude("/header.asp"); %>
<h1>Status</h1>
<table class="values" id="product">
<tr><td class="label">Brand</td><td id="brand"><% write(zelGet("brand")); %></td></tr>
<tr><td class="label">Product</td><td id="product-name"><% write(zelGet("product-name")); %></td></tr>
<tr><td class="label">Full name</td><td id="product-fullname"><% write(zelGet("product-fullname")); %></td></tr>
<tr><td class="label">Connection</td><td id="secure"><%
var secure = zelGet("is-secure");
if (secure == "1") {
    write("HTTPS");
} else {
    write("HTTP (use HTTPS to keep the password private)");
}
%></td></tr>
</table>
<% varInclude("/footer.asp"); %>
