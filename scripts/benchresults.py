# What the benchmark summaries share: the JSON results of one run, medians
# when the run had repetitions, and the cells of a table.
import json
import statistics


def load(folder):
    """{run name: [benchmark entries]}, medians first when there are any."""
    runs = {}
    for path in sorted(folder.glob("*.json")):
        for entry in json.loads(path.read_text()).get("benchmarks", []):
            name = entry.get("run_name", entry["name"])
            runs.setdefault(name, []).append(entry)
    return runs


def value(entries, field):
    medians = [e for e in entries if e.get("aggregate_name") == "median"]
    if medians:
        return medians[0].get(field)
    values = [e[field] for e in entries if e.get("run_type", "iteration") == "iteration" and field in e]
    return statistics.median(values) if values else None


def find(runs, prefix, field):
    for name, entries in runs.items():
        if name.startswith(prefix) or name == prefix.rstrip(":"):
            return value(entries, field)
    return None


def ratio(a, b):
    return f"{a / b:.2f}x" if a is not None and b else "-"


def cell(milliseconds):
    return f"{milliseconds:.2f}" if milliseconds is not None else "-"


def exact(runs, name, field):
    """The value of the one run of that name, or None."""
    return value(runs[name], field) if name in runs else None


def print_table(rows):
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())
