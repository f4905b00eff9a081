#!/usr/bin/env python3
"""Reads a suite's results as ctest wrote them (--output-junit) and prints
its tests that were skipped, grouped by the reason each gave (the first
line of its output that opens with SKIPPED), then its counts. With a second
argument, writes the counts there too, for the test command's table.

    skipped-by-reason.py RESULTS.xml [COUNTS_FILE]
"""
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(case):
    for line in (case.findtext("system-out") or "").splitlines():
        if line.startswith("SKIPPED"):
            return line.strip()
    skipped = case.find("skipped")
    why = skipped.get("message") if skipped is not None else ""
    return f"(no reason given; ctest says {why or 'it was not run'})"


def main():
    cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    passed, failed, by_reason = 0, 0, {}
    for case in cases:
        if case.find("skipped") is not None:
            by_reason.setdefault(reason_of(case), []).append(case.get("name"))
        elif case.find("failure") is not None:
            failed += 1
        else:
            passed += 1
    skipped = sum(len(names) for names in by_reason.values())
    if skipped:
        print(f"== Skipped, by reason: {skipped} tests")
        for reason in sorted(by_reason):
            print(reason)
            for name in sorted(by_reason[reason]):
                print(f"    {name}")
    counts = f"{passed} passed, {failed} failed, {skipped} skipped"
    print(f"== Tests: {counts}")
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w", encoding="utf-8") as file:
            file.write(counts + "\n")


if __name__ == "__main__":
    main()
