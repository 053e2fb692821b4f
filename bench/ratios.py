#!/usr/bin/env python3
"""The table of every ratio the speed targets are stated in, from one run of the benchmarks.

Each benchmark binary runs its benchmarks in rounds (Google Benchmark's repetitions, in random
order within the run); a ratio is taken per round from the two benchmarks of that round, and the
table gives the median of the rounds with a distribution-free 95 % interval for that median
(order statistics of the rounds' ratios).  CPU time is the figure a target is judged by: on a
busy machine wall time mostly measures waiting for a processor.  Peak memory is the largest of
all rounds.

    ratios.py RESULTS_DIRECTORY [--before RESULTS_DIRECTORY]

RESULTS_DIRECTORY holds one BINARY.json per benchmark binary (--benchmark_out); with --before,
an earlier run's figures are printed beside.
"""

import argparse
import json
import math
import os
import statistics
import sys
from dataclasses import dataclass

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


@dataclass
class Ratio:
    binary: str
    label: str
    numerator: str
    denominator: str
    floor: str  # what the denominator is
    target: float | None  # None: shown for its own sake
    at_least: bool = False  # the target is a lower bound


@dataclass
class Peak:
    binary: str
    label: str
    run: str
    target: float  # MiB


HOST = "host_bench"
EXCHANGE = "exchange_bench"
INVENTORY = "inventory_bench"
INV = "/process_time/real_time"

RATIOS = [
    Ratio(HOST, "one-shot host, 20 tabs", "OneShotHost/real_time", "OneShotFloorStaticC/real_time",
          "(a) static C: frames + file work", 1.2),
    Ratio(HOST, "one-shot host, 20 tabs", "OneShotHost/real_time", "OneShotMinimalCStatic/real_time",
          "static C echo", 1.5),
    Ratio(HOST, "Python host of the same job / one-shot host", "OneShotPythonReference/real_time",
          "OneShotHost/real_time", "(ours)", 10, at_least=True),
    Ratio(HOST, "long-lived host, 1000 x 20 tabs", "LongLivedHost/real_time", "LongLivedFloorStaticC/real_time",
          "(b) static C: frames + file work", 1.15),
    Ratio(HOST, "long-lived host, 1000 x 20 tabs", "LongLivedHost/real_time",
          "LongLivedBareWorkAndMinimalCxx/real_time", "old: file work here + C++ echo", None),
    Ratio(EXCHANGE, "exchange, 20 tabs", "BM_Exchange/20", "BM_BareFileWork/20", "bare file work", 1.4),
    Ratio(EXCHANGE, "exchange, 512 tabs", "BM_Exchange/512", "BM_BareFileWork/512", "bare file work", 3),
    Ratio(INVENTORY, "inventory, 32 x 100", "BM_Inventory/32/0" + INV, "BM_ListReadAndHash/32" + INV,
          "(c) list + read + SHA-256 per tab", 2),
    Ratio(INVENTORY, "inventory, 32 x 100", "BM_Inventory/32/0" + INV, "BM_ListAndRead/32" + INV,
          "old: list + read", None),
    Ratio(INVENTORY, "inventory, 256 x 100", "BM_Inventory/256/0" + INV, "BM_ListReadAndHash/256" + INV,
          "(c) list + read + SHA-256 per tab", 2),
    Ratio(INVENTORY, "inventory, 256 x 100", "BM_Inventory/256/0" + INV, "BM_ListAndRead/256" + INV,
          "old: list + read", None),
    Ratio(INVENTORY, "inventory handed out one at a time, 32 x 100", "BM_InventoryVisited/32" + INV,
          "BM_ListReadAndHash/32" + INV, "(c) list + read + SHA-256 per tab", None),
    Ratio(INVENTORY, "inventory handed out one at a time, 256 x 100", "BM_InventoryVisited/256" + INV,
          "BM_ListReadAndHash/256" + INV, "(c) list + read + SHA-256 per tab", None),
    Ratio(INVENTORY, "inventory with idle tabs, 256 x 100", "BM_Inventory/256/1" + INV,
          "BM_ListReadAndHash/256" + INV, "(c) list + read + SHA-256 per tab", 2),
    Ratio(INVENTORY, "tabs --json less start-up, 32 x 100", "BM_ToolTabsJson/32/manual_time",
          "BM_ListReadHashAndWrite/32" + INV, "(c) + writing its output", 2),
    Ratio(INVENTORY, "tabs --json less start-up, 256 x 100", "BM_ToolTabsJson/256/manual_time",
          "BM_ListReadHashAndWrite/256" + INV, "(c) + writing its output", 2),
    Ratio(INVENTORY, "tabs --json less start-up, 256 x 100", "BM_ToolTabsJson/256/manual_time",
          "BM_ListAndRead/256" + INV, "old: list + read", None),
    # Where the one-shot host's time goes.
    Ratio(HOST, "one-shot host linked fully static (not shipped)", "OneShotHostFullyStatic/real_time",
          "OneShotFloorStaticC/real_time", "(a) static C: frames + file work", None),
    Ratio(HOST, "one-shot host linked fully static (not shipped)", "OneShotHostFullyStatic/real_time",
          "OneShotMinimalCStatic/real_time", "static C echo", None),
    Ratio(HOST, "static C echo, dynamically linked", "OneShotMinimalC/real_time",
          "OneShotMinimalCStatic/real_time", "static C echo", None),
    Ratio(HOST, "host refused at the identity check", "StartupIdentityRefused/real_time",
          "OneShotMinimalCStatic/real_time", "static C echo", None),
    Ratio(HOST, "host past every check, no message", "StartupChecksPassedNoMessage/real_time",
          "OneShotMinimalCStatic/real_time", "static C echo", None),
]

PEAKS = [
    Peak(HOST, f"host, {name}", f"PeakRss{name}/iterations:3/real_time", 16)
    for name in ("LongTabs", "DenseOpenIDs", "DenseClosedIDs", "ManyTabs", "IgnoredMember")
] + [Peak(INVENTORY, "tabs --json, 256 x 100", "BM_ToolTabsJson/256/manual_time", 32)]


def load(directory):
    """{binary: {run name: {round: (cpu seconds, wall seconds, counters)}}}"""
    runs = {}
    for entry in sorted(os.listdir(directory)):
        if not entry.endswith(".json"):
            continue
        with open(os.path.join(directory, entry)) as file:
            document = json.load(file)
        binary = runs.setdefault(entry[: -len(".json")], {})
        for run in document["benchmarks"]:
            if run.get("run_type") != "iteration" or run.get("error_occurred"):
                continue
            unit = UNITS[run.get("time_unit", "ns")]
            # Programs the benchmark started report their own CPU time; in-process work is the
            # benchmark's CPU time.
            cpu = run["cpu_us"] * 1e-6 if "cpu_us" in run else run["cpu_time"] * unit
            binary.setdefault(run["run_name"], {})[run.get("repetition_index", 0)] = (cpu, run["real_time"] * unit, run)
    return runs


def median_interval(values):
    """The median and a distribution-free interval for it of at least 95 % (or the widest the
    rounds allow), with its coverage."""
    values = sorted(values)
    n = len(values)
    below = 0.0  # P(Binomial(n, 1/2) < j)
    j = 0
    while j < n // 2:
        step = math.comb(n, j) / 2**n
        if below + step > 0.025:
            break
        below += step
        j += 1
    j = max(j, 1)
    coverage = 1 - 2 * sum(math.comb(n, i) for i in range(j)) / 2**n
    return statistics.median(values), values[j - 1], values[n - j], coverage


def ratio_figures(runs, ratio, index):
    binary = runs.get(ratio.binary, {})
    top, bottom = binary.get(ratio.numerator), binary.get(ratio.denominator)
    if not top or not bottom:
        return None
    rounds = sorted(set(top) & set(bottom))
    if not rounds:
        return None
    return median_interval([top[r][index] / bottom[r][index] for r in rounds]), len(rounds)


def describe(figures):
    if figures is None:
        return "-", ""
    (median, low, high, coverage), rounds = figures
    note = "" if coverage >= 0.95 else f" ({coverage:.0%})"
    return f"{median:.2f}", f"{low:.2f}-{high:.2f}{note}"


def verdict(ratio, median):
    if ratio.target is None:
        return ""
    met = median >= ratio.target if ratio.at_least else median <= ratio.target
    return "met" if met else "NOT MET"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results")
    parser.add_argument("--before")
    arguments = parser.parse_args()
    runs = load(arguments.results)
    before = load(arguments.before) if arguments.before else None

    rows = []
    for ratio in RATIOS:
        cpu = ratio_figures(runs, ratio, 0)
        wall = ratio_figures(runs, ratio, 1)
        if cpu is None:
            continue
        target = "" if ratio.target is None else ("≥ " if ratio.at_least else "≤ ") + f"{ratio.target:g}"
        row = [ratio.label, ratio.floor, target, *describe(cpu), str(cpu[1]), describe(wall)[0]]
        if before is not None:
            row += list(describe(ratio_figures(before, ratio, 0)))
        row.append(verdict(ratio, cpu[0][0]))
        rows.append(row)
    header = ["ratio (CPU time)", "against", "target", "median", "95 % interval", "rounds", "wall"]
    if before is not None:
        header += ["before", "interval"]
    header.append("")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    print("  ".join(cell.ljust(width) for cell, width in zip(header, widths)).rstrip())
    for row in rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())

    print()
    for peak in PEAKS:
        figures = runs.get(peak.binary, {}).get(peak.run)
        if not figures:
            continue
        mib = max(counters.get("peak_rss_MiB", 0) for _, _, counters in figures.values())
        line = f"peak RSS, {peak.label}: {mib:.1f} MiB (target ≤ {peak.target} MiB)"
        if before is not None and before.get(peak.binary, {}).get(peak.run):
            earlier = max(c.get("peak_rss_MiB", 0) for _, _, c in before[peak.binary][peak.run].values())
            line += f", before {earlier:.1f} MiB"
        print(line + ("  met" if mib <= peak.target else "  NOT MET"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
