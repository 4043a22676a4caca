"""Prints the benchmark table from the results file that bench/run writes.

Lines of the results file, tab-separated:
  row  ID  WORK  UNIT  REFERENCE-NAME  TARGET-KIND  TARGET-VALUE  TARGET-TEXT
  fig  ID  VALUE          one run of the service's figure
  ref  ID  VALUE          one run of the reference, measured in the same run
  bad  ID  TEXT           a run that must not count (errors, wrong status)
  cmd  ID  LABEL  COMMAND the command behind the figure or the reference
Target kinds: min-ratio (figure/reference >= value), max-ratio (figure/reference <= value),
max (figure <= value), info (no target: a figure to compare between runs).
"""
import statistics
import sys


def fmt(v, unit):
    if v is None:
        return "-"
    if abs(v) >= 1000:
        s = f"{v:,.0f}"
    elif abs(v) >= 100:
        s = f"{v:.0f}"
    elif abs(v) >= 10:
        s = f"{v:.1f}"
    else:
        s = f"{v:.2f}"
    return f"{s} {unit}".strip()


def main(path, header):
    rows, order = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            kind, rid = parts[0], parts[1]
            if kind == "row":
                rows[rid] = {"work": parts[2], "unit": parts[3], "refname": parts[4], "kind": parts[5],
                             "target": float(parts[6]), "ttext": parts[7], "fig": [], "ref": [], "bad": [],
                             "cmd": []}
                order.append(rid)
            elif kind in ("fig", "ref"):
                rows[rid][kind].append(float(parts[2]))
            elif kind == "bad":
                rows[rid]["bad"].append(parts[2])
            elif kind == "cmd":
                rows[rid]["cmd"].append((parts[2], parts[3]))

    out = []
    table = [("Row", "Work", "Figure", "Reference", "Ratio", "Target", "Result")]
    met_count = 0
    for rid in order:
        r = rows[rid]
        fig = statistics.median(r["fig"]) if r["fig"] else None
        ref = statistics.median(r["ref"]) if r["ref"] else None
        ratio = fig / ref if fig is not None and ref else None
        if fig is None or r["bad"]:
            result = "no result"
        elif r["kind"] == "info":
            result = "-"
        elif r["kind"] == "min-ratio":
            result = "met" if ratio is not None and ratio >= r["target"] else "not met"
        elif r["kind"] == "max-ratio":
            result = "met" if ratio is not None and ratio <= r["target"] else "not met"
        else:
            result = "met" if fig <= r["target"] else "not met"
        met_count += result == "met"
        runs = f" ({len(r['fig'])} runs)" if len(r["fig"]) != 3 else ""
        reftext = "-" if ref is None else f"{r['refname']} {fmt(ref, r['unit'])}".strip()
        table.append((rid, r["work"], fmt(fig, r["unit"]) + runs, reftext,
                      "-" if ratio is None else f"{ratio:.2f}", r["ttext"], result))
        r["result"] = result

    widths = [max(len(t[i]) for t in table) for i in range(len(table[0]))]
    out.append(header)
    out.append("")
    for n, t in enumerate(table):
        out.append("  ".join(c.ljust(w) for c, w in zip(t, widths)).rstrip())
        if n == 0:
            out.append("  ".join("-" * w for w in widths))
    out.append("")
    targets = sum(rows[rid]["kind"] != "info" for rid in order)
    out.append(f"{met_count} of {targets} targets met. Figures are medians of the runs; the ratio is "
               "median figure / median reference.")
    out.append("")
    out.append("Commands (ports on 127.0.0.1; $BENCH is the scratch directory):")
    for rid in order:
        r = rows[rid]
        out.append(f"  {rid} {r['work']}")
        for label, cmd in r["cmd"]:
            out.append(f"      {label}: {cmd}")
        for b in r["bad"]:
            out.append(f"      not counted: {b}")
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "Nookery benchmark"))
