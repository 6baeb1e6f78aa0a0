"""The Dask sweep program against a scheduler and two workers on 127.0.0.1, and its merge,
give the sequential batch's result file and sweep table byte for byte."""

import os
import signal
import subprocess
import sys
import time

import pytest

BIN = os.environ["ZELKA_BIN_DIR"]
ZELKA_RUN = os.path.join(BIN, "zelka-run")
SWEEP = os.path.join(BIN, "zelka_sweep.py")
PYTHON = "/usr/bin/python3"


def definition(runs):
    """The sweep batch the runner's tests play too, for `runs` runs."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "sweep.sdf")
    with open(path, encoding="utf-8") as f:
        return f.read().replace("@BIN@", BIN).replace("@RUNS@", str(runs))


@pytest.fixture
def batch(tmp_path):
    (tmp_path / "sweep.sdf").write_text(definition(12))
    subprocess.run([ZELKA_RUN, "--grid=speed=0.4:0.95:0.05 turn=0.7", "--out=params.txt"], cwd=tmp_path, check=True)
    subprocess.run([ZELKA_RUN, "sweep.sdf", "--seed=11", "--csv=seq.csv", "-quiet"], cwd=tmp_path, check=True,
                   timeout=300)
    return tmp_path


def read(path):
    with open(path, newline="", encoding="utf-8") as f:
        return f.read()


def start(args, cwd, log):
    return subprocess.Popen(args, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def test_dask_cluster_gives_the_sequential_batch(batch):
    scheduler_file = batch / "scheduler.json"
    log = open(batch / "cluster.log", "w")
    processes = [start([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--no-dashboard", "--scheduler-file", str(scheduler_file)], batch, log)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        assert scheduler_file.exists(), read(batch / "cluster.log")
        for _ in range(2):
            processes.append(start([PYTHON, "-m", "distributed.cli.dask_worker", "--scheduler-file",
                                    str(scheduler_file), "--host", "127.0.0.1", "--nworkers", "1", "--nthreads", "1",
                                    "--no-dashboard"], batch, log))
        done = subprocess.run([PYTHON, SWEEP, "run", "sweep.sdf", "--out=dask.txt", "--csv=dask.csv", "--seed=11",
                               "--slice=5", "--scheduler-file", str(scheduler_file)], cwd=batch,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr + read(batch / "cluster.log")
    finally:
        for process in reversed(processes):
            stop(process)
        log.close()
    assert read(batch / "dask.txt") == read(batch / "results.txt")
    assert read(batch / "dask.csv") == read(batch / "seq.csv")
    assert read(batch / "seq.csv").count("\r\n") == 25


def test_merging_slices_of_a_job_array_gives_the_sequential_batch(batch):
    for first, last in [(1, 4), (5, 8), (9, 12)]:
        subprocess.run([ZELKA_RUN, "sweep.sdf", f"--runs={first}-{last}", "--seed=11", f"--out=part-{first}.txt",
                        f"--csv=part-{first}.csv", "-quiet"], cwd=batch, check=True, timeout=300)
    subprocess.run([PYTHON, SWEEP, "merge", "--out=merged.txt", "--csv=merged.csv", "part-1", "part-5", "part-9"],
                   cwd=batch, check=True, timeout=60)
    assert read(batch / "merged.txt") == read(batch / "results.txt")
    assert read(batch / "merged.csv") == read(batch / "seq.csv")


def test_a_file_that_is_no_sweep_table_is_refused(tmp_path):
    (tmp_path / "bad.txt").write_text("")
    (tmp_path / "bad.csv").write_text("a,b\r\n1,2\r\n")
    done = subprocess.run([PYTHON, SWEEP, "merge", "--out=x.txt", "--csv=x.csv", "bad"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "not a sweep table: missing column(s) run, match" in done.stderr
