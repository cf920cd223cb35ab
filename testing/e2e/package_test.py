"""The Debian package, as a user gets it: built by CPack from the build tree
(VELMORA_BUILD_DIR), unpacked into a scratch root, and its programs, manual
pages and completion used from there, the research against the fakes too."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402

BUILD = os.environ.get("VELMORA_BUILD_DIR", "")
PROGRAMS = ("velmora", "velmora-fetch", "velmora-check")
VERSION = re.compile(r"^velmora \d+\.\d+\.\d+( \(git [0-9a-f]{7,}\))?\n$")

work = None  # the scratch folder: the package and its unpacked root
deb = None
root = None


def setUpModule():
    global work, deb, root
    if not (BUILD and os.path.isfile(os.path.join(BUILD, "CPackConfig.cmake"))):
        raise unittest.SkipTest("VELMORA_BUILD_DIR must name a configured build tree")
    work = tempfile.mkdtemp(prefix="velmora-package-")
    out = subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-G", "DEB",
                          "-B", os.path.join(work, "out")], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stdout + out.stderr
    debs = glob.glob(os.path.join(work, "out", "velmora_*_amd64.deb"))
    assert len(debs) == 1, debs
    deb = debs[0]
    root = os.path.join(work, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
    # The research below runs the installed program, not the build tree's.
    e2e_test.BIN = os.path.join(root, "usr/bin/velmora")


def tearDownModule():
    if work:
        shutil.rmtree(work, ignore_errors=True)


def quiet_env():
    """A user's environment before any set-up: no keys, no limits."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root")}


class Package(unittest.TestCase):
    def test_control_and_contents(self):
        fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("Package: velmora\n", fields)
        self.assertIn("Architecture: amd64\n", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        clauses = [d.strip() for d in depends.split(",")]
        names = {c.split(" ")[0] for c in clauses}
        # The browser (the headless shell, or the whole Chromium), and what
        # dpkg-shlibdeps found for the programs' libraries.
        self.assertIn("chromium-headless-shell | chromium", clauses, depends)
        for need in ("libc6", "libcurl4", "libstdc++6", "libmd4c0", "libpsl5", "libidn2-0"):
            self.assertIn(need, names, depends)
        version = re.search(r"^Version: (.*)$", fields, re.M).group(1)
        self.assertEqual(os.path.basename(deb), "velmora_%s_amd64.deb" % version)

        for p in PROGRAMS:
            self.assertTrue(os.access(os.path.join(root, "usr/bin", p), os.X_OK), p)
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/man/man1", p + ".1.gz")), p)
            self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/bash-completion/completions", p)), p)
        with open(os.path.join(root, "usr/share/doc/velmora/copyright"), encoding="utf-8") as f:
            copyright = f.read()
        self.assertIn("License: Apache-2.0", copyright)
        # Nothing of the build or the tests travels in the package.
        listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
        self.assertNotRegex(listing, r"_test|bench|\.a\n|include/")

    def test_version_and_help_are_quiet(self):
        cwd = tempfile.mkdtemp(dir=work)  # no .env here
        for p in PROGRAMS:
            for flag in ("-version", "--version"):
                r = subprocess.run([os.path.join(root, "usr/bin", p), flag], cwd=cwd, env=quiet_env(),
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual((r.returncode, r.stderr), (0, ""), p + " " + flag)
                self.assertRegex(r.stdout, VERSION)
                self.assertEqual(r.stdout.split()[1], os.path.basename(deb).split("_")[1])
            r = subprocess.run([os.path.join(root, "usr/bin", p), "-h"], cwd=cwd, env=quiet_env(),
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 0, p)
            self.assertIn("Aufruf: " + p, r.stdout + r.stderr)
            self.assertNotIn("warnung", (r.stdout + r.stderr).lower(), p)

    def test_manual_pages_are_clean(self):
        for p in PROGRAMS:
            page = os.path.join(root, "usr/share/man/man1", p + ".1.gz")
            lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page], capture_output=True, text=True)
            self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""), p)
            shown = subprocess.run(["mandoc", "-T", "utf8", page], capture_output=True, text=True, check=True).stdout
            shown = re.sub(".\b", "", shown)  # no overstrike
            for section in ("NAME", "ÜBERSICHT", "OPTIONEN", "EXIT-STATUS", "BEISPIELE"):
                self.assertIn("\n" + section + "\n", shown, p)
            self.assertIn("-version", shown)
        shown = re.sub(".\b", "", subprocess.run(["mandoc", "-T", "utf8", os.path.join(
            root, "usr/share/man/man1/velmora.1.gz")], capture_output=True, text=True, check=True).stdout)
        for part in ("OPENROUTER_KEY", "BRAVE_KEY", "TARGET_COST_USD", "NO_COLOR", "auftrag.velmora", "130",
                     "BIG_MODELS", "WEBSEARCH_ENGINE", "-models"):
            self.assertIn(part, shown)

    def test_completion(self):
        d = tempfile.mkdtemp(dir=work)
        for name in ("auftrag.txt", "notizen.txt", "auftrag.md"):
            open(os.path.join(d, name), "w").close()
        os.mkdir(os.path.join(d, "ordner"))
        completions = os.path.join(root, "usr/share/bash-completion/completions")

        def complete(program, *words):
            script = ('source "%s"; COMP_WORDS=(%s); COMP_CWORD=%d; fn=$(complete -p %s | sed "s/.*-F \\([^ ]*\\).*/\\1/");'
                      ' $fn; printf "%%s\\n" "${COMPREPLY[@]}"') % (
                os.path.join(completions, program), " ".join(["'%s'" % w for w in (program,) + words]),
                len(words), program)
            r = subprocess.run(["bash", "-c", script], cwd=d, capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            return sorted(x for x in r.stdout.split("\n") if x)

        self.assertEqual(complete("velmora", ""), ["auftrag.txt", "notizen.txt", "ordner"])
        self.assertEqual(complete("velmora", "-cost", "2", "auf"), ["auftrag.txt"])
        self.assertEqual(complete("velmora", "-cost", ""), [])
        self.assertEqual(complete("velmora", "-re"), ["-report", "-resume"])
        self.assertIn("-version", complete("velmora", "-"))
        self.assertEqual(complete("velmora", "-mo"), ["-models"])
        self.assertEqual(complete("velmora", "-models", ""), [])
        self.assertEqual(complete("velmora-check", "-o"), ["-offline"])
        self.assertEqual(complete("velmora-fetch", "-v"), ["-version"])


class InstalledResearch(e2e_test.FullResearch):
    """The whole research of FullResearch, with the installed program."""


if __name__ == "__main__":
    unittest.main()
