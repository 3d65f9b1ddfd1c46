<%
// The row buttons of a list page (after save-checks.asp): "delete",
// "enable", "disable", "up" and "down" on the entry the form's "index"
// names, in the list list_name of the group list_group ("firewall" lists,
// "route" lists: zelSet(group, list, item, index [, value])).  Also the
// entry a link's "edit" names for the page's form: "editing", "new" for
// none.  A new entry's form posts the index "new".
// "row" is the index as a number of the list, or "none" ("" would equal 0).
var row = "none";
if (varCheck("index") == "1") {
    var given = varGet("index");
    var rows = zelGet(list_group, list_name, "size");
    for (i = 0; i < rows; i = i + 1) {
        if (given == i) {
            row = i;
        }
    }
}
var editing = "new";
if (varCheck("edit") == "1") {
    var shown_rows = zelGet(list_group, list_name, "size");
    for (i = 0; i < shown_rows; i = i + 1) {
        if (varGet("edit") == i && zelGet(list_group, list_name, "valid", i) == "1") {
            editing = i;
        }
    }
}
if (row == "none" && todo != "save" && todo != "") {
    if (todo == "delete" || todo == "enable" || todo == "disable" || todo == "up" || todo == "down") {
        failed = "Entry: no such entry";
        done = "-";
        todo = "";
    }
}
if (todo == "delete") {
    answer = zelSet(list_group, list_name, "delete", row);
    if (answer != "0") { failed = "Entry: no such entry"; }
    done = "The entry was deleted.";
}
if (todo == "enable" || todo == "disable") {
    var wanted = "0";
    if (todo == "enable") {
        wanted = "1";
    }
    answer = zelSet(list_group, list_name, "enabled", row, wanted);
    if (answer != "0") { failed = "Entry: no such entry"; }
    done = "The entry was " + todo + "d.";
}
if (todo == "up" || todo == "down") {
    var to = row + 1;
    if (todo == "up") {
        to = row - 1;
    }
    // -1 would be the last place
    if (to < 0) {
        failed = "Entry: it is the first already";
    } else {
        zelSet(list_group, list_name, "move", row, to);
    }
    done = "The entry was moved.";
}
%>
