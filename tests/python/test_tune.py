"""zelka-tune: the objective and space parsers, and whole tunings of a short definition with the sample avoider
(the same study for any number of workers, a resumed study, the best line played again, a Dask cluster)."""

import csv
import importlib.machinery
import importlib.util
import json
import os
import signal
import subprocess
import sys
import time

import pytest

BIN = os.environ["ZELKA_BIN_DIR"]
ZELKA_RUN = os.path.join(BIN, "zelka-run")
TUNE = os.path.join(BIN, "zelka-tune")
PYTHON = "/usr/bin/python3"

_loader = importlib.machinery.SourceFileLoader("zelka_tuning", TUNE)
_spec = importlib.util.spec_from_loader("zelka_tuning", _loader)
tuning = importlib.util.module_from_spec(_spec)
_loader.exec_module(tuning)

# Two seconds from a random start among random cylinders: every layout is another match.
DEFINITION = f"""[simulation]
timetolive=2
randomterrain=1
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
unloadstrategy=1
"""

ROW = {"coverage": "12", "collisions": "2", "elapsed": "2.00", "layout": "3", "result.distance": "80.50",
       "result.note": "", "param.speed": "0.5"}


@pytest.mark.parametrize("text, value", [
    ("coverage - 5*collisions", 2.0),
    ("result.distance / max(1, collisions)", 40.25),
    ("-coverage + abs(-1.5) * 2 ** 2 % 5", -11.0),
    ("sqrt(coverage + 4) + log(exp(param.speed))", 4.5),
    ('col("result.distance") - elapsed', 78.5),
])
def test_the_objective_takes_arithmetic_over_columns(text, value):
    assert tuning.Objective(text).evaluate(ROW) == pytest.approx(value)


@pytest.mark.parametrize("text, message", [
    ("__import__('os').system('true')", "unknown function '__import__('os').system'"),
    ("open('/etc/passwd')", "unknown function 'open'"),
    ("coverage.__class__", "'coverage.__class__' is not a column"),
    ("result.a.b", "'result.a.b' is not a column"),
    ("(lambda: 1)()", "unknown function"),
    ("[coverage][0]", "is not allowed"),
    ("coverage if collisions else 0", "is not allowed"),
    ("coverage > 3", "is not allowed"),
    ("'coverage'", "is not a number"),
    ("True + coverage", "is not a number"),
    ("distance", "unknown name 'distance'"),
    ("sqrt(1, 2)", "wrong number of arguments to sqrt()"),
    ("max(*coverage)", "plain arguments only"),
    ("max(coverage, default=1)", "plain arguments only"),
    ("col(coverage)", "col() takes one column name"),
    ("coverage -", "not an expression"),
    ("", "not an expression"),
])
def test_the_objective_refuses_what_is_no_arithmetic_over_columns(text, message):
    with pytest.raises(ValueError) as refused:
        tuning.Objective(text)
    assert message in str(refused.value)


@pytest.mark.parametrize("text, why", [
    ("coverage / (collisions - 2)", "division by zero"),
    ("9.0 ** 9 ** 9", "a number too large"),
    ("1e308 * coverage", "a number too large"),
    ("(0 - coverage) ** 0.5", "not a real number"),
    ("log(collisions - 2)", "math domain error"),
    ("result.note + 1", "column result.note is '', not a number"),
])
def test_an_objective_without_value_on_a_row_says_why(text, why):
    with pytest.raises(ValueError) as failed:
        tuning.Objective(text).evaluate(ROW)
    assert why in str(failed.value)


def test_the_space_gives_ranges_choices_and_lines():
    space = tuning.parse_space("speed=0.1:1 near=20:255:int gain=0.001:10:log mode=a,b")
    assert [(p.name, p.kind, p.low, p.high, p.log, p.choices) for p in space] == [
        ("speed", "float", 0.1, 1.0, False, None), ("near", "int", 20, 255, False, None),
        ("gain", "float", 0.001, 10.0, True, None), ("mode", "float", None, None, False, ["a", "b"])]
    # Numbers in plain decimals: the controllers do not all read exponents.
    assert tuning.format_line(space, {"speed": 0.1234567, "near": 40, "gain": 1.5e-05, "mode": "b"}) == \
        "speed=0.123457 near=40 gain=0.000015 mode=b"


@pytest.mark.parametrize("text, message", [
    ("speed", "expected KEY=LOW:HIGH"),
    ("speed=1:0.1", "the low end must be below the high end"),
    ("near=20.5:255:int", "not a range of whole numbers"),
    ("speed=0:1:log", "a log range must be above 0"),
    ("speed=0.1:1:fast", "expected KEY=LOW:HIGH"),
    ("mode=a,,b", "an empty choice"),
    ("speed=0.1:1 speed=0.2:1", "speed is given twice"),
    ("", "no parameter given"),
])
def test_the_space_refuses_what_it_cannot_draw(text, message):
    with pytest.raises(ValueError) as refused:
        tuning.parse_space(text)
    assert message in str(refused.value)


# ---- whole tunings ----

SPACE = "--space=speed=0.2:1 turn=0.2:1 near=40:200:int"
OBJECTIVE = "--maximize=coverage - 2*collisions"


def tune(folder, *options, check=True):
    done = subprocess.run([PYTHON, TUNE, "small.sdf", SPACE, OBJECTIVE, "--layouts=3", "--batch=4", "--seed=5",
                           *options], cwd=folder, capture_output=True, text=True, timeout=600)
    if check:
        assert done.returncode == 0, done.stderr
    return done


def table(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def trials(rows):
    return sorted({int(r["trial"]) for r in rows})


@pytest.fixture(scope="module")
def whole(tmp_path_factory):
    """Twelve trials with two workers, checked on four fresh layouts."""
    folder = tmp_path_factory.mktemp("whole")
    (folder / "small.sdf").write_text(DEFINITION)
    done = tune(folder, "--trials=12", "--jobs=2", "--validate=4", "--csv=tune.csv", "--out=best.params")
    return folder, done


def test_a_tuning_judges_every_trial_on_the_same_layouts_and_checks_the_best_on_fresh_ones(whole):
    folder, done = whole
    rows = table(folder / "tune.csv")
    assert trials(rows) == list(range(12))
    # Trial 0 is the defaults: an empty line. Every trial plays layouts 1..3 of the same seed.
    assert {r["params"] for r in rows if r["trial"] == "0"} == {""}
    for t in range(12):
        assert [r["layout"] for r in rows if int(r["trial"]) == t] == ["1", "2", "3"]
    assert "Hold-out on 4 fresh layouts" in done.stderr
    assert "best line" in done.stderr and "defaults" in done.stderr


def test_the_best_parameter_file_plays_its_score_again_with_zelka_run(whole):
    folder, _ = whole
    rows = table(folder / "tune.csv")
    line = (folder / "best.params").read_text()
    assert line.endswith("\n") and line.count("\n") == 1 and line.startswith("speed=")
    best = [r for r in rows if r["params"] == line.strip()]
    subprocess.run([ZELKA_RUN, "small.sdf", "--params=best.params", "--runcount=1", "--layouts=3", "--seed=5",
                    "--csv=again.csv", "--out=again.txt", "-quiet"], cwd=folder, check=True, timeout=120)
    again = table(folder / "again.csv")
    assert [(r["coverage"], r["collisions"]) for r in again] == [(r["coverage"], r["collisions"]) for r in best]
    # And it is the best of the study.
    means = {}
    for r in rows:
        means.setdefault(r["trial"], []).append(float(r["score"]))
    assert sum(float(r["score"]) for r in best) / 3 == max(sum(s) / 3 for s in means.values() if s)


def test_the_report_ends_with_the_window_command_of_one_of_the_best_lines_matches(whole):
    folder, done = whole
    command = done.stderr.strip().splitlines()[-1].split()
    assert command[:2] == ["zelka", "./small.sdf"]
    switches = dict(word[2:].split("=", 1) for word in command[2:])
    assert {k: v for k, v in switches.items() if k != "match"} == {
        "seed": "5", "layouts": "3", "params": "best.params", "runs": "1"}
    layout = switches["match"]
    # The same switches played by zelka-run give the very match the tuning scored for the best line.
    rows = table(folder / "tune.csv")
    line = (folder / "best.params").read_text().strip()
    tuned = next(r for r in rows if r["params"] == line and r["layout"] == layout)
    subprocess.run([ZELKA_RUN, *command[1:-1], "--csv=watch.csv", "--out=watch.txt", "-quiet"], cwd=folder,
                   check=True, timeout=120)
    played = next(r for r in table(folder / "watch.csv") if r["layout"] == layout)
    assert played["result"] == tuned["result"]
    assert f"score {float(tuned['score']):.6g}" in done.stderr.strip().splitlines()[-2]


def test_one_worker_and_a_resumed_tuning_give_the_same_study(whole, tmp_path):
    folder, _ = whole
    (tmp_path / "small.sdf").write_text(DEFINITION)
    tune(tmp_path, "--trials=8", "--jobs=1", "--validate=0", "--csv=part.csv")
    assert trials(table(tmp_path / "part.csv")) == list(range(8))
    first = (tmp_path / "part.csv").read_bytes()
    # The settings come from the study; more trials continue it from its trial count.
    done = subprocess.run([PYTHON, TUNE, "small.sdf", "--resume", "--csv=part.csv", "--trials=12", "--jobs=1",
                           "--validate=0"], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    resumed = (tmp_path / "part.csv").read_bytes()
    assert resumed.startswith(first)
    assert resumed == (folder / "tune.csv").read_bytes()


def test_a_tuning_stopped_while_it_plays_resumes_where_it_stopped(whole, tmp_path):
    folder, _ = whole
    (tmp_path / "small.sdf").write_text(DEFINITION)
    tuner = subprocess.Popen([PYTHON, TUNE, "small.sdf", SPACE, OBJECTIVE, "--layouts=3", "--batch=4", "--seed=5",
                              "--trials=12", "--validate=0", "--csv=stop.csv"], cwd=tmp_path,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The table appears after the first batch; the second one is playing then.
        deadline = time.monotonic() + 300
        while not (tmp_path / "stop.csv").exists() and tuner.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        tuner.send_signal(signal.SIGINT)
        _, err = tuner.communicate(timeout=120)
    finally:
        if tuner.poll() is None:
            tuner.kill()
            tuner.wait()
    assert tuner.returncode == 130, err
    assert "stopped; continue with --resume --study=stop.db" in err
    assert trials(table(tmp_path / "stop.csv")) in (list(range(4)), list(range(8)))
    done = subprocess.run([PYTHON, TUNE, "small.sdf", "--resume", "--csv=stop.csv", "--trials=12", "--validate=0"],
                          cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "stop.csv").read_bytes() == (folder / "tune.csv").read_bytes()


@pytest.mark.parametrize("options, message", [
    (["--csv=tune.csv"], "already holds a study: --resume continues it"),
    (["--csv=none.csv", "--resume"], "holds no study to resume"),
    (["--csv=tune.csv", "--resume", "--layouts=4"], "was tuned with layouts 3, not 4"),
    (["--maximize=result.nothing", "--validate=0"], "the sweep table has no column result.nothing"),
    (["--maximize=coverage + os"], "unknown name 'os'"),
])
def test_a_tuning_that_cannot_go_on_says_why(whole, options, message):
    folder, _ = whole
    done = tune(folder, "--trials=4", *options, check=False)
    assert done.returncode == 1
    assert message in done.stderr


def test_the_pictures_of_history_and_importance(whole, tmp_path):
    folder, _ = whole
    done = subprocess.run([PYTHON, TUNE, "small.sdf", "--resume", "--csv=tune.csv", "--trials=12", "--validate=0",
                           f"--plots={tmp_path}"], cwd=folder, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    for name in ("history.png", "importance.png"):
        assert (tmp_path / name).read_bytes().startswith(b"\x89PNG")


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


def test_a_tuning_on_a_dask_cluster_gives_the_local_study(whole, tmp_path):
    folder, _ = whole
    (tmp_path / "small.sdf").write_text(DEFINITION)
    scheduler_file = tmp_path / "scheduler.json"
    log = open(tmp_path / "cluster.log", "w")
    processes = [start([PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--no-dashboard", "--scheduler-file", str(scheduler_file)], tmp_path, log)]
    try:
        deadline, address = time.monotonic() + 60, None
        while address is None and time.monotonic() < deadline:
            time.sleep(0.2)
            try:
                address = json.loads(scheduler_file.read_text())["address"]
            except (OSError, ValueError, KeyError):
                pass  # not there yet, or half written
        assert address, (tmp_path / "cluster.log").read_text()
        for _ in range(2):
            processes.append(start([PYTHON, "-m", "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                                    "--nworkers", "1", "--nthreads", "1", "--no-dashboard"], tmp_path, log))
        done = tune(tmp_path, "--trials=12", f"--scheduler={address}", "--validate=0", "--csv=dask.csv",
                    check=False)
        assert done.returncode == 0, done.stderr + (tmp_path / "cluster.log").read_text()
    finally:
        for process in reversed(processes):
            stop(process)
        log.close()
    assert trials(table(tmp_path / "dask.csv")) == list(range(12))
    assert (tmp_path / "dask.csv").read_bytes() == (folder / "tune.csv").read_bytes()
