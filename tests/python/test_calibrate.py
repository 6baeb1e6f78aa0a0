"""zelka-calibrate: fits recover the keys of a robot that Zelka itself simulated, and bad input files
are refused with the file and line named."""

import importlib.machinery
import importlib.util
import math
import os
import subprocess

import numpy
import pytest

import zelka

BIN = os.environ["ZELKA_BIN_DIR"]
CALIBRATE = os.path.join(BIN, "zelka-calibrate")
PYTHON = "/usr/bin/python3"

_loader = importlib.machinery.SourceFileLoader("zelka_calibration", CALIBRATE)
_spec = importlib.util.spec_from_loader("zelka_calibration", _loader)
calibration = importlib.util.module_from_spec(_spec)
_loader.exec_module(calibration)

# A sensor with a fold-back below 8 units and a dropout rate, noise in both forms.
LOOKUP = [(4, 150), (8, 255), (12, 200), (16, 150), (20, 110), (30, 65), (40, 35)]
SENSOR_KEYS = {"noise.gauss": 2.0, "noise.relative": 0.03, "noise.dropout": 0.05}
DISTANCES = [4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 23, 26, 30, 34, 38]


def true_value(distance):
    return float(numpy.interp(distance, [d for d, _ in LOOKUP], [v for _, v in LOOKUP]))


class Still:
    def progress(self, sensors, x, y, heading):
        return 0.0, 0.0


def sensor_readings(tmp_path, per_distance=60):
    """Readings of one sensor facing a wall whose face is at x = 95, the sensor at the robot's
    front face (10 units ahead of its centre)."""
    lookup = "; ".join(f"{d} {v}" for d, v in LOOKUP)
    rows = []
    for i, distance in enumerate(DISTANCES):
        path = tmp_path / f"sensor{i}.sdf"
        path.write_text(f"""[simulation]
timetolive=10
start.x={85 - distance}
start.y=0
start.heading=0
[terrain]
dim.x=400
dim.y=400
[obstacles]
count=1
[obstacle.0]
type=box
pos.x=100
pos.y=0
length=10
width=200
height=30
[robot]
length=20
width=20
height=20
[robot.sensors]
count=1
[robot.sensor.0]
pos.x=10
aperture=1
sweep.steps=2
nearclip=4
nearvalue=150
farclip=40
farvalue=35
lookup={lookup}
noise.gauss={SENSOR_KEYS['noise.gauss']}
noise.relative={SENSOR_KEYS['noise.relative']}
noise.dropout={SENSOR_KEYS['noise.dropout']}
""")
        sim = zelka.Simulation(str(path), seed=1)
        sim.set_controller(Still())
        sim.reset(seed=i + 1)
        for _ in range(per_distance):
            rows.append((distance, float(sim.step().sensors[0])))
    return rows


def test_a_sensor_fit_recovers_the_table_and_the_noise_keys(tmp_path):
    measurements = tmp_path / "ir.csv"
    with open(measurements, "w") as f:
        f.write("distance,value\n")
        f.writelines(f"{d},{v:.2f}\n" for d, v in sensor_readings(tmp_path))
    done = subprocess.run([PYTHON, CALIBRATE, "sensor", str(measurements), "--profile=front"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "[sensor-profile.front]"
    keys = dict(line.split(" = ", 1) for line in lines[1:] if not line.startswith(";"))
    assert os.path.getsize(tmp_path / "ir-fit.png") > 1000

    # The printed table, read back as the loader reads it: within 3 units and 4 % of the curve
    # at every distance measured, fold-back included; the peak (where a third of the readings
    # are cut at the sensor's greatest value) within 8.
    points = [tuple(map(float, p.split())) for p in keys["lookup"].split(";")]
    assert [d for d, _ in points] == DISTANCES
    for d, v in points:
        tolerance = 8.0 if d == 8 else 3.0 + 0.04 * true_value(d)
        assert abs(v - true_value(d)) <= tolerance, (d, v, true_value(d))
    assert points[0][1] < points[4][1] > points[5][1]  # the fold-back kept
    # The clips at the ends of the measured range; the far value is read at the farthest distance.
    assert (keys["nearclip"], keys["farclip"]) == ("4", "38")
    assert abs(int(keys["nearvalue"]) - true_value(4)) <= 3
    assert abs(int(keys["farvalue"]) - true_value(38)) <= 3
    assert abs(float(keys["noise.gauss"]) - 2.0) <= 0.8
    assert abs(float(keys["noise.relative"]) - 0.03) <= 0.008
    assert abs(float(keys["noise.dropout"]) - 0.05) <= 0.02


# The motor keys of the simulated robot the motor fit must find.
MOTOR_KEYS = {"outputdelay": 20, "accelmax": 3.0, "speedbase": 30, "motor.bias.left": -0.03,
              "motor.bias.right": 0.02, "motor.noise": 0.01}
WIDTH = 20.0
STEP = 0.005
# (until second, left order, right order)
SCHEDULE = [(0.3, 0.0, 0.0), (1.5, 0.8, 0.8), (2.5, 0.3, -0.3), (3.5, -0.6, -0.6), (4.5, 1.0, 0.4),
            (5.0, -0.2, 0.5), (6.0, 0.0, 0.0)]


class Scheduled:
    """Orders from the schedule by simulated time; the pose at every call."""

    def __init__(self):
        self.poses, self.orders = [], []

    def progress(self, sensors, x, y, heading):
        t = len(self.poses) * STEP
        order = next(((l, r) for until, l, r in SCHEDULE if t < until), (0.0, 0.0))
        self.poses.append((x, y, math.radians(heading)))
        self.orders.append(order)
        return order


def motor_log(tmp_path):
    """A logged run: the orders and each wheel's speed, found from the poses of consecutive steps
    (the step's motion is an exact arc)."""
    path = tmp_path / "motors.sdf"
    keys = "\n".join(f"{k}={v}" for k, v in MOTOR_KEYS.items())
    path.write_text(f"""[simulation]
timetolive=6
maxdeltatime={STEP}
start.x=0
start.y=0
start.heading=0
[terrain]
dim.x=1000
dim.y=1000
[robot]
length=20
width={WIDTH}
height=20
{keys}
""")
    sim = zelka.Simulation(str(path), seed=1)
    controller = Scheduled()
    sim.set_controller(controller)
    observation = sim.reset(seed=5)
    while not observation.done:
        observation = sim.step()
    rows = []
    for k in range(len(controller.poses) - 1):
        (x0, y0, h0), (x1, y1, h1) = controller.poses[k], controller.poses[k + 1]
        turn = math.remainder(h1 - h0, 2 * math.pi)
        chord = math.hypot(x1 - x0, y1 - y0)
        ahead = math.cos(h0 + turn / 2) * (x1 - x0) + math.sin(h0 + turn / 2) * (y1 - y0)
        arc = chord * (turn / 2 / math.sin(turn / 2) if abs(turn) > 1e-9 else 1.0)
        travel = math.copysign(arc, ahead)
        left = (travel - turn * WIDTH / 2) / STEP
        right = (travel + turn * WIDTH / 2) / STEP
        rows.append((k * STEP, *controller.orders[k], left, right))
    return rows


def test_a_motor_fit_recovers_delay_acceleration_speed_base_and_bias(tmp_path):
    log = tmp_path / "run.csv"
    with open(log, "w") as f:
        f.write("time,left order,right order,left speed,right speed\n")
        f.writelines(",".join(f"{v:.6g}" for v in row) + "\n" for row in motor_log(tmp_path))
    done = subprocess.run([PYTHON, CALIBRATE, "motors", str(log), f"--plot={tmp_path / 'run.svg'}"],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "[robot]"
    keys = dict(line.split(" = ", 1) for line in lines[1:] if not line.startswith(";"))
    assert os.path.getsize(tmp_path / "run.svg") > 1000
    assert int(keys["outputdelay"]) == 20  # a multiple of the step: found exactly
    assert int(keys["speedbase"]) == 30
    assert abs(float(keys["accelmax"]) - 3.0) <= 0.15
    assert abs(float(keys["motor.bias.left"]) + 0.03) <= 0.005
    assert abs(float(keys["motor.bias.right"]) - 0.02) <= 0.005
    assert abs(float(keys["motor.noise"]) - 0.01) <= 0.004


class Replay:
    def __init__(self, orders):
        self.orders, self.k = orders, 0

    def progress(self, sensors, x, y, heading):
        order = self.orders[min(self.k, len(self.orders) - 1)]
        self.k += 1
        return order, -order


@pytest.mark.parametrize("delay, accel", [(0, 0.0), (10, 100.0), (12, 37.5), (40, 0.0)])
def test_the_fitted_motor_chain_is_the_simulators(tmp_path, delay, accel):
    # The speeds in force the simulator reports after each step, against the model's: the same
    # limit against the speed in force when an order is given, the same wait in whole steps.
    assert calibration.lag_of(10, 0.005) == 2 and calibration.lag_of(11, 0.005) == 3
    orders = numpy.random.default_rng(3).choice([-1.0, -0.4, 0.0, 0.3, 0.9, 1.0], size=120).repeat(3)
    path = tmp_path / "chain.sdf"
    path.write_text(f"[simulation]\ntimetolive=60\nmaxdeltatime=0.005\n[terrain]\ndim.x=5000\ndim.y=5000\n"
                    f"[robot]\noutputdelay={delay}\naccelmax={accel}\n")
    sim = zelka.Simulation(str(path), seed=1)
    sim.set_controller(Replay(orders.tolist()))
    sim.reset(seed=1)
    observed = [sim.step() for _ in orders]
    model = calibration.motor_response(orders, calibration.lag_of(delay, 0.005), accel, 0.005)
    assert [o.left_speed for o in observed] == pytest.approx(model.tolist(), abs=1e-5)
    assert [o.right_speed for o in observed] == pytest.approx(calibration.motor_response(
        -orders, calibration.lag_of(delay, 0.005), accel, 0.005).tolist(), abs=1e-5)


@pytest.mark.parametrize("command, text, message", [
    ("sensor", "distance,value\n10,200\n12,abc\n", "line 3: expected 2 numbers (distance, value), found \"12,abc\""),
    ("sensor", "10,200\n12,180,5\n", "line 2: expected 2 numbers"),
    ("sensor", "# readings\n10,200\n\n12,nan\n", "line 4: not a finite number"),
    ("sensor", "10,200\n10,201\n", "at least 2 distances are needed"),
    ("sensor", "distance,value\n", "no rows of distance, value"),
    ("motors", "0,0,0,0,0\n0.01,1,1,x,0\n", "line 2: expected 5 numbers"),
    ("motors", "".join(f"{t * 0.01},0.5,0.5,10,10\n" for t in (0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 9)),
     "the times do not grow"),
    ("motors", "".join(f"{t * 0.01},0.5,0,10,0\n" for t in range(12)), "the right wheel is never ordered to move"),
    ("motors", "".join(f"{t * 0.01},1.5,1,10,10\n" for t in range(12)), "an order is outside -1 .. 1"),
])
def test_bad_input_files_are_refused_naming_the_file(tmp_path, command, text, message):
    path = tmp_path / "input.csv"
    path.write_text(text)
    done = subprocess.run([PYTHON, CALIBRATE, command, str(path)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr.startswith(f"zelka-calibrate: {path}")
    assert message in done.stderr
    assert not (tmp_path / "input-fit.png").exists()


def test_a_missing_file_and_the_version():
    done = subprocess.run([PYTHON, CALIBRATE, "sensor", "no/such.csv"], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (1, "zelka-calibrate: File not found : no/such.csv\n")
    version = subprocess.run([os.path.join(BIN, "zelka-run"), "--version"], capture_output=True, text=True,
                             timeout=60).stdout.split()[1]
    done = subprocess.run([CALIBRATE, "--version"], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, f"zelka-calibrate {version}\n")
