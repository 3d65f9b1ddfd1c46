<%
// A writer's buttons of row i of a list page (list-actions.asp handles
// them): edit, enable or disable, up, down, delete.  list_page is the
// page's own path, last the index of the last row.
if (writable == "1") {
    var flip = "enable";
    if (zelGet(list_group, list_name, "enabled", i) == "1") {
        flip = "disable";
    }
    write("<a href=\"" + list_page + "?edit=" + i + "\" class=\"edit\">edit</a> ");
    write("<form method=\"post\" action=\"" + list_page + "\" class=\"inline\">");
    write("<input type=\"hidden\" name=\"csrf\" value=\"" + zelGet("csrf-token") + "\">");
    write("<input type=\"hidden\" name=\"index\" value=\"" + i + "\">");
    write("<button type=submit name=action value=" + flip + " class=" + flip + ">" + flip + "</button>");
    if (i > 0) {
        write(" <button type=submit name=action value=up class=up>up</button>");
    }
    if (i < last) {
        write(" <button type=submit name=action value=down class=down>down</button>");
    }
    write(" <button type=submit name=action value=delete class=delete>delete</button></form>");
}
%>
