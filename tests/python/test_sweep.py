"""The Dask sweep program against a scheduler and two workers on 127.0.0.1, its merge and the Slurm
recipe give the sequential batch's result file and sweep table byte for byte; wrong slices are
refused, and a lost worker or a stopped sweep leaves nothing running and no temporary file."""

import os
import re
import signal
import socket
import subprocess
import time

import pytest

BIN = os.environ["ZELKA_BIN_DIR"]
SOURCE = os.environ["ZELKA_SOURCE_DIR"]
PLUGINS = os.environ["ZELKA_TEST_PLUGIN_DIR"]
ZELKA_RUN = os.path.join(BIN, "zelka-run")
SWEEP = os.path.join(BIN, "zelka_sweep.py")
PYTHON = "/usr/bin/python3"
TIMEOUT = 300


def definition(runs, controller=f"{BIN}/avoider.so", infile="params.txt"):
    """The sweep batch the runner's tests play too (tests/fixtures/sweep.sdf), for `runs` runs."""
    with open(os.path.join(SOURCE, "tests", "fixtures", "sweep.sdf"), encoding="utf-8") as f:
        text = f.read().replace("@BIN@", BIN).replace("@RUNS@", str(runs))
    return text.replace(f"{BIN}/avoider.so", controller).replace("infile = params.txt", f"infile = {infile}")


@pytest.fixture(scope="module")
def batch(tmp_path_factory):
    """A 12-run sweep of the sample avoider, played once in sequence (results.txt, seq.csv)."""
    folder = tmp_path_factory.mktemp("sweep")
    (folder / "sweep.sdf").write_text(definition(12))
    subprocess.run([ZELKA_RUN, "--grid=speed=0.4:0.95:0.05 turn=0.7", "--out=params.txt"], cwd=folder, check=True)
    subprocess.run([ZELKA_RUN, "--grid=speed=0.5:0.9:0.1 turn=0.6,0.9", "--out=other.txt"], cwd=folder, check=True)
    subprocess.run([ZELKA_RUN, "sweep.sdf", "--seed=11", "--csv=seq.csv", "-quiet"], cwd=folder, check=True,
                   timeout=TIMEOUT)
    return folder


def read(path):
    with open(path, newline="", encoding="utf-8") as f:
        return f.read()


def start(args, cwd, log, env=None):
    return subprocess.Popen(args, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, start_new_session=True, env=env)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def wait_for(condition, what, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.05)


class Cluster:
    """A scheduler and two workers (without nanny: a worker is one process) on 127.0.0.1."""

    def __init__(self, folder, env=None):
        self.file = folder / "scheduler.json"
        self.log = open(folder / "cluster.log", "w")
        self.scheduler = start([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--scheduler-file",
                                str(self.file)], folder, self.log)
        self.workers = []
        try:
            wait_for(self.file.exists, "the scheduler")
            self.workers = [start([PYTHON, "-m", "distributed.cli.dask_worker", "--scheduler-file", str(self.file),
                                   "--host", "127.0.0.1", "--nworkers", "1", "--nthreads", "1", "--no-nanny",
                                   "--no-dashboard", "--dashboard-address", "127.0.0.1:0"], folder, self.log, env)
                            for _ in range(2)]
        except BaseException:
            self.close()
            raise

    def close(self):
        for process in reversed(self.workers + [self.scheduler]):
            stop(process)
        self.log.close()


@pytest.fixture(scope="module")
def cluster(batch):
    c = Cluster(batch)
    yield c
    c.close()


def sweep(args, cwd, **kw):
    return subprocess.run([PYTHON, SWEEP, *args], cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT, **kw)


def test_dask_cluster_gives_the_sequential_batch(batch, cluster):
    done = sweep(["run", "sweep.sdf", "--out=dask.txt", "--csv=dask.csv", "--seed=11", "--slice=5",
                  "--scheduler-file", str(cluster.file)], batch)
    assert done.returncode == 0, done.stderr + read(batch / "cluster.log")
    assert read(batch / "dask.txt") == read(batch / "results.txt")
    assert read(batch / "dask.csv") == read(batch / "seq.csv")
    assert read(batch / "seq.csv").count("\r\n") == 25
    # Progress into a log is whole lines.
    assert "\r" not in done.stderr and "3/3 slices" in done.stderr


@pytest.mark.parametrize("name, args, options", [
    ("options after the definition", ["sweep.sdf", "--"], ["--params=other.txt", "--runcount=7"]),
    ("the definition after --", ["--"], ["sweep.sdf", "--params=other.txt", "--runcount=7"]),
    ("the definition last", ["--"], ["--params=other.txt", "--runcount=7", "sweep.sdf"]),
    ("the sweep's own run count", ["--runcount=7", "sweep.sdf", "--"], ["--params=other.txt"]),
    ("parameter lines without a run count", ["sweep.sdf", "--"], ["--params=other.txt"]),
])
def test_zelka_run_options_after_the_separator_shape_the_sweep(batch, cluster, name, args, options):
    """The runs sliced are those zelka-run plays with the same options."""
    tag = re.sub(r"\W", "-", name)
    switches = sorted(a for a in args + options if a.startswith("--") and a != "--")
    reference = "seq" + re.sub(r"\W", "-", "".join(switches))
    if not (batch / f"{reference}.txt").exists():
        subprocess.run([ZELKA_RUN, "sweep.sdf", *switches, "--seed=11", f"--out={reference}.txt",
                        f"--csv={reference}.csv", "-quiet"], cwd=batch, check=True, timeout=TIMEOUT)
    done = sweep(["run", f"--out={tag}.txt", f"--csv={tag}.csv", "--seed=11", "--slice=3", "--scheduler-file",
                  str(cluster.file), *args, *options], batch)
    assert done.returncode == 0, done.stderr
    assert read(batch / f"{tag}.txt") == read(batch / f"{reference}.txt")
    assert read(batch / f"{tag}.csv") == read(batch / f"{reference}.csv")
    assert "speed=0.5 turn=0.6" in read(batch / f"{tag}.txt")


@pytest.mark.parametrize("args, status, error", [
    (["nowhere.sdf"], 1, "zelka_sweep: cannot tell the batch's size: "),
    (["crash.sdf"], 1, "zelka_sweep: the slice of runs 1-3 failed with status "),
    (["--dashboard=127.0.0.1:8787", "sweep.sdf"], 2, "--dashboard is for the cluster of --local"),
    (["--"], 2, "the definition is missing"),
])
def test_a_sweep_that_cannot_be_played_says_why(batch, cluster, args, status, error):
    """A plugin crash in a slice played in sequence loses the slice: the sweep fails."""
    (batch / "crash.sdf").write_text(definition(3, controller=f"{PLUGINS}/ctl_fault.so", infile="crash.params"))
    (batch / "crash.params").write_text("go\r\ncrash\r\ngo\r\n")
    done = sweep(["run", "--out=never.txt", "--slice=3", "--scheduler-file", str(cluster.file), *args], batch)
    assert done.returncode == status
    assert error in done.stderr
    assert not (batch / "never.txt").exists()


@pytest.fixture(scope="module")
def slices(batch):
    """The batch in three slices of a job array: part-1, part-5, part-9."""
    for first, last in [(1, 4), (5, 8), (9, 12)]:
        subprocess.run([ZELKA_RUN, "sweep.sdf", f"--runs={first}-{last}", "--seed=11", f"--out=part-{first}.txt",
                        f"--csv=part-{first}.csv", "-quiet"], cwd=batch, check=True, timeout=TIMEOUT)
    (batch / "mixed.txt").write_bytes((batch / "part-1.txt").read_bytes())
    (batch / "mixed.csv").write_bytes((batch / "part-5.csv").read_bytes())
    for name in ("part-5b.txt", "part-5b.csv"):
        (batch / name).write_bytes((batch / name.replace("5b", "5")).read_bytes())
    (batch / "empty.txt").write_text("")
    (batch / "empty.csv").write_bytes(read(batch / "part-1.csv").split("\r\n")[0].encode() + b"\r\n")
    (batch / "bad.txt").write_text("")
    (batch / "bad.csv").write_text("a,b\r\n1,2\r\n")
    return batch


@pytest.mark.parametrize("args", [
    ["part-1", "part-5", "part-9"],
    ["--runcount=12", "part-1", "part-5", "part-9"],
])
def test_merging_slices_of_a_job_array_gives_the_sequential_batch(slices, args):
    done = sweep(["merge", "--out=merged.txt", "--csv=merged.csv", *args], slices)
    assert done.returncode == 0, done.stderr
    assert read(slices / "merged.txt") == read(slices / "results.txt")
    assert read(slices / "merged.csv") == read(slices / "seq.csv")


@pytest.mark.parametrize("args, error", [
    (["part-1", "part-9"], "run(s) 5-8 missing"),
    (["--runcount=12", "part-1", "part-5"], "run(s) 9-12 missing"),
    (["part-1", "part-5", "part-1", "part-9"], "run(s) 1-4 repeated (in part-1)"),
    (["part-1", "part-5", "part-5b", "part-9"], "run(s) 5-8 repeated (in part-5, part-5b)"),
    (["part-5", "part-1", "part-9"], "part-1 (runs 1-4) comes after part-5 (runs 5-8): give the slices in run order"),
    (["--runcount=8", "part-1", "part-5", "part-9"], "run(s) 9-12 beyond the batch's 8 runs"),
    (["part-1", "mixed", "part-9"], "mixed: the result file holds runs 1-4, the table runs 5-8"),
    (["part-1", "empty", "part-5", "part-9"], "empty holds no run"),
    (["bad"], "bad.csv: not a sweep table: missing column(s) run, match"),
    (["part-1", "part-2", "part-5", "part-9"], "slice file(s) not found: part-2.txt, part-2.csv"),
])
def test_wrong_slices_are_refused(slices, args, error):
    done = sweep(["merge", "--out=refused.txt", "--csv=refused.csv", *args], slices)
    assert done.returncode == 1
    assert f"zelka_sweep: {error}" in done.stderr
    assert not (slices / "refused.txt").exists() and not (slices / "refused.csv").exists()


def cluster_section():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    return re.search(r"^### On a cluster\n(.*?)(?=^## )", text, re.S | re.M).group(1)


def test_the_slurm_recipe_plays_the_whole_batch_task_by_task(tmp_path):
    """The README's scripts, with SLURM_ARRAY_TASK_ID set in turn, merged: the sequential batch. A run
    that fails (a crashing plugin) leaves its slice whole and its task successful; a missing slice
    stops the merge."""
    section = cluster_section()
    for script in ("sweep.sbatch", "merge.sbatch"):
        assert "```bash\n" + read(os.path.join(SOURCE, "examples", "cluster", script)) + "```" in section
    (tmp_path / "fault.sdf").write_text(definition(1, controller=f"{PLUGINS}/ctl_fault.so", infile="lines.params"))
    (tmp_path / "lines.params").write_text("go 1\r\ngo 2\r\ngo 3\r\ncrash\r\ngo 5\r\ngo 6\r\ngo 7\r\n")
    done = subprocess.run([ZELKA_RUN, "fault.sdf", "--params=lines.params", "--runcount=7", "--seed=5", "--jobs=2",
                           "--out=seq.txt", "--csv=seq.csv", "-quiet"], cwd=tmp_path, timeout=TIMEOUT)
    assert done.returncode == 3
    env = dict(os.environ, ZELKA=BIN, DEFINITION="fault.sdf", PARAMS="lines.params", RUNS="7", SLICE="3", SEED="5")
    logs = []
    for task in range(3):
        done = subprocess.run(["bash", os.path.join(BIN, "sweep.sbatch")], cwd=tmp_path, capture_output=True,
                              text=True, timeout=TIMEOUT, env=dict(env, SLURM_ARRAY_TASK_ID=str(task)))
        assert done.returncode == 0, done.stderr
        logs.append(done.stderr)
    assert ["run(s) failed" in log for log in logs] == [False, True, False]
    merge = ["bash", os.path.join(BIN, "merge.sbatch")]
    done = subprocess.run(merge, cwd=tmp_path, capture_output=True, text=True, timeout=TIMEOUT, env=env)
    assert done.returncode == 0, done.stderr
    assert "zelka_sweep: run(s) 4 failed: their records in sweep.txt say why" in done.stderr
    assert read(tmp_path / "sweep.txt") == read(tmp_path / "seq.txt")
    assert read(tmp_path / "sweep.csv") == read(tmp_path / "seq.csv")
    assert read(tmp_path / "sweep.csv").count("\r\n") == 1 + 6 * 2 + 1
    failed = subprocess.run(r"grep -B2 '^\*\*\* run failed' sweep.txt", shell=True, cwd=tmp_path,
                            capture_output=True).stdout
    assert failed.startswith(b"[4]\r\nparams=crash\r\n*** run failed : ")
    (tmp_path / "slice-4.txt").unlink()
    (tmp_path / "sweep.txt").unlink()
    done = subprocess.run(merge, cwd=tmp_path, capture_output=True, text=True, timeout=TIMEOUT, env=env)
    assert done.returncode == 1 and "slice file(s) not found: slice-4.txt\n" in done.stderr
    assert not (tmp_path / "sweep.txt").exists()


def hold_slice(folder):
    """A zelka-run for the sweep that, the first time it is asked for runs 5-6, plays a controller
    call that never returns instead (a slice in full swing), after writing its process id to held/pid."""
    (folder / "hang.sdf").write_text(definition(12, controller=f"{PLUGINS}/ctl_fault.so", infile="hang.params"))
    (folder / "hang.params").write_text("hang\r\n" * 12)
    (folder / "tmp").mkdir()
    wrapper = folder / "zelka-run"
    wrapper.write_text(f"""#!/bin/sh
case " $* " in
*" --runs=5-6 "*) if mkdir '{folder}/held' 2>/dev/null; then
    echo $$ > '{folder}/held/pid.part' && mv '{folder}/held/pid.part' '{folder}/held/pid'
    shift; exec '{ZELKA_RUN}' '{folder}/hang.sdf' "$@"
  fi ;;
esac
exec '{ZELKA_RUN}' "$@"
""")
    wrapper.chmod(0o755)
    pid_file = folder / "held" / "pid"

    def held(process):
        wait_for(lambda: pid_file.exists() or process.poll() is not None, "the held slice")
        assert pid_file.exists(), process.communicate()[1]
        return int(pid_file.read_text())

    return str(wrapper), held


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def parent(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def zelka_runs_in(folder):
    """Live zelka-run processes working in folder."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            if os.readlink(f"/proc/{entry}/exe") == ZELKA_RUN and os.readlink(f"/proc/{entry}/cwd") == str(folder) \
                    and alive(entry):
                found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


@pytest.fixture
def reaped(tmp_path):
    """A zelka-run still working in tmp_path when the test ends (it failed) is killed."""
    yield tmp_path
    for pid in zelka_runs_in(tmp_path):
        os.kill(pid, signal.SIGKILL)


def left_in(folder):
    """What is in a temporary folder besides the workers' own (Dask's)."""
    return [name for name in os.listdir(folder) if name != "dask-worker-space"]


@pytest.mark.usefixtures("reaped")
@pytest.mark.parametrize("lost", ["worker", "sweep"])
def test_a_lost_worker_or_a_stopped_sweep_leaves_nothing_behind(batch, tmp_path, lost):
    """SIGKILL to the worker playing a slice: its zelka-run goes with it and the slice is played again
    on the other worker, giving the sequential batch. SIGTERM to the sweep: the cluster lives on, the
    slice it was playing is cancelled and its zelka-run killed. Either way no temporary file stays."""
    for name in ("sweep.sdf", "params.txt"):
        (tmp_path / name).write_bytes((batch / name).read_bytes())
    zelka_run, held_slice = hold_slice(tmp_path)
    c = Cluster(tmp_path, env=dict(os.environ, TMPDIR=str(tmp_path / "tmp")))
    try:
        process = subprocess.Popen([PYTHON, SWEEP, "run", "sweep.sdf", "--out=dask.txt", "--csv=dask.csv",
                                    "--seed=11", "--slice=2", "--scheduler-file", str(c.file),
                                    f"--zelka-run={zelka_run}"], cwd=tmp_path, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            held = held_slice(process)
            worker = parent(held)
            assert worker in [w.pid for w in c.workers]
            if lost == "worker":
                os.kill(worker, signal.SIGKILL)
            else:
                process.send_signal(signal.SIGTERM)
            out, err = process.communicate(timeout=TIMEOUT)
        finally:
            stop(process)
        wait_for(lambda: not alive(held), "the held zelka-run to end", 20)
        if lost == "sweep":
            assert process.returncode == 130, err
            assert [w.poll() for w in c.workers] == [None, None]
        else:
            assert process.returncode == 0, err + read(tmp_path / "cluster.log")
        # Every error is reported, none left for the event loop to find.
        assert "never retrieved" not in err, err
    finally:
        c.close()
    assert zelka_runs_in(tmp_path) == []
    assert left_in(tmp_path / "tmp") == []
    if lost == "worker":
        assert read(tmp_path / "dask.txt") == read(batch / "results.txt")
        assert read(tmp_path / "dask.csv") == read(batch / "seq.csv")
    else:
        assert not (tmp_path / "dask.txt").exists()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(parent(entry), []).append(int(entry))
            except (OSError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def listening_addresses(pids):
    """(address, port) of the TCP sockets the processes listen on, from /proc/net/tcp and tcp6."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    link = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue
                if link.startswith("socket:["):
                    inodes.add(link[8:-1])
        except OSError:
            pass
    found = []
    for table, family in (("tcp", socket.AF_INET), ("tcp6", socket.AF_INET6)):
        with open(f"/proc/net/{table}") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] != "0A" or fields[9] not in inodes:  # 0A: listening
                    continue
                address, port = fields[1].split(":")
                raw = bytes.fromhex(address)
                # The kernel writes the address as 32-bit words in the machine's byte order.
                raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                found.append((socket.inet_ntop(family, raw), int(port, 16)))
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.usefixtures("reaped")
@pytest.mark.parametrize("dashboard", [False, True])
def test_a_local_cluster_listens_on_this_machine_only_and_stops_whole(batch, tmp_path, dashboard):
    """--local: the scheduler and the workers listen on 127.0.0.1 only, the dashboard only where asked.
    SIGTERM to the sweep mid-slice: status 130, no zelka-run left, no temporary file."""
    for name in ("sweep.sdf", "params.txt"):
        (tmp_path / name).write_bytes((batch / name).read_bytes())
    zelka_run, held_slice = hold_slice(tmp_path)
    port = free_port() if dashboard else None
    process = subprocess.Popen([PYTHON, SWEEP, "run", "sweep.sdf", "--out=local.txt", "--seed=11", "--slice=2",
                                "--local=2", f"--zelka-run={zelka_run}"]
                               + ([f"--dashboard=127.0.0.1:{port}"] if dashboard else []),
                               cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True, env=dict(os.environ, TMPDIR=str(tmp_path / "tmp")))
    try:
        held = held_slice(process)
        addresses = listening_addresses(descendants(process.pid))
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=TIMEOUT)
    finally:
        stop(process)
    # At least the web servers of the scheduler and the two workers.
    assert len(addresses) >= 3, addresses
    assert {a for a, _ in addresses} == {"127.0.0.1"}, addresses
    assert (("127.0.0.1", port) in addresses) == dashboard
    assert process.returncode == 130, err
    assert "zelka_sweep: stopped" in err
    wait_for(lambda: not alive(held), "the held zelka-run to end", 20)
    assert zelka_runs_in(tmp_path) == []
    assert left_in(tmp_path / "tmp") == []


@pytest.fixture(scope="module")
def paired(batch):
    """The batch on three paired layouts, in sequence (paired.txt, paired.csv) and in three slices."""
    common = ["sweep.sdf", "--seed=11", "--layouts=3", "-quiet"]
    subprocess.run([ZELKA_RUN, *common, "--out=paired.txt", "--csv=paired.csv"], cwd=batch, check=True,
                   timeout=TIMEOUT)
    for first, last in [(1, 4), (5, 8), (9, 12)]:
        subprocess.run([ZELKA_RUN, *common, f"--runs={first}-{last}", f"--out=paired-{first}.txt",
                        f"--csv=paired-{first}.csv"], cwd=batch, check=True, timeout=TIMEOUT)
    return batch


def test_paired_layouts_keep_the_sequential_batch_on_a_cluster_and_in_merged_slices(paired, cluster):
    header, *rows = read(paired / "paired.csv").split("\r\n")[:-1]
    assert header.startswith("run,match,layout,seed,params,")
    assert [row.split(",")[:3] for row in rows[:4]] == [["1", "1", "1"], ["1", "2", "2"], ["1", "3", "3"],
                                                        ["2", "1", "1"]]
    done = sweep(["run", "sweep.sdf", "--out=dask-paired.txt", "--csv=dask-paired.csv", "--seed=11", "--slice=5",
                  "--scheduler-file", str(cluster.file), "--", "--layouts=3"], paired)
    assert done.returncode == 0, done.stderr + read(paired / "cluster.log")
    done = sweep(["merge", "--out=merged-paired.txt", "--csv=merged-paired.csv", "paired-1", "paired-5", "paired-9"],
                 paired)
    assert done.returncode == 0, done.stderr
    for name in ("dask-paired", "merged-paired"):
        assert read(paired / f"{name}.txt") == read(paired / "paired.txt")
        assert read(paired / f"{name}.csv") == read(paired / "paired.csv")


def test_slices_with_and_without_layouts_are_not_merged(paired, slices):
    done = sweep(["merge", "--out=x.txt", "--csv=x.csv", "part-1", "paired-5", "part-9"], paired)
    assert done.returncode == 1
    assert "paired-5.csv has the columns run,match,layout,seed," in done.stderr
    assert not (paired / "x.txt").exists()
