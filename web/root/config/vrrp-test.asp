<% var status = zelGet("services", "vrrpd", "poll-test", varGet("test"), "status"); write(status); write("\n"); write(zelGet("services", "vrrpd", "poll-test", "status-enum-str", status)); %>
