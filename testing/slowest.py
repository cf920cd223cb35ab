"""Prints the slowest tests of a ctest run from its JUnit file
(ctest --output-junit): python3 slowest.py FILE [N]."""

import sys
import xml.etree.ElementTree as ET


def main():
    path, n = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10
    try:
        cases = ET.parse(path).getroot().iter("testcase")
        rows = sorted(((float(c.get("time") or 0), c.get("name", "?"), c.get("status", "")) for c in cases), reverse=True)
    except (OSError, ET.ParseError, ValueError) as e:
        print("    (keine Zeiten: %s)" % e)
        return
    for t, name, status in rows[:n]:
        mark = "" if status in ("run", "") else "  [%s]" % status
        print("    %7.1f s  %s%s" % (t, name, mark))


if __name__ == "__main__":
    main()
