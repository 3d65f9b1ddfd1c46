<%
// The packet match of entry "entry" of list_group/list_name (firewall
// lists, policy and QoS routes) from the posted fields there are:
//   m-in, m-out      an interface's number; 50: any
//   m-proto          an IP protocol number
//   m-src, m-dst     an address, or a.b.c.d/bits
//   m-sport, m-dport a port, or first-last
//   m-mac            a MAC address
// An empty field (or 0) turns its criterion off; its value is kept.
// (the names are written out: varEnum answers its texts HTML-encoded)
var m_field = "";
var m_value = "";
var m_on = "";
for (m = 0; m < 8; m = m + 1) {
    if (m == 0) { m_field = "m-in"; }
    if (m == 1) { m_field = "m-out"; }
    if (m == 2) { m_field = "m-proto"; }
    if (m == 3) { m_field = "m-src"; }
    if (m == 4) { m_field = "m-sport"; }
    if (m == 5) { m_field = "m-dst"; }
    if (m == 6) { m_field = "m-dport"; }
    if (m == 7) { m_field = "m-mac"; }
    if (failed == "" && varCheck(m_field) == "1") {
        m_value = varGet(m_field);
        m_on = "1";
        if (m_value == "") {
            m_on = "0";
        }
        if (m < 2) {
            if (m_value == "50") {
                m_on = "0";
            }
        }
        if (m == 0) { answer = zelSet(list_group, list_name, "match", entry, "inc-iface", m_value, m_on); }
        if (m == 1) { answer = zelSet(list_group, list_name, "match", entry, "out-iface", m_value, m_on); }
        if (m == 2) { answer = zelSet(list_group, list_name, "match", entry, "proto", m_value, m_on); }
        if (m == 3) { answer = zelSet(list_group, list_name, "match", entry, "src-addr", m_value, m_on); }
        if (m == 4) { answer = zelSet(list_group, list_name, "match", entry, "src-port", m_value, m_on); }
        if (m == 5) { answer = zelSet(list_group, list_name, "match", entry, "dest-addr", m_value, m_on); }
        if (m == 6) { answer = zelSet(list_group, list_name, "match", entry, "dest-port", m_value, m_on); }
        if (m == 7) { answer = zelSet(list_group, list_name, "match", entry, "src-mac", m_value, m_on); }
        if (answer != "0") {
            failed = varEnum(m, "0:In,1:Out,2:Protocol,3:From,4:From port,5:To,6:To port,7:MAC address") + ": no ';' or line break";
        }
    }
}
%>
