#!/usr/bin/env python3
"""Research benchmark: one whole research by the real velmora binary against
the local fakes with realistic latencies (chat 2 s, model-run search 2 s,
judge 0.7 s, Brave 0.4 s) and a web of more than 50 pages. Prints wall time
per step, pages rated (and per minute), cost, peak threads and peak memory of
velmora and of its browser processes. Asserts nothing.

    python3 bench/research_bench.py [--bin build/velmora] [--pages 60] [--agents 5] [--no-record] [--sift]

--no-record runs the same research without its run record (the environment
variable VELMORA_BENCH_NO_RECORD, read for this measurement only), so the
record's cost in time and memory shows as the difference of two runs. With
the record, the bytes it wrote are printed per rated page.

--sift puts a bot check, a cookie wall, a login wall and one article under
three addresses among the search hits, and prints what skipping them saved:
the judge calls not made, in calls and in the fakes' prices.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "testing", "e2e"))
import fakes  # noqa: E402


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def thread_count(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """User plus system CPU time of the process itself (not its children)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def pss_kib(pid):
    """Proportional set size: shared pages counted once across processes."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(x) for x in f.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "velmora"))
    ap.add_argument("--pages", type=int, default=60)
    ap.add_argument("--agents", type=int, default=5)
    ap.add_argument("--minutes", type=int, default=10)
    ap.add_argument("--no-record", action="store_true", help="run without the run record")
    ap.add_argument("--sift", action="store_true", help="walls and copies among the hits")
    a = ap.parse_args()

    s = fakes.Services(deep=True, deep_max=a.pages, cost_per_call=0.002,
                       latency={"chat": 2.0, "judge": 0.7, "search": 2.0}, sift=a.sift)
    s.brave.latency = 0.4
    s.web.latency = 0.05  # pages served locally, a little network delay
    work = tempfile.mkdtemp(prefix="velmora-bench-")
    with open(os.path.join(work, "auftrag.txt"), "w", encoding="utf-8") as f:
        f.write("Lohnt sich eine Wärmepumpe im Altbau? Welche Kosten und Förderungen gibt es?\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root")}
    env.update(s.env(NROFAGENTS=str(a.agents)))
    if a.no_record:
        env["VELMORA_BENCH_NO_RECORD"] = "1"

    t0 = time.monotonic()
    p = subprocess.Popen([os.path.abspath(a.bin), "-cost", "50", "-time", str(a.minutes), "auftrag.txt"],
                         cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    peak = {"velmora": 0, "browser": 0, "browser_pss": 0, "threads": 0, "cpu": 0.0}
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak["velmora"] = max(peak["velmora"], rss_kib(p.pid))
            peak["threads"] = max(peak["threads"], thread_count(p.pid))
            cpu = cpu_seconds(p.pid)
            if cpu is not None:
                peak["cpu"] = max(peak["cpu"], cpu)
            kids = descendants(p.pid)
            peak["browser"] = max(peak["browser"], sum(rss_kib(c) for c in kids))
            peak["browser_pss"] = max(peak["browser_pss"], sum(pss_kib(c) for c in kids))
            time.sleep(0.1)

    steps = {}
    skipped = []  # the kinds of the pages skipped before the judge
    log = []

    def read_err():
        for line in p.stderr:
            log.append(line)
            m = re.match(r"━━ STEP (\d)/4", line)
            if m:
                steps[int(m.group(1))] = time.monotonic() - t0
            m = re.search(r"übersprungen \((kopie) von \S+\): |übersprungen \(([^)]+)\): ", line)
            if m:
                skipped.append(m.group(1) or m.group(2))

    threads = [threading.Thread(target=sample), threading.Thread(target=read_err)]
    for t in threads:
        t.start()
    out = p.stdout.read()
    code = p.wait()
    end = time.monotonic() - t0
    stop.set()
    for t in threads:
        t.join()
    s.close()

    print("exit code            %d" % code)
    if code != 0:
        sys.stdout.write("".join(log[-15:]))
    names = {1: "Suchphrasen", 2: "Websuche", 3: "Deepcrawl", 4: "Bericht"}
    for n in range(1, 5):
        if n in steps:
            nxt = steps.get(n + 1, end)
            print("step %d %-13s %7.1f s" % (n, names[n], nxt - steps[n]))
    print("wall time total      %7.1f s" % end)
    m = re.search(r"Seiten:\s+(\d+)", out)
    c = re.search(r"Kosten:\s+([\d.]+)", out)
    print("pages rated          %s (web of %d deep pages + %d others)" % (m.group(1) if m else "?", a.pages, len(s.web.pages())))
    print("cost                 %s USD (fakes billed %.4f)" % (c.group(1) if c else "?", s.openrouter.billed))
    print("page loads           %d" % sum(s.web.hits.values()))
    judged = len(s.openrouter.judged_pages())
    print("judge calls          %d (%.4f USD in the fakes' prices)" % (judged, judged * s.openrouter.cost_per_call))
    if a.sift:
        kinds = {}
        for k in skipped:
            kinds[k] = kinds.get(k, 0) + 1
        print("skipped pages        %d (%s)" % (len(skipped), ", ".join("%s: %d" % kv for kv in sorted(kinds.items()))))
        print("judge calls saved    %d of %d (%.1f %%), %.4f USD in the fakes' prices" % (
            len(skipped), judged + len(skipped), 100.0 * len(skipped) / max(1, judged + len(skipped)),
            len(skipped) * s.openrouter.cost_per_call))
    if m and 2 in steps and 4 in steps:
        print("pages rated / minute %.1f (steps 2 and 3)" % (int(m.group(1)) / ((steps[4] - steps[2]) / 60)))
    rec = os.path.join(work, "auftrag.velmora")
    if os.path.isdir(rec):
        events = os.path.getsize(os.path.join(rec, "events.jsonl"))
        pages_dir = os.path.join(rec, "pages")
        files = os.listdir(pages_dir)
        page_bytes = sum(os.path.getsize(os.path.join(pages_dir, f)) for f in files)
        n = max(len(files), 1)
        print("record               %d bytes events + %d bytes in %d page files" % (events, page_bytes, len(files)))
        print("record per page      %.0f bytes (events %.0f + page file %.0f)" % ((events + page_bytes) / n, events / n, page_bytes / n))
    else:
        print("record               none")
    print("cpu time velmora     %.2f s (user+system of velmora itself, last sample before its end)" % peak["cpu"])
    print("peak threads velmora %d" % peak["threads"])
    print("peak RSS velmora     %.1f MiB" % (peak["velmora"] / 1024))
    print("peak RSS browser     %.1f MiB (sum over all browser processes; shared pages counted in each)" % (peak["browser"] / 1024))
    print("peak PSS browser     %.1f MiB (shared pages counted once)" % (peak["browser_pss"] / 1024))


if __name__ == "__main__":
    main()
