<% write(zelGet("internal", "ping", "inprog")); %>
<% write(zelGet("internal", "ping", "result")); %>