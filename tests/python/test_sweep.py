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
    return f"""[simulation]
timetolive=2
randomterrain=1
matchesperrun=2
start.x.min=-60
start.x.max=60
start.y=-100
start.heading.min=30
start.heading.max=150
[obstacles.random]
[obstacles.random.cylinder]
count=6
[robot]
length=30
width=30
height=20
speedbase=60
inputdelay=20
outputdelay=40
[robot.sensors]
count=2
[sensor-profile.default]
plugin={BIN}/ir_sensor.so
[robot.sensor.0]
pos.x=15
pos.y=-6
pos.z=-8
rot.y=20
[robot.sensor.1]
pos.x=15
pos.y=-6
pos.z=8
rot.y=-20
[robot.controller]
type=dll
dllpath={BIN}/avoider.so
[batchrun]
enabled=1
runcount={runs}
infile=params.txt
outfile=results.txt
"""


@pytest.fixture
def batch(tmp_path):
    (tmp_path / "sweep.sdf").write_text(definition(12))
    subprocess.run([ZELKA_RUN, "--grid=speed=0.4:0.95:0.05 turn=0.7", "--out=params.txt"], cwd=tmp_path, check=True)
    subprocess.run([ZELKA_RUN, "sweep.sdf", "--seed=11", "--csv=seq.csv", "-quiet"], cwd=tmp_path, check=True,
                   timeout=300)
    # The same batch on three paired layouts.
    subprocess.run([ZELKA_RUN, "sweep.sdf", "--seed=11", "--layouts=3", "--out=paired.txt", "--csv=paired.csv",
                    "-quiet"], cwd=tmp_path, check=True, timeout=300)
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
        for name, extra in [("dask", []), ("dask-paired", ["--", "--layouts=3"])]:
            done = subprocess.run([PYTHON, SWEEP, "run", "sweep.sdf", f"--out={name}.txt", f"--csv={name}.csv",
                                   "--seed=11", "--slice=5", "--scheduler-file", str(scheduler_file), *extra],
                                  cwd=batch, capture_output=True, text=True, timeout=300)
            assert done.returncode == 0, done.stderr + read(batch / "cluster.log")
    finally:
        for process in reversed(processes):
            stop(process)
        log.close()
    assert read(batch / "dask.txt") == read(batch / "results.txt")
    assert read(batch / "dask.csv") == read(batch / "seq.csv")
    assert read(batch / "seq.csv").count("\r\n") == 25
    assert read(batch / "dask-paired.txt") == read(batch / "paired.txt")
    assert read(batch / "dask-paired.csv") == read(batch / "paired.csv")


@pytest.mark.parametrize("sequential, extra", [(("results.txt", "seq.csv"), []),
                                               (("paired.txt", "paired.csv"), ["--layouts=3"])])
def test_merging_slices_of_a_job_array_gives_the_sequential_batch(batch, sequential, extra):
    for first, last in [(1, 4), (5, 8), (9, 12)]:
        subprocess.run([ZELKA_RUN, "sweep.sdf", f"--runs={first}-{last}", "--seed=11", f"--out=part-{first}.txt",
                        f"--csv=part-{first}.csv", "-quiet", *extra], cwd=batch, check=True, timeout=300)
    subprocess.run([PYTHON, SWEEP, "merge", "--out=merged.txt", "--csv=merged.csv", "part-1", "part-5", "part-9"],
                   cwd=batch, check=True, timeout=60)
    assert read(batch / "merged.txt") == read(batch / sequential[0])
    assert read(batch / "merged.csv") == read(batch / sequential[1])


def test_the_paired_table_has_a_layout_column(batch):
    header, *rows = read(batch / "paired.csv").split("\r\n")[:-1]
    assert header.startswith("run,match,layout,seed,params,")
    assert len(rows) == 12 * 3
    assert [row.split(",")[1:3] for row in rows[:3]] == [["1", "1"], ["2", "2"], ["3", "3"]]
    assert "layout" not in read(batch / "seq.csv").split("\r\n")[0]


def test_slices_with_and_without_layouts_are_not_merged(batch):
    for first, last, extra in [(1, 6, []), (7, 12, ["--layouts=3"])]:
        subprocess.run([ZELKA_RUN, "sweep.sdf", f"--runs={first}-{last}", "--seed=11", f"--out=part-{first}.txt",
                        f"--csv=part-{first}.csv", "-quiet", *extra], cwd=batch, check=True, timeout=300)
    done = subprocess.run([PYTHON, SWEEP, "merge", "--out=x.txt", "--csv=x.csv", "part-1", "part-7"], cwd=batch,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "played with and without --layouts" in done.stderr


def test_a_file_that_is_no_sweep_table_is_refused(batch):
    (batch / "bad.txt").write_text("")
    (batch / "bad.csv").write_text("a,b\r\n1,2\r\n")
    done = subprocess.run([PYTHON, SWEEP, "merge", "--out=x.txt", "--csv=x.csv", "bad"], cwd=batch,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "not a sweep table: missing column(s) run, match" in done.stderr
