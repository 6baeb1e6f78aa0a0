"""The Python module: controllers written in Python drive the engine as plugins do, matches replay
from their seed, errors reach the log or raise zelka.Error, run() writes what zelka-run writes."""

import os
import subprocess
import sys

import numpy
import pytest

import zelka

BIN = os.environ["ZELKA_BIN_DIR"]
SOURCE = os.environ["ZELKA_SOURCE_DIR"]
DEFAULT = os.path.join(BIN, "default.sdf")
sys.path.insert(0, os.path.join(SOURCE, "examples", "python"))
from avoider import Avoider  # noqa: E402


def play(sim, seed=None):
    """Every observation of one match, the first one from the reset."""
    observations = [sim.reset(seed)]
    while not observations[-1].done:
        observations.append(sim.step())
    return observations


def poses(observations):
    return [(o.time, o.x, o.y, o.heading) for o in observations]


def test_python_controller_drives_as_the_c_sample_written_the_same_way():
    sim = zelka.Simulation(DEFAULT, seed=1)
    plugin = play(sim, seed=7)
    plugin_result = sim.log[sim.log.index("Result:") + 1]
    sim.set_controller(Avoider())
    python = play(sim, seed=7)
    assert len(python) == 12001  # 60 s in steps of 5 ms
    assert poses(python) == poses(plugin)
    for a, b in zip(python, plugin):
        assert numpy.array_equal(a.sensors, b.sensors)
        assert (a.left_speed, a.right_speed, a.collisions) == (b.left_speed, b.right_speed, b.collisions)
    # The match had it all: contacts with back-offs, turns both ways.
    assert sum(o.collisions for o in python) > 5
    assert {numpy.sign(o.left_speed - o.right_speed) for o in python} == {-1, 0, 1}
    python_result = sim.log[sim.log.index("Result:", sim.log.index("Result:") + 1) + 1]
    assert python_result.split()[:2] == plugin_result.split()[:2]  # coverage and collisions
    assert python[-1].stop_reason == "time expired"


def test_reset_with_a_seed_replays_the_match_also_between_other_simulations():
    sim = zelka.Simulation(DEFAULT, seed=1)
    sim.set_controller(Avoider())
    first = play(sim, seed=5)
    following = play(sim)
    assert (following[0].x, following[0].heading) != (first[0].x, first[0].heading)
    assert (following[0].run, following[0].match) == (1, 2)

    other = zelka.Simulation(DEFAULT, seed=99)  # plays in the same process, in between
    replay = [sim.reset(seed=5)]
    other.reset()
    while not replay[-1].done:
        replay.append(sim.step())
        for _ in range(2):
            if other.running:
                other.step()
    assert poses(replay) == poses(first)
    assert [o.sensors.tolist() for o in replay] == [o.sensors.tolist() for o in first]
    assert "Random seed : 5" in sim.log


@pytest.mark.parametrize("line, settings, rejected", [
    ("speed=1e-01", (0.1, 0.8, 100, 60), None),
    ("speed=.5 turn=5.e-1 near=+1.5E2 backoff=4e1", (0.5, 0.5, 150, 40), None),
    ("SPEED=0x1p-2;turn=0.25,near=-0X1P3", (0.25, 0.25, -8, 60), None),
    ("mode=a speed=0.2 other=x", (0.2, 0.8, 100, 60), None),
    ("speed=0.3 turn=fast", (0.6, 0.8, 100, 60), "turn=fast"),
    ("near=1e", (0.6, 0.8, 100, 60), "near=1e"),
    ("backoff=inf speed=0.3", (0.6, 0.8, 100, 60), "backoff=inf"),
    ("speed=1_0", (0.6, 0.8, 100, 60), "speed=1_0"),
])
def test_the_python_avoider_reads_numbers_as_the_c_plugin_does(capsys, line, settings, rejected):
    avoider = Avoider()
    avoider.init(line)
    assert (avoider.speed, avoider.turn, avoider.near, avoider.backoff) == tuple(
        float(numpy.float32(v)) for v in settings[:3]) + settings[3:]
    message = f"avoider: parameter line rejected, the defaults stay: {rejected} is not a finite number\n"
    assert capsys.readouterr().err == (message if rejected else "")


class Failing(Avoider):
    """The avoider, with one call failing at the 50th step or at the first contact."""

    def __init__(self, where):
        super().__init__()
        self.where, self.steps = where, 0

    def progress(self, sensors, x, y, heading):
        self.steps += 1
        if self.where == "progress" and self.steps == 50:
            raise ValueError("boom at step 50")
        if self.where == "return" and self.steps == 50:
            return "fast"
        if self.where == "reenter" and self.steps == 50:
            self.sim.step()
        return super().progress(sensors, x, y, heading)

    def collision(self, kind, harmless):
        if self.where == "collision":
            raise KeyError(kind)
        return super().collision(kind, harmless)


@pytest.mark.parametrize("where, logged", [
    ("progress", "*** ValueError: boom at step 50"),
    ("collision", "*** KeyError: '"),
    ("return", "*** TypeError: progress() must return the motor speeds (left, right), not 'fast'"),
    ("reenter", "*** Error: step() cannot be called while the simulation is calling a controller"),
])
def test_an_error_in_a_controller_stops_the_match_with_its_text_in_the_log(where, logged):
    sim = zelka.Simulation(DEFAULT, seed=1)
    controller = Failing(where)
    controller.sim = sim
    sim.set_controller(controller)
    observations = play(sim, seed=7)
    assert observations[-1].done and observations[-1].stop_reason == "unexpected error"
    assert observations[-1].time < 60
    assert any(line.startswith(logged) for line in sim.log), sim.log[-20:]
    # The next match plays on.
    controller.where = None
    assert play(sim)[-1].stop_reason == "time expired"


def test_stop_and_interrupts_from_inside_a_controller_take_effect_after_the_step():
    sim = zelka.Simulation(DEFAULT, seed=1)

    class Stopper(Avoider):
        def progress(self, sensors, x, y, heading):
            if self.steps_left == 0:
                self.action()
            self.steps_left -= 1
            return super().progress(sensors, x, y, heading)

    controller = Stopper()
    sim.set_controller(controller)
    controller.steps_left, controller.action = 10, sim.stop
    observations = play(sim, seed=1)
    assert len(observations) == 12 and observations[-1].stop_reason == "aborted by user"

    def interrupt():
        raise KeyboardInterrupt
    controller.steps_left, controller.action = 10, interrupt
    with pytest.raises(KeyboardInterrupt):
        play(sim, seed=1)
    assert not sim.running

    controller.steps_left = 30
    with pytest.raises(KeyboardInterrupt):
        sim.run()  # ends the whole simulation, not just its match
    assert "Simulation ended" in sim.log


def test_missing_files_and_misuse_raise_zelka_error():
    with pytest.raises(zelka.Error, match=r"^File not found : no/such\.sdf$"):
        zelka.Simulation("no/such.sdf")
    with pytest.raises(zelka.Error, match=r"^File not found : no/such\.xml$"):
        zelka.read_track("no/such.xml")
    sim = zelka.Simulation(DEFAULT, seed=1)
    with pytest.raises(zelka.Error, match="reset"):
        sim.step()
    with pytest.raises(zelka.Error, match="no opponent"):
        sim.set_opponent_controller(Avoider())
    with pytest.raises(TypeError, match="progress"):
        sim.set_controller(object())


def test_findings_tell_what_the_loader_took_silently(tmp_path):
    assert zelka.Simulation(DEFAULT, seed=1).findings == []
    with open(DEFAULT, encoding="utf-8") as default:
        lines = default.read().replace("= ./", f"= {BIN}/").split("\n")  # its plugins from the program folder
    line = lines.index("[simulation]") + 2
    lines.insert(line - 1, "collisionstop = 1")
    typo = tmp_path / "typo.sdf"
    typo.write_text("\n".join(lines))
    sim = zelka.Simulation(str(typo), seed=1)
    assert sim.findings == [f'{typo}:{line}: unknown key "collisionstop" in [simulation]: it is never read; '
                            'did you mean "collisionstops"?']
    assert not any("collisionstop" in text for text in sim.log)  # the console log stays as it was
    assert sim.reset().sensors.size == sim.sensor_count  # loaded all the same


def test_the_opponent_can_have_a_python_controller():
    sim = zelka.Simulation(os.path.join(BIN, "opponent.sdf"), seed=1)

    class Counting(Avoider):
        calls = 0

        def progress(self, sensors, x, y, heading):
            Counting.calls += 1
            assert len(sensors) == 2
            return super().progress(sensors, x, y, heading)

    sim.set_opponent_controller(Counting())
    play(sim, seed=1)
    assert Counting.calls > 100


def test_run_writes_the_batch_records_of_zelka_run(tmp_path, monkeypatch):
    batch = os.path.join(BIN, "batch.sdf")
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    subprocess.run([os.path.join(BIN, "zelka-run"), batch, "--seed=3", "-quiet"], cwd=tmp_path / "cli",
                   check=True, timeout=300)
    monkeypatch.chdir(tmp_path / "py")
    sim = zelka.Simulation(batch, seed=3)
    outcomes = sim.run(results="batch-results.txt")
    records = (tmp_path / "cli" / "batch-results.txt").read_bytes()
    assert (tmp_path / "py" / "batch-results.txt").read_bytes() == records
    assert [(o.run, o.match) for o in outcomes] == [(r, 1) for r in range(1, 6)]
    assert all(o.stop_reason == "time expired" and o.elapsed == 30 for o in outcomes)
    assert all(o.result.encode() in records for o in outcomes)
    assert outcomes[3].params == "speed=0.6 turn=0.5 near=70"

    # Stepping a batch definition writes no records.
    play(sim, seed=3)
    assert (tmp_path / "py" / "batch-results.txt").read_bytes() == records


SMALL_BATCH = f"""[simulation]
timetolive=2
randomterrain=1
start.x.min=-60
start.x.max=60
[obstacles.random]
[obstacles.random.cylinder]
count=4
[robot]
length=30
width=30
height=20
[robot.sensors]
count=1
[sensor-profile.default]
plugin={BIN}/ir_sensor.so
[robot.sensor.0]
pos.x=15
[robot.controller]
type=dll
dllpath={BIN}/avoider.so
[batchrun]
enabled=1
runcount=2
infile=lines.params
outfile=definition-results.txt
"""


@pytest.mark.parametrize("params, results, lines", [
    (None, None, ["speed=0.4", "speed=0.9 turn=0.3"]),  # the input file's lines, no file written
    ("speed=1e-01 turn=.5", "out/r.txt", ["speed=1e-01 turn=.5"] * 2),  # the script's line for every run
    ("", "r.txt", ["", ""]),  # an empty line is a line too: the controller's defaults
])
def test_run_plays_the_scripts_params_in_a_batch_and_writes_records_only_where_asked(
        tmp_path, monkeypatch, params, results, lines):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "small.sdf").write_text(SMALL_BATCH)
    (tmp_path / "lines.params").write_text("speed=0.4\nspeed=0.9 turn=0.3\n")
    (tmp_path / "out").mkdir()
    (tmp_path / "cli.params").write_text("".join(line + "\n" for line in lines))
    subprocess.run([os.path.join(BIN, "zelka-run"), "small.sdf", "--seed=4", "--params=cli.params",
                    "--out=cli.txt", "-quiet"], check=True, timeout=300)

    sim = zelka.Simulation("small.sdf", seed=4)
    sim.params = "speed=0.7"
    sim.params = params  # None: back to the input file's lines
    outcomes = sim.run(results=results)
    assert [(o.run, o.params) for o in outcomes] == [(1, lines[0]), (2, lines[1])]
    assert sim.params == lines[1]
    assert sorted(p.name for p in tmp_path.rglob("*.txt")) == sorted(["cli.txt"] + ([os.path.basename(results)]
                                                                                     if results else []))
    if results:
        assert (tmp_path / results).read_bytes() == (tmp_path / "cli.txt").read_bytes()
    else:  # the same matches as zelka-run's
        assert all(o.result.encode() in (tmp_path / "cli.txt").read_bytes() for o in outcomes)


def test_run_says_why_it_writes_no_batch_file_for_a_definition_without_a_batch(tmp_path):
    sim = zelka.Simulation(DEFAULT, seed=1)
    with pytest.raises(zelka.Error, match=r"results=.*r\.txt asks for a batch result file, but .*default\.sdf has "
                                          r"no batch run"):
        sim.run(results=tmp_path / "r.txt")
    assert not (tmp_path / "r.txt").exists()


def test_paired_layouts_give_every_run_the_same_matches(tmp_path):
    (tmp_path / "same.params").write_text("speed=0.5\nspeed=0.5\n")
    definition = tmp_path / "paired.sdf"
    definition.write_text(f"""[simulation]
timetolive=2
randomterrain=1
start.x.min=-60
start.x.max=60
start.y=-100
start.heading.min=30
start.heading.max=150
[obstacles.random]
gridstep.x=30
[obstacles.random.cylinder]
count=6
[robot]
length=30
width=30
height=20
[robot.controller]
type=dll
dllpath={BIN}/avoider.so
[batchrun]
enabled=1
runcount=2
infile=same.params
""")
    def match(o):
        return (o.match, o.layout, o.stop_reason, o.elapsed, o.coverage, o.collisions, o.result)

    sim = zelka.Simulation(str(definition), seed=4, layouts=3)
    paired = sim.run()
    assert [(o.run, o.match, o.layout) for o in paired] == [(r, k, k) for r in (1, 2) for k in (1, 2, 3)]
    assert [match(o) for o in paired[:3]] == [match(o) for o in paired[3:]]
    assert len({o.result for o in paired[:3]}) > 1  # three different tables
    sim.layouts = 0
    assert [(o.run, o.match, o.layout) for o in sim.run()] == [(1, 1, 0), (2, 1, 0)]
    with pytest.raises(zelka.Error, match=r"^Invalid value for layouts : -1 "):
        sim.layouts = -1
    with pytest.raises(zelka.Error, match=r"^Invalid value for layouts : 2000000 "):
        zelka.Simulation(str(definition), layouts=2_000_000)


@pytest.mark.parametrize("arguments", [f"{DEFAULT!r}, layouts=2_000_000", "'no/such.sdf'"])
def test_a_simulation_that_fails_to_start_leaves_nothing_behind(arguments):
    # The memory of the refused simulation is handed out again (zeroed buffers of many sizes)
    # before the next simulation starts: that start must write nowhere but into itself. In a
    # process of its own, so that a fault cannot take the other tests with it.
    script = f"""
import zelka
try:
    zelka.Simulation({arguments}, seed=1)
except zelka.Error:
    pass
blocks = [bytearray(size) for size in range(1000, 12000, 40)]
sim = zelka.Simulation({DEFAULT!r}, seed=1)
sim.reset()
print(sum(1 for b in blocks if any(b)))
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, "0\n"), done.stderr


def test_read_track_gives_the_terrain_and_the_poses_every_100_ms(tmp_path):
    sim = zelka.Simulation(DEFAULT, seed=1, track=str(tmp_path / "t.xml"))
    observations = play(sim, seed=2)
    terrain, points = zelka.read_track(tmp_path / "t-001-001.xml")
    assert (terrain["dim_x"], terrain["dim_y"]) == (210, 300)
    assert len(terrain["obstacles"]) == 4 + 7  # fixed and random, walls left out
    assert points.shape == (601, 4)
    assert numpy.allclose(points[:, 0], numpy.arange(601) * 0.1, rtol=0, atol=0.0015)  # stamps in ms
    every_100_ms = numpy.array([(o.x, o.y, o.heading) for o in observations[::20]])
    assert numpy.allclose(points[:, 1:], every_100_ms, atol=0.005)
    # Exact encoders on a table whose obstacles hold nothing: the odometry is the true pose.
    assert all((o.odometry_x, o.odometry_y, o.odometry_heading) == (o.x, o.y, o.heading) for o in observations)
    assert {(o.left_count, o.right_count) for o in observations} == {(0, 0)}

    # A file cut short keeps the points before the cut.
    text = (tmp_path / "t-001-001.xml").read_bytes()
    cut = tmp_path / "cut.xml"
    cut.write_bytes(text[:text.index(b"<trackpoint", len(text) // 2) + 20])
    assert 0 < len(zelka.read_track(cut).points) < 601
    cut.write_bytes(text.replace(b' hd="', b' hd="north', 1))
    with pytest.raises(zelka.Error, match="is not a valid number"):
        zelka.read_track(cut)
    assert zelka.read_track(tmp_path / "t-001-001.xml").odometry is None


def test_read_track_gives_the_odometry_path_when_the_file_has_one(tmp_path):
    path = tmp_path / "odometry.xml"
    path.write_bytes(b"""<trackrecord><terrain><terrain-dimensions xdim="210.00" ydim="300.00"/></terrain>
<track wheelsdist="40.00">
<trackpoint timestamp="070612-153004250" x="0.00" y="0.00" hd="0.00"/>
<odometry x="0.00" y="0.00" hd="0.00"/>
<trackpoint timestamp="070612-153004350" x="2.00" y="0.00" hd="0.00"/>
<odometry x="2.50" y="-0.25" hd="1.50"/>
</track></trackrecord>""")
    terrain, points = zelka.read_track(path)
    assert points.tolist() == [[0, 0, 0, 0], [0.1, 2, 0, 0]]
    assert zelka.read_track(path).odometry.tolist() == [[0, 0, 0, 0], [0.1, 2.5, -0.25, 1.5]]


def test_tune_returns_the_study_table_with_the_defaults_first_and_the_hold_out(tmp_path):
    table = zelka.tune(os.path.join(BIN, "tune.sdf"), space="speed=0.3:1 near=40:200:int",
                       maximize="coverage - 5*collisions", trials=4, layouts=2, validate=2, batch=4, seed=3,
                       csv=str(tmp_path / "t.csv"), workdir=str(tmp_path), quiet=True)
    assert [e["trial"] for e in table] == [0, 1, 2, 3]
    assert table[0]["params"] == "" and all(e["params"].startswith("speed=") for e in table[1:])
    for e in table:
        assert e["value"] == pytest.approx(sum(e["scores"]) / 2)
    assert table.best["value"] == max(e["value"] for e in table[1:])
    assert table.holdout["layouts"] == 2 and table.holdout["line"] == table.best["params"]
    assert (tmp_path / "t.db").exists() and len(table.study.trials) == 3


class StepAvoider:
    """examples/plugins/step_avoider.c written against step(inp), in the same single precision."""

    CRUISE, RAMP, TURN = numpy.float32(0.6), numpy.float32(1.5), numpy.float32(0.5)
    NEAR, STALE_MS, TURN_MS = 100.0, 100.0, 400.0

    def start_match(self, run, match):
        self.speed, self.turn_left_ms, self.turn_sign = numpy.float32(0), 0.0, numpy.float32(1)

    def sees(self, inp, sensor):
        return sensor < inp.sensor_count and inp.sensors[sensor] >= self.NEAR and \
            inp.sensor_ages_ms[sensor] <= self.STALE_MS

    def step(self, inp):
        if self.turn_left_ms > 0:
            self.turn_left_ms -= inp.since_last_ms
        if self.turn_left_ms <= 0 and (self.sees(inp, 0) or self.sees(inp, 1)):
            self.turn_left_ms = self.TURN_MS
            self.turn_sign = numpy.float32(1 if inp.sensor_count > 1 and inp.sensors[0] >= inp.sensors[1] else -1)
        if self.turn_left_ms > 0:
            self.speed = numpy.float32(0)
            return self.TURN * self.turn_sign, -self.TURN * self.turn_sign
        self.speed = min(self.speed + self.RAMP * numpy.float32(inp.since_last_ms / 1000.0), self.CRUISE)
        return self.speed, self.speed


def test_a_step_controller_drives_as_the_c_sample_written_the_same_way():
    # Each in the first match of its simulation: the controller waits for the first sample alike.
    plugin = play(zelka.Simulation(os.path.join(BIN, "step.sdf"), seed=1), seed=3)
    sim = zelka.Simulation(os.path.join(BIN, "step.sdf"), seed=1)
    sim.set_controller(StepAvoider())
    python = play(sim, seed=3)
    assert poses(python) == poses(plugin)
    # It ramped up to its cruising speed and went somewhere.
    assert max(o.left_speed for o in python) == pytest.approx(0.6)
    assert (python[-1].x, python[-1].y) != (python[0].x, python[0].y)


def test_step_gets_the_robots_state_on_the_controllers_period_in_place_of_progress():
    seen = []

    class Both:
        def progress(self, sensors, x, y, heading):
            raise AssertionError("progress called beside step")

        def step(self, inp):
            seen.append(inp)
            return 0.5, 0.5

    sim = zelka.Simulation(os.path.join(BIN, "step.sdf"), seed=1)
    sim.set_controller(Both())
    first = sim.reset(seed=3)
    for _ in range(20):  # 100 ms in steps of 5 ms
        sim.step()
    # Every 20 ms, from the moment the first sample has passed the 20 ms input delay.
    assert [(s.time_ms, s.since_last_ms) for s in seen] == [(20, 0), (40, 20), (60, 20), (80, 20)]
    assert all(s.sensor_count == 2 and len(s.sensors) == 2 for s in seen)
    # A reading is at least the input delay old, and at most a period and a step more.
    assert all(20 <= age < 20 + 38 + 5 for s in seen for age in s.sensor_ages_ms)
    assert (seen[0].x, seen[0].y, seen[0].heading) == pytest.approx((first.x, first.y, first.heading), abs=1e-3)
    assert seen[0].left_order == 0 < seen[-1].left_order
    assert repr(seen[0]).startswith("StepInput(time_ms=20.000, since_last_ms=0.000, sensor_count=2")

    with pytest.raises(TypeError, match="progress.*or step"):
        sim.set_controller(object())
