#!/usr/bin/python3
"""The web interface end to end: monitor booted on the simulated device,
its ports 80 and 443 forwarded to the host's loopback as the README's run
command does, and curl, openssl s_client, md5sum and raw python requests
as the peers.

  boot 1: the product queries over HTTP and HTTPS, the page groups'
          dispatch, rights and the anti-forgery check, guest's password
          changed on the password page and saved with "commit", the
          restore CGI, the firmware upload with its check table, cancel
          and confirm (the upgrader only recorded), the system log, the
          hidden pages, the known bug classes
  boot 2: the same flash: guest logs in with the new password; with
          "nvshow=1" in the boot environment the non-volatile log pages
          are served

usage: interface_test.py SOURCE_DIR BUILD_DIR
"""

import base64
import os
import re
import subprocess
import sys

SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from device import (ADMIN, PARTITION, PATIENCE_S, UNIT_CODE, Device, check, curl,  # noqa: E402
                    eventually, image, md5sum, raw, run_test, token)

# set on the password page with characters a page shows escaped: the login
# takes it as typed
GUEST_PASSWORD = 'gu"e<st1'
GUEST = ("guest", GUEST_PASSWORD)
# The page groups ("route" has its own checks); those in HANDLED_GROUPS
# have their handlers and refuse an unknown item, each with its group's
# code (get, set): "gre" takes the set's item for a tunnel's number.
GROUPS = ["sec", "iface", "dsl", "firewall", "gre", "services", "vpn", "pptp", "cert",
          "serial", "gpio", "dnp3"]
HANDLED_GROUPS = {"sec": ("-10", "-10"), "iface": ("-10", "-10"), "firewall": ("-11", "-11"),
                  "gre": ("-111", "-122"), "services": ("-10", "-10"),
                  # a port item without its port, port 1 of a one-port unit; no digital I/O
                  "serial": ("-10", "-100"), "gpio": ("0", "-10"), "dnp3": ("-15", "-20"),
                  # no DSL module; a PPTP/L2TP tunnel item without its tunnel, then
                  # tunnel 1's unknown item; a certificate item without its store
                  "dsl": ("-10", "-10"), "vpn": ("-10", "-10"), "pptp": ("-122", "-100"),
                  "cert": ("-10", "-100")}

TEST_PAGES = {
    "/t/get.asp": '<% write(zelGet(varGet("g"), "item")); %>',
    "/t/set.asp": '<% write(zelSet(varGet("g"), "item", "1")); %>',
    "/t/route-add.asp": '<% write(zelGet("route", "static", "add")); %>',
    "/t/passwd.asp": '<% write(authSet("passwd", "guest", varGet("old"), 1, varGet("new1"), '
                     'varGet("new2"))); %>',
    "/t/route-size.asp": '<% write(zelGet("route", "static", "size")); %>',
    "/t/route-set.asp": '<% write(zelSet("route", "static", "metric", "0", "7")); %>',
    "/t/route-metric.asp": '<% write(zelGet("route", "static", "metric", "0")); %>',
}


def origin(dev):
    return "http://127.0.0.1:%d" % dev.http


def zel_set(dev, group, user=ADMIN, tok=None, headers=None, method=None):
    fields = {"g": group}
    if tok is not None:
        fields["csrf"] = tok
    if headers is None:
        headers = ["Origin: " + origin(dev)]
    status, _, body = curl(dev, "/t/set.asp", user=user, data=fields, headers=headers,
                           method=method)
    check(status == 200, "zelSet page: %d" % status)
    return body


def zel_get(dev, group, user=ADMIN, secure=False):
    status, _, body = curl(dev, "/t/get.asp?g=" + group, user=user, secure=secure)
    check(status == 200, "zelGet page %s: %d" % (group, status))
    return body


def product_queries(dev):
    for secure in (False, True):
        rows = {"brand": "Quorvane", "product-name": "Lomar", "product-fullname": "Quorvane Lomar",
                "title-image": "/images/qv-lomar.gif", "is-kestra-family": "0",
                "is-brevo-family": "0", "copyright-year": "2014",
                "is-secure": "1" if secure else "0", "nv-log-shown": "0"}
        for item, want in rows.items():
            got = zel_get(dev, item, secure=secure)
            check(got == want, "zelGet %s over %s: %r" % (item, "HTTPS" if secure else "HTTP", got))


def dispatch_and_rights(dev):
    tok = token(dev)
    check(token(dev) == tok, "the token changed between two requests of one login")
    for group in GROUPS + ["no-such-group"]:
        # a group whose handlers are built refuses the unknown item instead
        get_answer, set_answer = HANDLED_GROUPS.get(group, ("-1", "-1"))
        check(zel_get(dev, group) == get_answer, "zelGet %s answers another result" % group)
        check(zel_set(dev, group, tok=tok) == set_answer, "zelSet %s answers another result" % group)
    # the password page: admin changes guest's password through authSet
    status, _, body = curl(dev, "/config/password.asp", user=ADMIN, headers=["Origin: " + origin(dev)],
                           data={"csrf": tok, "action": "change", "user": "guest",
                                 "old": ADMIN[1], "new1": GUEST_PASSWORD, "new2": GUEST_PASSWORD})
    check(status == 200 and 'id="outcome" class="ok">Password changed' in body,
          "guest's password was not changed: %r" % body[-600:])
    # the same change without the token is refused: by the page, and by
    # authSet itself
    status, _, body = curl(dev, "/config/password.asp", user=ADMIN,
                           data={"action": "change", "user": "guest", "old": ADMIN[1],
                                 "new1": "x" * 9, "new2": "x" * 9})
    check("Not saved (the form is not this login's" in body,
          "the page changed a password without the token: %r" % body[-600:])
    status, _, body = curl(dev, "/t/passwd.asp", user=ADMIN,
                           data={"old": ADMIN[1], "new1": "x" * 9, "new2": "x" * 9})
    check("Access denied" in body, "authSet without the token was not refused")

    guest_tok = token(dev, GUEST)
    check(guest_tok != tok, "guest and admin share a token")
    check(zel_get(dev, "brand", user=GUEST) == "Quorvane", "a guest cannot read")
    for group in GROUPS + ["no-such-group", "commit", "req-done-and-commit"]:
        check(zel_set(dev, group, user=GUEST, tok=guest_tok) == "Access denied",
              "a guest's zelSet %s was not refused" % group)
    # forgery: no token, another login's token, a GET, another origin or referer
    other = ["Origin: http://evil.example:%d" % dev.http]
    rows = [
        ("no token", dict(tok=None)),
        ("guest's token", dict(tok=guest_tok)),
        ("a GET", dict(tok=tok, method="GET")),
        ("another origin", dict(tok=tok, headers=other)),
        ("Origin null", dict(tok=tok, headers=["Origin: null"])),
        ("another referer", dict(tok=tok, headers=["Referer: http://evil.example/x"])),
        ("a referer with a user", dict(tok=tok, headers=[
            "Referer: http://127.0.0.1:%d@evil.example/" % dev.http])),
    ]
    for what, args in rows:
        check(zel_set(dev, "commit", **args) == "Access denied", "commit with %s acted" % what)
    check(zel_set(dev, "internal", tok=tok, headers=["Referer: %s/config/x.asp" % origin(dev)])
          == "-10", "a referer of the device itself was refused")
    check(zel_set(dev, "internal", tok=tok, headers=[]) == "-10",
          "a request without Origin and Referer was refused")


def routes(dev):
    def page(name, user=ADMIN, data=None):
        status, _, body = curl(dev, "/t/route-%s.asp" % name, user=user, data=data,
                               headers=["Origin: " + origin(dev)] if data else ())
        check(status == 200, "route page %s: %d" % (name, status))
        return body
    check(zel_get(dev, "route") == "-122", "zelGet route without its list answers another result")
    check(page("add", user=GUEST) == "Access denied", "a guest added a static route")
    check(page("size", user=GUEST) == "0", "a guest's add changed the list")
    check(page("add") == "0" and page("size") == "1", "the admin's add did not make a route")
    check(page("set", user=GUEST, data={"csrf": token(dev, GUEST)}) == "Access denied",
          "a guest changed a static route")
    check(page("set", data={"csrf": token(dev)}) == "0" and page("metric") == "7",
          "the admin's change of a static route did not hold")


def commit_and_store(dev):
    before = set(os.listdir(dev.flash))
    check(zel_set(dev, "commit", tok=token(dev)) == "0", "commit did not answer 0")
    gens = [f for f in os.listdir(dev.flash) if re.fullmatch(r"zel\.\d", f)]
    check(gens, "commit wrote no generation (flash: %s, before %s)" % (gens, before))
    newest = max((os.path.join(dev.flash, f) for f in gens), key=os.path.getmtime)
    peer = os.path.join(SOURCE, "tests/runtime/configs_peer.py")
    out = subprocess.run([sys.executable, peer, "decode", newest], capture_output=True, text=True)
    check(out.returncode == 0, "the store checker refuses the generation: %s" % out.stderr)
    check(re.search(r"^uid-200\t\S+", out.stdout, re.M), "no guest password in the store")
    return newest


def restore(dev, generation):
    kept = uploads_left(dev)   # the image of the upgrade already started
    tok = token(dev)
    o = "Origin: " + origin(dev)
    garbage = os.path.join(dev.work, "garbage.ccd")
    open(garbage, "wb").write(b"not a configuration\n" * 20)
    status, head, _ = curl(dev, "/cgi/restore", user=ADMIN, headers=[o],
                           form=[("csrf", tok), ("config", "@" + garbage)])
    check(status == 302 and "/config/backup.asp?ret=0" in head, "garbage restored: %s" % head)
    for who, user, t, headers in [("a guest", GUEST, token(dev, GUEST), [o]),
                                  ("no token", ADMIN, "", [o]),
                                  ("another origin", ADMIN, tok, ["Origin: http://evil.example"])]:
        status, _, _ = curl(dev, "/cgi/restore", user=user, headers=headers,
                            form=[("csrf", t), ("config", "@" + generation)])
        check(status == 403, "a restore from %s answered %d" % (who, status))
    check(uploads_left(dev) == kept, "a refused restore left its file: %s" % uploads_left(dev))
    status, head, _ = curl(dev, "/cgi/restore", user=ADMIN, headers=[o],
                           form=[("csrf", tok), ("config", "@" + generation)])
    check(status == 302 and "/config/backup.asp?ret=1" in head, "restore failed: %s" % head)
    status, _, body = curl(dev, "/config/backup.asp?ret=1", user=ADMIN)
    check('id="restore-result" class="ok"' in body, "the page does not say it was restored")
    # the import waits for a restart: nothing is saved before it
    check(zel_set(dev, "commit", tok=tok) == "-1", "commit after a restore answered success")
    check(uploads_left(dev) == kept, "the restore left its file")


def uploads_left(dev):
    return dev.inside("sh", "-c", "ls /tmp | grep '^ud' || true").split()


def backup_page(dev, user=ADMIN, data=None):
    headers = ["Origin: " + origin(dev)] if data else []
    status, _, body = curl(dev, "/config/backup.asp", user=user, data=data, headers=headers)
    check(status == 200, "backup page: %d" % status)
    return body


def span(body, ident):
    m = re.search(r'id="%s"[^>]*>([^<]*)<' % ident, body)
    return m.group(1) if m else None


def upload(dev, data, user=ADMIN, tok=None, name="fw.img"):
    path = os.path.join(dev.work, name)
    open(path, "wb").write(data)
    tok = token(dev, user) if tok is None else tok
    return curl(dev, "/cgi/upload", user=user, headers=["Origin: " + origin(dev)],
                form=[("csrf", tok), ("image", "@" + path)])


def firmware(dev):
    payload = bytes(range(256)) * 40
    good = image(payload)
    # md5sum's digest of header bytes 0-111 and the payload is the stored one
    covered = os.path.join(dev.work, "covered")
    open(covered, "wb").write(good[:112] + payload)
    check(md5sum(covered) == good[112:128].hex(), "python and md5sum disagree")

    def flipped(at):
        b = bytearray(good)
        b[at] ^= 1
        return bytes(b)

    rows = [
        ("127 bytes", good[:127], "File invalid"),
        ("a bad signature", flipped(2), "File invalid"),
        ("another product", image(payload, code=UNIT_CODE + 1), "Upgrade not for this product"),
        ("beyond the partition", image(b"\xff" * (PARTITION + 1)), "File too large for ROM"),
        ("a payload byte", flipped(128 + 777), "Image checksum failed"),
        ("header byte 6", flipped(6), "Image checksum failed"),
        ("header byte 90", flipped(90), "Image checksum failed"),
        ("header byte 120", flipped(120), "Image checksum failed"),
    ]
    for what, data, reason in rows:
        status, head, _ = upload(dev, data)
        check(status == 302 and "/config/backup.asp" in head, "%s: %d %s" % (what, status, head))
        body = backup_page(dev)
        check(span(body, "upgrade-state") == "InvalidFile" and span(body, "fail-reason") == reason,
              "%s: the page shows %r / %r" % (what, span(body, "upgrade-state"),
                                               span(body, "fail-reason")))
        check(not uploads_left(dev), "%s left its file" % what)
    # "set" without a valid image
    body = backup_page(dev, data={"csrf": token(dev), "action": "set"})
    check('id="upgrade-result"' in body, "set in state InvalidFile was not refused")

    # two files; a body cut inside the image; refused senders
    one = os.path.join(dev.work, "one.img")
    open(one, "wb").write(good)
    status, head, _ = curl(dev, "/cgi/upload", user=ADMIN, headers=["Origin: " + origin(dev)],
                           form=[("csrf", token(dev)), ("image", "@" + one), ("other", "@" + one)])
    check(status == 302, "two files: %d" % status)
    check(not uploads_left(dev), "two files left a file")
    cut_upload(dev, good)
    check(not uploads_left(dev), "a cut body left its part")
    for who, user, tok, headers in [
            ("a guest", ("guest", GUEST_PASSWORD), None, None),
            ("no token", ADMIN, "", None),
            ("another origin", ADMIN, None, ["Origin: http://evil.example"])]:
        path = os.path.join(dev.work, "refused.img")
        open(path, "wb").write(good)
        t = token(dev, user) if tok is None else tok
        status, _, _ = curl(dev, "/cgi/upload", user=user,
                            headers=headers or ["Origin: " + origin(dev)],
                            form=[("csrf", t), ("image", "@" + path)])
        check(status == 403, "an upload from %s answered %d" % (who, status))
    check(not uploads_left(dev), "a refused upload left its file")
    console = dev.records("console")
    for line in ["WEB: UPGRADE: failed: file uploaded: Not just one file",
                 "WEB: UPGRADE: failed: file upload: premature file end",
                 "WEB: UPGRADE: failed: file uploaded: Processing failed"]:
        check(line in dev.console.before + dev.console.buffer + console or console_has(dev, line),
              "no console line %r" % line)

    # valid: shown, cancelled (deleted), uploaded again and confirmed
    upload(dev, good)
    body = backup_page(dev)
    check(span(body, "upgrade-state") == "ValidFile" and span(body, "image-name") ==
          "lomar-firmware" and span(body, "image-release") == "1.5.6" and
          span(body, "image-date") == "13/01/2014", "the valid image is not shown: %r" % body)
    files = uploads_left(dev)
    check(len(files) == 1, "the valid image is not kept: %s" % files)
    backup_page(dev, data={"csrf": token(dev), "action": "cancel"})
    check(not uploads_left(dev), "cancel kept the image")
    check(span(backup_page(dev), "upgrade-state") == "Idle", "cancel did not go back to Idle")
    spawned_before = dev.records("spawner.log")
    recorded_before = dev.records("commands.log")
    upload(dev, good)
    path = "/tmp/" + uploads_left(dev)[0]
    # without the token nothing starts
    backup_page(dev, data={"action": "set"})
    check(span(backup_page(dev), "upgrade-state") == "ValidFile", "set without a token acted")
    body = backup_page(dev, data={"csrf": token(dev), "action": "set"})
    check('id="upgrading"' in body, "the upgrade did not start: %r" % body[-800:])
    eventually(lambda: "upgrader " + path in dev.records("commands.log"),
               what="the device ran no upgrader")
    started = [l for l in dev.records("spawner.log")[len(spawned_before):].splitlines()
               if l.startswith("start ")]
    check([re.sub(r"^start \d+ ", "", l) for l in started] == ["/bin/upgrader '%s' &" % path],
          "the launcher got %r" % started)
    recorded = dev.records("commands.log")[len(recorded_before):].splitlines()
    check(recorded == ["upgrader " + path], "the device ran %r" % recorded)
    body = backup_page(dev, data={"csrf": token(dev), "action": "set"})
    check('id="upgrade-result"' in body, "a second set was not refused")


def console_has(dev, line):
    try:
        dev.console.expect_exact(line)
        return True
    except Exception:
        return False


def cut_upload(dev, data):
    """A complete body whose multipart data stops inside the image."""
    boundary = "----cutXYZ"
    tok = token(dev)
    body = ("--%s\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n%s\r\n"
            "--%s\r\nContent-Disposition: form-data; name=\"image\"; filename=\"c.img\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (boundary, tok, boundary)
            ).encode() + data[:len(data) // 2]
    auth = base64.b64encode(("%s:%s" % ADMIN).encode()).decode()
    request = ("POST /cgi/upload HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nAuthorization: Basic %s\r\n"
               "Origin: %s\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
               "Content-Length: %d\r\n\r\n" % (dev.http, auth, origin(dev), boundary, len(body))
               ).encode() + body
    answer = raw(dev, request)
    check(answer.startswith("HTTP/1.0 302") or answer.startswith("HTTP/1.1 302"),
          "a cut body answered %r" % answer[:200])


def syslog(dev):
    dev.inside("sh", "-c", "echo OLDER-LOG-LINE > /var/log/messages.0; "
               "logger -t webtest NEWER-LOG-LINE")

    def with_new_line():
        answer = curl(dev, "/cgi/syslog.txt", user=ADMIN)
        return answer if "NEWER-LOG-LINE" in answer[2] else None
    status, head, body = eventually(with_new_line, what="syslog.txt does not show the new line")
    check(status == 200 and re.search(r"(?i)content-type: text/plain", head), "syslog.txt: %s" % head)
    check(0 <= body.find("OLDER-LOG-LINE") < body.find("NEWER-LOG-LINE"),
          "the two log files are not there in order")


def hidden_and_bug_classes(dev, nvshow):
    # the menu links the page when the server serves it, whatever the
    # log's own setting
    dev.write_page("/t/nv-enabled.asp", '<% write(zelSet("internal", "nv", "enabled", varGet("v"))); %>')
    for enabled in ("1", "0"):
        status, _, body = curl(dev, "/t/nv-enabled.asp", user=ADMIN, headers=["Origin: " + origin(dev)],
                               data={"csrf": token(dev), "v": enabled})
        check(status == 200 and body == "0", "the log's setting was not taken: %d %r" % (status, body))
        menu = curl(dev, "/status/index.asp", user=ADMIN)[2]
        check(('href="/config/nvlog.asp"' in menu) == nvshow,
              "the menu %s the non-volatile log with nvshow %s and the log %s"
              % ("lacks" if nvshow else "links", "set" if nvshow else "unset",
                 "on" if enabled == "1" else "off"))
    dev.write_page("/config/nvlog.asp", "NVLOG-PAGE")
    dev.write_page("/logs/today.txt", "LOGS-FILE")
    for path, text in [("/config/nvlog.asp", "NVLOG-PAGE"), ("/logs/today.txt", "LOGS-FILE")]:
        status, _, body = curl(dev, path, user=ADMIN)
        if nvshow:
            check(status == 200 and text in body, "%s is not served: %d" % (path, status))
        else:
            check(status == 404 and "Page Not Found" in body and text not in body,
                  "%s is served without nvshow: %d" % (path, status))
    if nvshow:
        return
    status, head, _ = curl(dev, "/", user=ADMIN)
    check(status == 302 and re.search(r"(?im)^location: http://127\.0\.0\.1:%d/status/index\.asp\r?$" % dev.http, head),
          "GET / does not lead to the status page: %r" % head)
    auth = base64.b64encode(("%s:%s" % ADMIN).encode()).decode()
    digest_login = base64.b64encode(b"admin:e1c8a0f5d3b79246c0e8a5f13d7b9e02").decode()

    def get(path, extra=""):
        return ("GET %s HTTP/1.0\r\nAuthorization: Basic %s\r\n%s\r\n" % (path, auth, extra)
                ).encode()

    rows = [
        ("two Content-Length", b"POST /t/get.asp HTTP/1.0\r\nAuthorization: Basic " +
         auth.encode() + b"\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", " 400 ", None),
        ("the header asked for", get("/header.asp"), " 404 ", 'class="top"'),
        ("up to a hidden page", get("/status/../header.asp"), " 404 ", 'class="top"'),
        ("encoded up to a hidden page", get("/status/%2e%2e/menu.asp"), " 404 ", 'class="menu"'),
        ("a hidden page with a slash", get("/footer.asp/"), " 404 ", 'class="bottom"'),
        ("out of the root", get("/../../../etc/passwd"), None, "root:"),
        ("encoded out of the root", get("/%2e%2e/%2e%2e/etc/passwd"), None, "root:"),
        ("an encoded NUL", get("/status/index.asp%00.txt"), " 400 ", None),
        ("an encoded slash", get("/status%2findex.asp"), " 400 ", None),
        ("the stored digest as password",
         ("GET /status/index.asp HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % digest_login)
         .encode(), " 401 ", "Quorvane Lomar</span>"),
    ]
    for what, request, status, never in rows:
        answer = raw(dev, request)
        if status:
            check(status in answer.split("\r\n")[0], "%s: %r" % (what, answer[:120]))
        if never:
            check(never not in answer, "%s: the answer holds %r" % (what, never))


def https_pages(dev):
    status, _, http_body = curl(dev, "/status/index.asp", user=ADMIN, secure=True)
    check(status == 200 and ">HTTPS<" in http_body, "curl -k over HTTPS: %d" % status)
    auth = base64.b64encode(("%s:%s" % ADMIN).encode()).decode()
    request = "GET /status/index.asp HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n" % auth
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % dev.https,
                          "-quiet", "-ign_eof"], input=request.encode(),
                         capture_output=True, timeout=PATIENCE_S).stdout.decode("latin-1")
    _, _, body = out.partition("\r\n\r\n")
    # the status page's clock, uptime and system log move between the two
    live = re.compile(r'(id="(?:uptime|sys-time|sys-log)"[^>]*>)[^<]*')
    check(live.sub(r"\1", body) == live.sub(r"\1", http_body),
          "openssl s_client and curl get different pages")
    cert = dev.inside("openssl", "x509", "-in", "/etc/webserver.crt", "-noout", "-fingerprint")
    return cert


def main(work):
    dev = Device(BUILD, work, web=True)
    for path, text in TEST_PAGES.items():
        dev.write_page(path, text)
    product_queries(dev)
    dispatch_and_rights(dev)
    routes(dev)
    generation = commit_and_store(dev)
    firmware(dev)
    syslog(dev)
    hidden_and_bug_classes(dev, nvshow=False)
    cert = https_pages(dev)
    restore(dev, generation)
    dev.stop()

    mtd0 = os.path.join(work, "mtd0")
    open(mtd0, "wb").write(b"\xff" * 0x20004 + b"bootdelay=3\0nvshow=1\0\0")
    dev = Device(BUILD, work, web=True, env={"LUM_SIM_MTD0": mtd0})
    check(curl(dev, "/status/index.asp", user=GUEST)[0] == 200,
          "guest's saved password is gone after the restart")
    check("NVLOG-PAGE" not in open(os.path.join(SOURCE, "web/root/config/nvlog.asp")).read(),
          "a page written in the device reached the checkout")
    hidden_and_bug_classes(dev, nvshow=True)
    check(https_pages(dev) == cert, "the unit's certificate changed across boots")
    dev.stop()


if __name__ == "__main__":
    run_test(main, "lum-web-test-")
