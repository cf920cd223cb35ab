"""Fault injection: the real velmora binary against the fakes of fakes.py,
one service at a time answering with one hostile answer while the others
behave, and hostile pages in an otherwise well-behaved web.

Every case must end as documented (exit 0 with a report, or exit 1 with the
"recherche: ..." line and, for a failed report request, the substitute
report) within the time limit plus the report's own bound, without a
sanitizer report, with valid UTF-8 free of terminal control sequences on
both streams and in the report, and with neither key anywhere.

The cases run in parallel (VELMORA_FAULT_JOBS, default 3). VELMORA_FAULTS
picks cases by a regular expression over their names ("judge/drip"),
VELMORA_FAULT_SERVICE those of one faulted service ("judge"; ctest runs one
entry per service).
Needs VELMORA_BIN. A summary with the time of every case goes to stderr."""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakes  # noqa: E402

BIN = os.environ.get("VELMORA_BIN", "")
JOBS = max(1, int(os.environ.get("VELMORA_FAULT_JOBS", "3")))
PICK = re.compile(os.environ.get("VELMORA_FAULTS", ""))
SERVICE = os.environ.get("VELMORA_FAULT_SERVICE", "")
TASK = "Lohnt sich eine Wärmepumpe im Altbau? Welche Kosten und Förderungen gibt es?\n"
TIME_LIMIT_S = 120   # -time 2: room for a slow browser start; most cases end long before
REPORT_BOUND_S = 600  # the report request's own time-out
KILL_AFTER_S = TIME_LIMIT_S + REPORT_BOUND_S + 30
SANITIZER = re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error: |SUMMARY: \w+Sanitizer")
# Control characters a terminal acts on; the log itself writes only line feeds.
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")

# The services: chat (the phrase, link and report requests; for the JSON
# faults the answer record inside the content is hostile, the chat envelope
# gets them through search), report (only the report request), judge (the
# decisions endpoint), search (the model-run web search), brave.
#
# Each row: the fault, what the faulted service then does ("ok" it still
# serves, "fail" it fails, "any" either: its answer is valid but absurd), and
# the services it is tried on. Every service has a decoder of its own, so the
# JSON faults go to each; the HTTP client is one, so each fault of the
# exchange goes to the chat requests (no browser needed, quick) and to one
# other service that runs a whole research around it.
ALL = ("chat", "judge", "search", "brave")
ROWS = [
    # JSON of the answer
    ("truncated", "fail", ALL + ("report",)),
    ("wrong_leaves", "fail", ALL),
    ("wrong_containers", "fail", ALL),
    ("huge_numbers", "any", ALL),
    ("deep_nesting", "fail", ALL + ("report",)),
    ("many_members", "ok", ALL + ("report",)),
    ("lone_surrogate", "ok", ALL),
    ("invalid_utf8", "fail", ALL + ("report",)),
    # the HTTP exchange
    ("at_limit", "ok", ("chat", "judge")),
    ("over_limit", "fail", ("chat", "brave", "report")),
    ("gzip_bomb", "fail", ("chat", "search")),
    ("interim_1xx", "ok", ("chat", "brave")),
    ("no_content_body", "fail", ("chat", "judge")),
    ("redirect_loop", "fail", ("chat", "search")),
    ("html_errors", "fail", ("chat", "brave", "judge", "report")),  # 401, 429, 500, 503 in turn
    ("drip", "fail", ("chat", "judge")),
    ("reset", "fail", ("chat", "search")),
    ("short_body", "fail", ("chat", "judge")),
    ("broken_chunked", "fail", ("chat", "brave")),
]

# Cases that still fail, with the fault that makes them fail. They run as
# expected failures, killed after KNOWN_KILL_AFTER_S so that a hang costs
# little; once fixed they show up as unexpected successes.
KNOWN = {}
KNOWN_KILL_AFTER_S = 240


def _sanitized(path):
    """Whether the binary was built with AddressSanitizer."""
    try:
        with open(path, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


ASAN = _sanitized(BIN)
# Cases that fail only in the AddressSanitizer build.
KNOWN_ASAN = {}
if ASAN:
    KNOWN.update(KNOWN_ASAN)


class Case:
    def __init__(self, service, fault, expect):
        self.service, self.fault, self.expect = service, fault, expect
        self.name = "%s/%s" % (service, fault)

    @property
    def slow(self):
        return self.fault in ("drip", "never_finishes", "iframes_1000", "text_50mb")


CASES = [Case(s, f, e) for f, e, services in ROWS for s in services] + [Case("web", p, "ok") for p in fakes.HOSTILE_PAGES]


class Outcome:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def run_case(case):
    """Runs velmora once against fakes with this case's fault."""
    kill_after = KNOWN_KILL_AFTER_S if case.name in KNOWN else KILL_AFTER_S
    s = fakes.Services(lean=True)
    try:
        if case.service in ("chat", "report", "judge", "search"):
            s.openrouter.fault, s.openrouter.fault_on = case.fault, case.service
        elif case.service == "brave":
            s.brave.fault = case.fault
        else:
            s.web.hostile = fakes.HOSTILE_PAGES[case.fault]
        with tempfile.TemporaryDirectory(prefix="velmora-fault-") as work:
            with open(os.path.join(work, "auftrag.txt"), "w", encoding="utf-8") as f:
                f.write(TASK)
            with open(os.path.join(work, "fall.txt"), "w") as f:
                f.write(case.name + "\n")  # for whoever looks at a run in progress
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root")}
            for k in ("CHROME_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if k in os.environ:
                    env[k] = os.environ[k]
            env.update(s.env(NROFAGENTS="3"))
            out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
            t0 = time.monotonic()
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                p = subprocess.Popen([BIN, "-cost", "5", "-time", str(TIME_LIMIT_S // 60), "auftrag.txt"],
                                     cwd=work, env=env, stdout=out, stderr=err)
                try:
                    code = p.wait(timeout=kill_after)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                    code = None
            took = time.monotonic() - t0
            report_path = os.path.join(work, "auftrag.md")
            report = None
            if os.path.exists(report_path):
                with open(report_path, "rb") as f:
                    report = f.read()
            page = None
            if os.path.exists(os.path.join(work, "auftrag.html")):
                with open(os.path.join(work, "auftrag.html"), "rb") as f:
                    page = f.read()
            with open(out_path, "rb") as f:
                stdout = f.read()
            with open(err_path, "rb") as f:
                stderr = f.read()
            # Every file the run left (report, run record, ...) that names a key.
            keyed = []
            for root, _, files in os.walk(work):
                for name in files:
                    with open(os.path.join(root, name), "rb") as f:
                        data = f.read()
                    if any(k.encode() in data for k in fakes.KEYS.values()):
                        keyed.append(os.path.relpath(os.path.join(root, name), work))
        return Outcome(code=code, took=took, kill_after=kill_after, keyed=keyed, stdout=stdout, stderr=stderr, report=report,
                       page=page, hits=dict(s.web.hits), brave_calls=len(s.brave.arrivals))
    finally:
        s.close()


def text(b, name, problems, controls=True):
    """b as text; a problem when it is not valid UTF-8 or (for what goes to
    the terminal) holds control characters."""
    try:
        t = b.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.append("%s is no valid UTF-8: %s" % (name, e))
        t = b.decode("utf-8", "replace")
    m = CONTROL.search(t) if controls else None
    if m:
        problems.append("%s holds control character %r: ...%r..." % (name, m.group(), t[max(0, m.start() - 80): m.end() + 40]))
    return t


def check(case, o):
    """The problems of one outcome; empty when the case ended as documented."""
    problems = []
    if o.code is None:
        return ["did not end within %d s" % o.kill_after]
    out = text(o.stdout, "stdout", problems)
    err = text(o.stderr, "stderr", problems)
    # The report file is Markdown, not the terminal: valid UTF-8 is all it owes.
    report = text(o.report, "report", problems, controls=False) if o.report is not None else None
    if SANITIZER.search(err):
        problems.append("sanitizer report:\n" + err[SANITIZER.search(err).start():][:4000])
    if o.code not in (0, 1):
        problems.append("exit code %d" % o.code)
    for name in o.keyed:
        problems.append("a key in " + name)
    block = re.search(r"\n━━ ERGEBNIS ━+\nBericht:  (.*)\nKosten:   -?\d+\.\d{4} USD \(Limit 5\.00 USD\)\n"
                      r"Laufzeit: \S+ \(Limit %d min\)\nSeiten:   \d+ bewertet(?:, \d+ übersprungen \([^)\n]*\))?\n"
                      r"(?:Belege:   .+\n)?(?:Dateien:  auftrag\.md, auftrag\.html\n)?$" % (TIME_LIMIT_S // 60),
                      out)
    if not block:
        problems.append("no result block: %r" % out[-500:])
    # Beside every report its page, which whatever the services said runs nothing.
    if report is not None:
        page = text(o.page, "page", problems, controls=False) if o.page is not None else None
        if page is None:
            problems.append("a report without its page")
        elif "<script" in page or not page.endswith("</html>\n"):
            problems.append("a broken or unsafe page: %r" % page[-300:])
        elif re.search(r'href="(?!https?:|mailto:|#)', page):
            problems.append("a link that is not http, https, mailto or an anchor: %r" % re.search(r'href="(?!https?:|mailto:|#)[^"]*"', page).group())
    if o.code == 1 and "\nrecherche: " not in err:
        problems.append("exit 1 without the recherche line")
    substitute = report is not None and report.startswith("# Recherche ohne Bericht\n\nDer Bericht konnte nicht erstellt werden: ")
    if report is not None and "\n\n## Quellen\n\n1. [" not in report:
        problems.append("report without sources: %r" % report[:300])
    if o.code == 0 and (report is None or substitute):
        problems.append("exit 0 without a report")

    # What the faulted service's state means for the run.
    svc, expect = case.service, case.expect
    if svc in ("chat", "report"):
        no_phrases = "\nrecherche: suchphrasen erzeugen: " in err or "\nrecherche: das modell hat keine suchphrasen geliefert\n" in err
        failed = o.code == 1 and (no_phrases if svc == "chat" else substitute)
        if expect == "fail" and svc == "chat" and not (failed and report is None and block and block.group(1) == "keiner"):
            problems.append("the phrase request should fail with no report")
        if expect == "fail" and svc == "report" and not (failed and "\nrecherche: bericht erstellen: " in err):
            problems.append("the report request should fail with the substitute report")
        if expect == "ok" and (o.code != 0 or failed):
            problems.append("the %s requests should succeed" % svc)
    elif svc in ("judge", "search", "brave"):
        served = {"judge": lambda: "jev ausgefallen" not in err,
                  "search": lambda: re.search(r'perplexity "[^"\n]*": \d+ treffer\n', err) is not None,
                  "brave": lambda: re.search(r'brave "[^"\n]*": \d+ treffer\n', err) is not None}[svc]()
        if expect != "any" and o.code != 0:
            problems.append("the run should still end with a report")
        if expect == "ok" and not served:
            problems.append("%s should still serve" % svc)
        if expect == "fail" and served:
            problems.append("%s should have failed" % svc)
    else:
        if o.code != 0:
            problems.append("the run should still end with a report")
        path = fakes.HOSTILE_PAGES[case.fault]
        if not o.hits.get(path):
            problems.append("the hostile page was never requested")
    return problems


class Faults(unittest.TestCase):
    outcomes = {}

    @classmethod
    def setUpClass(cls):
        if not (BIN and os.access(BIN, os.X_OK)):
            raise unittest.SkipTest("VELMORA_BIN must name the built velmora binary")
        picked = [c for c in CASES if PICK.search(c.name) and SERVICE in ("", c.service)]
        # The slow ones first, so they overlap with the many short ones.
        picked.sort(key=lambda c: not c.slow)
        cls.pool = concurrent.futures.ThreadPoolExecutor(max_workers=JOBS)
        cls.futures = {c.name: cls.pool.submit(run_case, c) for c in picked}
        cls.t0 = time.monotonic()

    @classmethod
    def tearDownClass(cls):
        cls.pool.shutdown(wait=True)
        rows = []
        for name, fut in cls.futures.items():
            o = fut.result() if fut.done() and not fut.exception() else None
            rows.append("  %-28s %s %6.1f s" % (name, "-" if o is None or o.code is None else o.code, o.took if o else 0))
        sys.stderr.write("\n%d fault cases in %.0f s (exit code, time):\n%s\n" % (
            len(cls.futures), time.monotonic() - cls.t0, "\n".join(sorted(rows))))


def _make(case):
    def test(self):
        fut = self.futures.get(case.name)
        if fut is None:
            self.skipTest("not picked by VELMORA_FAULTS or VELMORA_FAULT_SERVICE")
        o = fut.result()
        problems = check(case, o)
        if problems:
            tail = o.stderr.decode("utf-8", "replace")[-2500:]
            self.fail("%s (exit %s, %.1f s):\n- %s\n--- stderr (end):\n%s" % (
                case.name, o.code, o.took, "\n- ".join(problems), tail))
    test.__doc__ = "%s: %s" % (case.name, case.expect)
    if case.name in KNOWN:
        test = unittest.expectedFailure(test)
    return test


for _c in CASES:
    setattr(Faults, "test_%s_%s" % (_c.service, _c.fault), _make(_c))


if __name__ == "__main__":
    unittest.main(verbosity=2)
