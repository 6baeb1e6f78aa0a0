#!/usr/bin/python3
"""Spread a Zelka batch run over a Dask cluster, or merge the slices of one.

    zelka_sweep.py run DEFINITION --out RESULTS [--csv TABLE] [--seed N] [--slice RUNS]
                   [--scheduler ADDRESS | --scheduler-file FILE | --local N]
                   [--zelka-run PATH] [--workdir DIR] [-- ZELKA-RUN OPTIONS...]
    zelka_sweep.py merge --out RESULTS [--csv TABLE] SLICE...

`run` splits the batch's runs into slices, plays each slice as
`zelka-run DEFINITION --runs=A-B --seed=N --out=... --csv=... -quiet` on a worker of the
cluster, gathers the slices and writes the same result file and sweep table as one sequential
batch with that seed. The workers must reach zelka-run, the plugins and the definition under the
same paths (a shared folder); relative paths in the definition are taken from --workdir.

`merge` joins slice files written by hand or by a job array (SLICE is the common part of
`SLICE.txt` and `SLICE.csv`), in the order given.
"""

import argparse
import csv
import io
import os
import re
import secrets
import subprocess
import sys
import tempfile

FIXED_COLUMNS = ["run", "match", "seed", "params", "stop_reason", "elapsed", "coverage", "collisions", "result"]


def key_value_tokens(text):
    """key=value words of a text, first value of each key, as zelka-run reads them."""
    tokens = {}
    for word in re.split(r"[ \t\r\n]+", text):
        eq = word.find("=")
        if eq > 0 and word[:eq] not in tokens:
            tokens[word[:eq]] = word[eq + 1:]
    return tokens


def format_table(rows):
    """The sweep table of rows (dicts of the fixed columns), as zelka-run --csv writes it."""
    param_keys, result_keys = [], []
    for row in rows:
        for key in key_value_tokens(row["params"]):
            if key not in param_keys:
                param_keys.append(key)
        for key in key_value_tokens(row["result"]):
            if key not in result_keys:
                result_keys.append(key)
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(FIXED_COLUMNS + ["param." + k for k in param_keys] + ["result." + k for k in result_keys])
    for row in rows:
        params, result = key_value_tokens(row["params"]), key_value_tokens(row["result"])
        writer.writerow([row[c] for c in FIXED_COLUMNS] + [params.get(k, "") for k in param_keys]
                        + [result.get(k, "") for k in result_keys])
    return out.getvalue()


def read_rows(table_text):
    reader = csv.DictReader(io.StringIO(table_text, newline=""))
    missing = [c for c in FIXED_COLUMNS if c not in (reader.fieldnames or [])]
    if missing:
        raise ValueError("not a sweep table: missing column(s) " + ", ".join(missing))
    return [{c: row[c] for c in FIXED_COLUMNS} for row in reader]


def merge(slices):
    """Result records and table rows of (results text, table text) slices, in slice order."""
    results, rows = "", []
    for records, table in slices:
        results += records
        if table is not None:
            rows += read_rows(table)
    return results, format_table(rows)


def batch_run_count(definition):
    """[batchrun] runcount of a definition: names ignore case, the first occurrence wins."""
    section, count = None, None
    with open(definition, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in ";#":
                continue
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip().lower()
            elif section == "batchrun" and "=" in line and count is None:
                key, value = line.split("=", 1)
                if key.strip().lower() == "runcount":
                    value = value.strip().strip('"')
                    count = int(value) if re.fullmatch(r"[+-]?\d+", value) else 1
    return count if count is not None else 1


def play_slice(zelka_run, definition, first, last, seed, workdir, extra):
    """Runs one slice on a worker; returns (first, exit status, stderr, results, table)."""
    with tempfile.TemporaryDirectory(prefix="zelka-slice-") as tmp:
        out, table = os.path.join(tmp, "slice.txt"), os.path.join(tmp, "slice.csv")
        done = subprocess.run([zelka_run, definition, f"--runs={first}-{last}", f"--seed={seed}", f"--out={out}",
                               f"--csv={table}", "-quiet", *extra], cwd=workdir, capture_output=True, text=True)
        read = lambda path: open(path, newline="", encoding="utf-8", errors="surrogateescape").read() \
            if os.path.exists(path) else ""
        return first, done.returncode, done.stderr, read(out), read(table)


def run(args):
    from distributed import Client, LocalCluster

    definition = os.path.abspath(args.definition)
    workdir = os.path.abspath(args.workdir or os.getcwd())
    total = args.runcount or batch_run_count(definition)
    seed = args.seed if args.seed is not None else secrets.randbits(63)
    print(f"Random seed : {seed}", file=sys.stderr)
    extra = list(args.extra) + ([f"--runcount={args.runcount}"] if args.runcount else [])

    if args.scheduler:
        client = Client(args.scheduler)
    elif args.scheduler_file:
        client = Client(scheduler_file=args.scheduler_file)
    else:
        client = Client(LocalCluster(n_workers=args.local or os.cpu_count(), threads_per_worker=1,
                                     dashboard_address=None, host="127.0.0.1"))
    with client:
        workers = max(1, len(client.scheduler_info()["workers"]))
        size = args.slice or max(1, -(-total // (4 * workers)))
        bounds = [(a, min(a + size - 1, total)) for a in range(1, total + 1, size)]
        futures = [client.submit(play_slice, args.zelka_run, definition, a, b, seed, workdir, extra, pure=False)
                   for a, b in bounds]
        slices, status = {}, 0
        for done, future in enumerate(futures, 1):
            first, code, err, results, table = future.result()
            if code not in (0, 3):
                sys.stderr.write(err)
                print(f"zelka_sweep: the slice from run {first} failed with status {code}", file=sys.stderr)
                return 1
            status = max(status, code)
            slices[first] = (results, table)
            print(f"\r{done}/{len(futures)} slices", end="", file=sys.stderr, flush=True)
        print(file=sys.stderr)
    results, table = merge([slices[a] for a, _ in bounds])
    write(args.out, results)
    if args.csv:
        write(args.csv, table)
    return status


def write(path, text):
    with open(path, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def merge_command(args):
    slices = []
    for prefix in args.slices:
        with open(prefix + ".txt", newline="", encoding="utf-8", errors="surrogateescape") as f:
            records = f.read()
        table = None
        if args.csv:
            with open(prefix + ".csv", newline="", encoding="utf-8", errors="surrogateescape") as f:
                table = f.read()
        slices.append((records, table))
    results, table = merge(slices)
    write(args.out, results)
    if args.csv:
        write(args.csv, table)
    return 0


def version():
    """The version of the installation this program ships with: that of the zelka-run beside it."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zelka-run")
    try:
        done = subprocess.run([beside, "--version"], capture_output=True, text=True, timeout=60)
    except OSError as e:
        return f"unknown ({e})"
    return done.stdout.split()[-1] if done.returncode == 0 and done.stdout.split() else "unknown"


class VersionAction(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the program's version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"{parser.prog} {version()}")
        parser.exit()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action=VersionAction)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("run", help="play a batch on a Dask cluster")
    p.add_argument("definition")
    p.add_argument("--out", required=True, help="the merged result file")
    p.add_argument("--csv", help="the merged sweep table")
    p.add_argument("--seed", type=int, help="the seed of the whole batch (drawn and printed when absent)")
    p.add_argument("--slice", type=int, help="runs per slice (default: about four slices per worker)")
    p.add_argument("--runcount", type=int, help="overrides the definition's runcount")
    p.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://10.0.0.5:8786")
    p.add_argument("--scheduler-file", help="a scheduler's file (dask scheduler --scheduler-file)")
    p.add_argument("--local", type=int, help="workers of a local cluster when no scheduler is given")
    p.add_argument("--zelka-run", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "zelka-run"),
                   help="zelka-run as the workers reach it (default: beside this program)")
    p.add_argument("--workdir", help="working folder of the slices (default: this one)")
    p.add_argument("extra", nargs="*", help="more zelka-run options, after --")
    m = sub.add_parser("merge", help="join slices into one result file and table")
    m.add_argument("--out", required=True)
    m.add_argument("--csv")
    m.add_argument("slices", nargs="+")
    args = parser.parse_args(argv)
    try:
        return run(args) if args.command == "run" else merge_command(args)
    except (OSError, ValueError) as e:
        print(f"zelka_sweep: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
