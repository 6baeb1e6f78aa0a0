#!/usr/bin/python3
"""Spread a Zelka batch run over a Dask cluster, or merge the slices of one.

    zelka_sweep.py run DEFINITION --out RESULTS [--csv TABLE] [--seed N] [--slice RUNS]
                   [--runcount N] [--scheduler ADDRESS | --scheduler-file FILE | --local N [--dashboard ADDRESS]]
                   [--zelka-run PATH] [--workdir DIR] [-- ZELKA-RUN OPTIONS...]
    zelka_sweep.py merge --out RESULTS [--csv TABLE] [--runcount N] [--zelka-run PATH] SLICE...

`run` asks zelka-run how many runs the batch has (with the options after --, so --params and
--runcount there count), splits them into slices, plays each slice as
`zelka-run DEFINITION --runs=A-B --seed=N --out=... --csv=... -quiet OPTIONS` on a worker of the
cluster, gathers the slices as they end and writes the same result file and sweep table as one
sequential batch with that seed. The workers must reach zelka-run, the plugins and the definition
under the same paths (a shared folder); relative paths in the definition are taken from
--workdir. The definition may also come after --.

`merge` joins slice files written by hand or by a job array (SLICE is the common part of
`SLICE.txt` and `SLICE.csv`), given in run order, with `zelka-run --merge` (the one beside this
program unless --zelka-run names another). It refuses slices that miss runs, repeat runs or come
out of order; with --runcount it also knows where the batch ends. `run` merges its slices the
same way.
"""

import argparse
import os
import re
import secrets
import signal
import subprocess
import sys
import tempfile

# A --runs value beyond any batch: zelka-run's refusal names the batch's size.
PROBE_RUN = 1000000000
# How often a running slice looks whether it is still wanted, in seconds.
POLL = 0.2


def write(path, text):
    with open(path, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def merge_slices(zelka_run, out, table, runcount, slices):
    """Joins slice files (SLICE.txt, with a table SLICE.csv) with `zelka-run --merge`, which checks
    them and writes nothing unless they make the whole batch; what it says is said as ours.
    Returns 0, or 1 when the slices were refused."""
    command = [zelka_run, "--merge", f"--out={out}"] + ([f"--csv={table}"] if table else []) \
        + ([f"--runcount={runcount}"] if runcount is not None else []) \
        + [os.path.join(".", name) if name.startswith("-") else name for name in slices]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="surrogateescape")
    sys.stdout.write(done.stdout)
    prefix = "zelka-run: "
    for line in done.stderr.splitlines(keepends=True):
        sys.stderr.write("zelka_sweep: " + line[len(prefix):] if line.startswith(prefix) else line)
    return 0 if done.returncode == 0 else 1


def zelka_run_process(command, workdir, files):
    """Starts zelka-run in a session of its own (its process group is killed as one) that dies
    with the thread that starts it, so that a worker killed outright leaves nothing running."""
    import ctypes

    prctl, parent = ctypes.CDLL(None, use_errno=True).prctl, os.getpid()

    def die_with_parent():
        prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
        if os.getppid() != parent:  # the parent died before the line above
            os._exit(1)

    return subprocess.Popen(command, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=files[-1], pass_fds=[f.fileno() for f in files[:-1]], start_new_session=True,
                            preexec_fn=die_with_parent)


def still_wanted():
    """False once the Dask task running this has been cancelled or its worker is closing."""
    try:
        from distributed import get_worker
        worker = get_worker()
        key = worker.get_current_task()
    except (ImportError, ValueError, KeyError):
        return True  # not in a Dask task
    task = worker.state.tasks.get(key)
    return task is not None and task.state not in ("cancelled", "released", "forgotten") \
        and worker.status.name not in ("closing", "closing_gracefully", "closed")


def play(zelka_run, definition, switches, extra, workdir):
    """Runs zelka-run on a worker; returns (exit status, stderr, results, table), None when the
    task was cancelled (zelka-run and its process group are killed then).

    The result file and table are files without a name, handed over as /dev/fd/N: a killed
    worker leaves no temporary folder behind."""
    files = [tempfile.TemporaryFile() for _ in range(3)]
    try:
        out, table = (f"/dev/fd/{f.fileno()}" for f in files[:2])
        command = [zelka_run, definition, *switches, f"--out={out}", f"--csv={table}", "-quiet", *extra]
        process = zelka_run_process(command, workdir, files)
        try:
            while True:
                try:
                    code = process.wait(timeout=POLL)
                    break
                except subprocess.TimeoutExpired:
                    if not still_wanted():
                        return None
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        texts = []
        for f in files:
            f.seek(0)
            texts.append(f.read().decode("utf-8", "surrogateescape"))
        return code, texts[2], texts[0], texts[1]
    finally:
        for f in files:
            f.close()


def batch_size(zelka_run, definition, extra, workdir):
    """The number of runs of the batch zelka-run plays with these options."""
    done = play(zelka_run, definition, [f"--runs={PROBE_RUN}"], extra, workdir)
    if done is None:
        raise RuntimeError("cancelled")
    code, err = done[0], done[1]
    sizes = {int(n) for n in re.findall(r"(\d+) runs?\b", err)} - {PROBE_RUN}
    if code != 2 or len(sizes) != 1:
        raise ValueError(f"cannot tell the batch's size: {zelka_run} says (status {code}): {err.strip()}")
    return sizes.pop()


def play_slice(zelka_run, definition, first, last, seed, workdir, extra):
    """Plays runs first..last on a worker; returns (first, exit status, stderr, results, table)."""
    done = play(zelka_run, definition, [f"--runs={first}-{last}", f"--seed={seed}"], extra, workdir)
    return None if done is None else (first, *done)


def connect(args):
    """(client, local cluster or None)."""
    from distributed import Client, LocalCluster, Worker

    if args.scheduler:
        return Client(args.scheduler), None
    if args.scheduler_file:
        return Client(scheduler_file=args.scheduler_file), None

    class QuietWorker(Worker):
        def __init__(self, *a, **kw):
            super().__init__(*a, **dict(kw, dashboard=False))

    # The slices run in zelka-run processes: the workers can be threads of this process, which
    # talk to the scheduler without any port. The web servers listen on this machine only, the
    # scheduler's with its dashboard only when asked for.
    cluster = LocalCluster(n_workers=args.local or os.cpu_count(), threads_per_worker=1, processes=False,
                           dashboard_address=args.dashboard or "127.0.0.1:0",
                           scheduler_kwargs={"dashboard": bool(args.dashboard)},
                           worker_dashboard_address="127.0.0.1:0", worker_class=QuietWorker)
    try:
        return Client(cluster), cluster
    except BaseException:
        cluster.close()
        raise


class Progress:
    """n/m slices on standard error: one line redrawn on a terminal, a line per tenth otherwise."""

    def __init__(self, total):
        self.total, self.done, self.terminal = total, 0, sys.stderr.isatty()

    def step(self):
        self.done += 1
        if self.terminal:
            print(f"\r{self.done}/{self.total} slices", end="", file=sys.stderr, flush=True)
        elif self.done * 10 // self.total != (self.done - 1) * 10 // self.total:
            print(f"zelka_sweep: {self.done}/{self.total} slices", file=sys.stderr, flush=True)

    def finish(self):
        if self.terminal and self.done:
            print(file=sys.stderr)


def report_loop_error(loop, context):
    """Errors Dask leaves in its event loop (an unread timeout after a worker was lost): said as such.
    They cannot touch the slices, which are all gathered and checked before anything is written."""
    error = context.get("exception")
    what = f"{type(error).__name__}: {error}" if error is not None else context.get("message", "")
    print(f"zelka_sweep: note: Dask let an error of its own pass ({what})", file=sys.stderr)


def run(args):
    from distributed import as_completed

    definition = os.path.abspath(args.definition)
    workdir = os.path.abspath(args.workdir or os.getcwd())
    seed = args.seed if args.seed is not None else secrets.randbits(63)
    extra = ([f"--runcount={args.runcount}"] if args.runcount else []) + list(args.extra)

    client, cluster = connect(args)
    client.loop.asyncio_loop.set_exception_handler(report_loop_error)
    try:
        total = client.submit(batch_size, args.zelka_run, definition, extra, workdir, pure=False).result()
        print(f"Random seed : {seed}", file=sys.stderr)
        workers = max(1, len(client.scheduler_info()["workers"]))
        size = args.slice or max(1, -(-total // (4 * workers)))
        bounds = {a: min(a + size - 1, total) for a in range(1, total + 1, size)}
        futures = [client.submit(play_slice, args.zelka_run, definition, a, b, seed, workdir, extra, pure=False)
                   for a, b in bounds.items()]
        slices, status, progress = {}, 0, Progress(len(futures))
        try:
            # Each slice is fetched as soon as it ends and let go of: a worker lost later does not
            # make the cluster play it again.
            for future, (first, code, err, results, table) in as_completed(futures, with_results=True):
                future.release()
                if code not in (0, 3):
                    progress.finish()
                    sys.stderr.write(err)
                    print(f"zelka_sweep: the slice of runs {first}-{bounds[first]} failed with status {code}",
                          file=sys.stderr)
                    return 1
                if code == 3:
                    sys.stderr.write(err)
                status = max(status, code)
                slices[first] = (results, table)
                progress.step()
            progress.finish()
        finally:
            client.cancel([f for f in futures if not f.done()])
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    # The slices gathered go to files for the merge, in a folder of their own that goes with it.
    with tempfile.TemporaryDirectory(prefix="zelka-sweep-") as folder:
        names = []
        for first, last in bounds.items():
            names.append(os.path.join(folder, f"runs-{first}-{last}"))
            results, table = slices[first]
            write(names[-1] + ".txt", results)
            write(names[-1] + ".csv", table)
        if merge_slices(args.zelka_run, args.out, args.csv, total, names) != 0:
            return 1
    return status


def merge_command(args):
    return merge_slices(args.zelka_run, args.out, args.csv, args.runcount, args.slices)


def version():
    """The version of the installation this program ships with: that of the zelka-run beside it."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zelka-run")
    done = subprocess.run([beside, "--version"], capture_output=True, text=True, timeout=60)
    words = done.stdout.split()
    if done.returncode != 0 or len(words) != 2:
        raise ValueError(f"{beside} --version failed: {done.stderr.strip() or done.stdout.strip()}")
    return words[1]


class VersionAction(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the program's version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            print(f"{parser.prog} {version()}")
        except (OSError, ValueError, subprocess.TimeoutExpired) as e:
            parser.exit(1, f"zelka_sweep: {e}\n")
        parser.exit()


def parse(argv):
    # Everything after the first "--" of `run` goes to zelka-run, wherever the definition is.
    argv = list(sys.argv[1:] if argv is None else argv)
    extra = []
    if argv[:1] == ["run"] and "--" in argv:
        cut = argv.index("--")
        argv, extra = argv[:cut], argv[cut + 1:]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action=VersionAction)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("run", help="play a batch on a Dask cluster")
    p.add_argument("definition", nargs="?", help="the definition (or the first plain word after --)")
    p.add_argument("--out", required=True, help="the merged result file")
    p.add_argument("--csv", help="the merged sweep table")
    p.add_argument("--seed", type=int, help="the seed of the whole batch (drawn and printed when absent)")
    p.add_argument("--slice", type=int, help="runs per slice (default: about four slices per worker)")
    p.add_argument("--runcount", type=int, help="overrides the definition's runcount")
    p.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://10.0.0.5:8786")
    p.add_argument("--scheduler-file", help="a scheduler's file (dask scheduler --scheduler-file)")
    p.add_argument("--local", type=int, help="workers of a cluster on this machine when no scheduler is given")
    p.add_argument("--dashboard", help="with --local: the address of the scheduler's dashboard, e.g. 127.0.0.1:8787")
    p.add_argument("--zelka-run", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "zelka-run"),
                   help="zelka-run as the workers reach it (default: beside this program)")
    p.add_argument("--workdir", help="working folder of the slices (default: this one)")
    m = sub.add_parser("merge", help="join slices into one result file and table")
    m.add_argument("--out", required=True)
    m.add_argument("--csv")
    m.add_argument("--runcount", type=int, help="the batch's runs: slices missing at its end are found too")
    m.add_argument("--zelka-run", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "zelka-run"),
                   help="the zelka-run that merges (default: beside this program)")
    m.add_argument("slices", nargs="+")
    args = parser.parse_args(argv)
    if args.command == "run":
        args.extra = extra
        if args.definition is None:
            plain = [i for i, word in enumerate(extra) if not word.startswith("-")]
            if not plain:
                parser.error("the definition is missing")
            args.definition = extra.pop(plain[0])
        if args.dashboard and (args.scheduler or args.scheduler_file):
            parser.error("--dashboard is for the cluster of --local")
    return args


def stop(signal_number, frame):
    raise KeyboardInterrupt


def main(argv=None):
    args = parse(argv)
    signal.signal(signal.SIGTERM, stop)
    try:
        return run(args) if args.command == "run" else merge_command(args)
    except KeyboardInterrupt:
        print("\nzelka_sweep: stopped", file=sys.stderr)
        return 130
    except (OSError, ValueError) as e:
        print(f"zelka_sweep: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # a lost scheduler, a task that raised...: said, never a silent success
        print(f"zelka_sweep: {type(e).__name__}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
