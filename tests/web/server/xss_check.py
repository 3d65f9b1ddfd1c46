"""Posts texts that try to add markup to a page of the server and reads
each answer back with python3's html.parser: the elements and attributes
must be exactly those of the answer to a harmless text, for a user with
write rights (form widgets) and for a read-only one (plain text).

    xss_check.py PORT PATH

Exit status 0 when every row holds; the failing rows are printed."""

import html.parser
import sys
import urllib.parse
import urllib.request

PAYLOADS = [
    "<script>alert(1)</script>",
    'x" onfocus="alert(1)',
    "x' onfocus='alert(1)",
    " onfocus=alert(1) ",
    '"><img src=x onerror=alert(1)>',
    "</textarea><script>alert(1)</script>",
    "</select><b>bold</b>",
    "&lt;script&gt;",
    "a & b &amp; c",
    "<!-- comment -->",
]
HARMLESS = "plain"
RIGHTS = ["rw-", "r--"]


class Structure(html.parser.HTMLParser):
    """The page's elements in order, each with its attribute names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.items = []

    def handle_starttag(self, tag, attrs):
        self.items.append(("start", tag, tuple(sorted(name for name, _ in attrs))))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.items.append(("end", tag))

    def handle_comment(self, data):
        self.items.append(("comment",))

    def handle_decl(self, decl):
        self.items.append(("decl",))


def fetch(port, path, text, rights):
    body = urllib.parse.urlencode({"t": text}).encode()
    request = urllib.request.Request(
        "http://127.0.0.1:%d%s" % (port, path), data=body,
        headers={"X-Test-Perms": rights, "Connection": "close"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read().decode("latin-1")


def structure(page):
    parser = Structure()
    parser.feed(page)
    parser.close()
    return parser.items


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    failures = 0
    for rights in RIGHTS:
        expected = structure(fetch(port, path, HARMLESS, rights))
        for text in PAYLOADS:
            page = fetch(port, path, text, rights)
            got = structure(page)
            if got != expected:
                failures += 1
                print("FAIL rights=%s text=%r\n  expected %s\n  got      %s\n  page %s"
                      % (rights, text, expected, got, page))
            if "<script" in page.lower():
                failures += 1
                print("FAIL rights=%s text=%r: a script element in\n%s" % (rights, text, page))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
