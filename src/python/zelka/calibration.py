#!/usr/bin/python3
"""Fit a robot description's keys to the team's own measurements.

    zelka-calibrate sensor MEASUREMENTS.csv [--profile=NAME] [--plot=PICTURE.png|.svg]
    zelka-calibrate motors LOG.csv [--step=SECONDS] [--max-delay=MS] [--plot=PICTURE.png|.svg]

sensor: MEASUREMENTS.csv holds rows "distance, value": readings of one sensor facing a wall at
known distances (from the sensor, in table units), several readings per distance. The readings
that fell to the far value although the wall was in sight count as dropouts; the others give a
lookup table, the mean reading at each distance made monotone on each side of the peak (it falls
with distance beyond the peak; below the peak the fold-back is kept as the data show it), and the
noise keys (a standard deviation of noise.gauss + noise.relative x value, fitted to the spread at
each distance). Prints the [sensor-profile.NAME] lines.

motors: LOG.csv holds rows "time, left order, right order, left speed, right speed": the orders
the controller gave (-1 .. 1) and the wheel speeds measured (table units per second), time in
seconds, from a run that starts at rest. The simulator's own motor chain (acceleration limit
against the speed in force, output delay, speed base and each wheel's bias) is played on the
log's orders and fitted to the measured speeds; the delay is found to within one step. Prints
the [robot] lines.

Both print the keys in the definition file's syntax, ready to paste, and draw the data against
the fitted model (PICTURE, default: beside the input, named after it). Rows are numbers
separated by commas (or blanks); a first line that is not numbers is a header; blank lines and
lines starting with # or ; are skipped.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys

import numpy


class CalibrationError(Exception):
    """Input that cannot be fitted: a file that cannot be read, a malformed row, too little data."""


# ---- reading the measurements ----

def read_rows(path, columns, names):
    """The numeric rows of a CSV file as an array (rows x columns); errors name the file and line."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        raise CalibrationError(f"File not found : {path}") from None
    except OSError as e:
        raise CalibrationError(f"{path}: {e.strerror or e}") from None
    rows = []
    first = True
    for number, line in enumerate(lines, start=1):
        text = line.strip()
        if not text or text.startswith(("#", ";")):
            continue
        fields = [f for f in text.replace(",", " ").replace(";", " ").split()]
        values = []
        for field in fields:
            try:
                values.append(float(field))
            except ValueError:
                values = None
                break
        if values is None and first:
            first = False  # a header
            continue
        first = False
        if values is None or len(values) != columns:
            raise CalibrationError(f"{path} line {number}: expected {columns} numbers ({names}), "
                                   f"found \"{text}\"")
        if not all(math.isfinite(v) for v in values):
            raise CalibrationError(f"{path} line {number}: not a finite number in \"{text}\"")
        rows.append((number, values))
    if not rows:
        raise CalibrationError(f"{path}: no rows of {names}")
    return [n for n, _ in rows], numpy.array([v for _, v in rows], dtype=float)


# ---- sensor: lookup table and noise ----

def isotonic(values, weights, increasing):
    """Weighted least-squares fit of a monotone sequence (pool adjacent violators)."""
    sign = 1.0 if increasing else -1.0
    blocks = []  # [mean, weight, count]
    for v, w in zip(values, weights):
        blocks.append([sign * v, w, 1])
        while len(blocks) > 1 and blocks[-2][0] > blocks[-1][0]:
            m2, w2, c2 = blocks.pop()
            m1, w1, c1 = blocks.pop()
            blocks.append([(m1 * w1 + m2 * w2) / (w1 + w2), w1 + w2, c1 + c2])
    fitted = []
    for m, _, c in blocks:
        fitted.extend([sign * m] * c)
    return numpy.array(fitted)


def fit_sensor(distances, values, path="measurements"):
    """The lookup table, clipping keys and noise keys that reproduce the readings."""
    if numpy.any(distances < 0):
        raise CalibrationError(f"{path}: a distance is negative")
    levels = numpy.unique(distances)
    if len(levels) < 2:
        raise CalibrationError(f"{path}: readings at {len(levels)} distance; at least 2 distances are needed")
    groups = [values[distances == d] for d in levels]
    # What the sensor reads with nothing in sight: the readings at the farthest distance.
    far = float(numpy.median(groups[-1]))

    def spread(readings):
        mad = float(numpy.median(numpy.abs(readings - numpy.median(readings)))) * 1.4826
        return mad if mad > 0 else float(numpy.std(readings))

    # Dropouts: readings near the far value where most readings are well away from it.
    dropouts = seen = 0
    kept = []
    for readings in groups:
        median = float(numpy.median(readings))
        gap = abs(median - far)
        if gap > 4.0 * spread(readings) and gap > 0:
            lost = numpy.abs(readings - far) < gap / 2.0
            dropouts += int(lost.sum())
            seen += len(readings)
            readings = readings[~lost]
        kept.append(readings)
    means = numpy.array([r.mean() for r in kept])
    counts = numpy.array([len(r) for r in kept], dtype=float)

    # Monotone on each side of the peak.
    peak = int(numpy.argmax(means))
    fitted = numpy.empty_like(means)
    fitted[peak:] = isotonic(means[peak:], counts[peak:], increasing=False)
    if peak > 0:
        fitted[:peak] = numpy.minimum(isotonic(means[:peak], counts[:peak], increasing=True), fitted[peak])

    # Noise: variance = gauss^2 + relative^2 value^2, from the distances whose readings are not
    # cut at the sensor's least or greatest value.
    low, high = float(values.min()), float(values.max())
    rows, targets, weights = [], [], []
    for readings, mean in zip(kept, means):
        if len(readings) < 3:
            continue
        cut = numpy.count_nonzero((readings == low) | (readings == high))
        if cut > 0.05 * len(readings):
            continue
        rows.append([1.0, mean * mean])
        targets.append(float(numpy.var(readings, ddof=1)))
        weights.append(len(readings) - 1.0)
    gauss = relative = 0.0
    if len(rows) >= 2:
        from scipy.optimize import nnls
        a, b, w = numpy.array(rows), numpy.array(targets), numpy.array(weights)
        scale = numpy.maximum(b, 1e-12)
        for _ in range(3):  # each row weighted by its expected spread of the sample variance
            factor = numpy.sqrt(w) / scale
            solution, _ = nnls(a * factor[:, None], b * factor)
            scale = numpy.maximum(a @ solution, 1e-12)
        gauss, relative = math.sqrt(solution[0]), math.sqrt(solution[1])
    elif len(rows) == 1:
        gauss = math.sqrt(targets[0])
    return {
        "levels": levels, "means": means, "counts": counts, "fitted": fitted, "far": far,
        "gauss": gauss, "relative": relative, "dropout": dropouts / seen if seen else 0.0,
    }


def number(value, digits=3):
    """A number as the definition file reads it: "." as separator, no needless zeros."""
    text = f"{value:.{digits}f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def sensor_lines(fit, profile):
    levels, fitted = fit["levels"], fit["fitted"]
    points = "; ".join(f"{number(d)} {number(v, 1)}" for d, v in zip(levels, fitted))
    return [
        f"[sensor-profile.{profile}]",
        f"nearclip = {math.floor(levels[0])}",
        f"nearvalue = {round(fitted[0])}",
        f"farclip = {math.ceil(levels[-1])}",
        f"farvalue = {round(fit['far'])}",
        f"lookup = {points}",
        f"noise.gauss = {number(fit['gauss'])}",
        f"noise.relative = {number(fit['relative'], 4)}",
        f"noise.dropout = {number(fit['dropout'], 4)}",
    ]


def plot_sensor(distances, values, fit, picture):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(8, 4.5))
    axes.plot(distances, values, ".", ms=3, color="tab:grey", alpha=0.5, label="readings")
    axes.plot(fit["levels"], fit["means"], "o", ms=4, color="tab:blue", label="mean at each distance (dropouts out)")
    fitted = fit["fitted"]
    sd = numpy.sqrt(fit["gauss"] ** 2 + (fit["relative"] * fitted) ** 2)
    axes.plot(fit["levels"], fitted, "-", color="tab:red", label="lookup table")
    axes.fill_between(fit["levels"], fitted - sd, fitted + sd, color="tab:red", alpha=0.15, label="± one standard deviation")
    axes.set_xlabel("distance (table units)")
    axes.set_ylabel("reading")
    axes.set_title("Sensor readings against the fitted curve")
    axes.legend(loc="best")
    figure.tight_layout()
    figure.savefig(picture)
    plt.close(figure)


# ---- motors: delay, acceleration limit, speed base and bias ----

def lag_of(delay_ms, step):
    """Steps an order waits in the output line: the first whole number of steps whose age in
    milliseconds, rounded, reaches the delay."""
    n = 0
    while round(n * step * 1000.0) < delay_ms:
        n += 1
    return n


def motor_response(orders, lag, accel, step):
    """The speeds in force at each step, as the simulator makes them from the orders: an order is
    limited to accel x step away from the speed in force when it is given (accel 0: no limit),
    waits `lag` steps and then holds until the next one comes due. The run starts at rest.

    orders: one wheel's (N) or both wheels' (N x 2); accel: a number or an array of M, played at
    once. The result has shape (N,) + accel's shape + the wheels'."""
    orders = numpy.asarray(orders, dtype=float)
    accel = numpy.asarray(accel, dtype=float)
    limits = numpy.where(accel > 0, accel * step, numpy.inf).reshape(accel.shape + (1,) * (orders.ndim - 1))
    shape = accel.shape + orders.shape[1:]
    count = len(orders)
    # The order given at step j is limited against the one given lag + 1 steps before (the one in
    # force then): lag + 1 interleaved chains, played a block of lag + 1 steps at a time.
    width = lag + 1
    blocks = -(-count // width)
    padded = numpy.zeros((blocks * width,) + orders.shape[1:])
    padded[:count] = orders
    padded = padded.reshape((blocks, width) + (1,) * accel.ndim + orders.shape[1:])
    given = numpy.empty((blocks, width) + shape)
    previous = numpy.zeros((width,) + shape)
    for b in range(blocks):
        previous = numpy.clip(padded[b], previous - limits, previous + limits)
        given[b] = previous
    given = given.reshape((blocks * width,) + shape)[:count]
    # Each comes due lag steps later; before the first, the wheels stand.
    return numpy.concatenate([numpy.zeros((min(lag, count),) + shape), given[:max(count - lag, 0)]])


def fit_gains(responses, measured):
    """Per wheel, the factor from speed in force to measured speed, and the squared error left.
    responses: R x ... x 2, measured: R x 2."""
    v = measured.reshape((len(measured),) + (1,) * (responses.ndim - 2) + (2,))
    ss = (responses * responses).sum(axis=0)
    gains = numpy.where(ss > 0, (responses * v).sum(axis=0) / numpy.where(ss > 0, ss, 1.0), 0.0)
    error = ((v - gains * responses) ** 2).sum(axis=0).sum(axis=-1)
    return gains, error


def fit_motors(times, orders, measured, step=None, max_delay=None, path="log"):
    """The motor keys whose simulated wheel speeds come nearest the measured ones."""
    if len(times) < 10:
        raise CalibrationError(f"{path}: {len(times)} rows; a log needs at least 10")
    if numpy.any(numpy.diff(times) <= 0):
        raise CalibrationError(f"{path}: the times do not grow")
    if numpy.any(numpy.abs(orders) > 1):
        raise CalibrationError(f"{path}: an order is outside -1 .. 1")
    for side, name in ((0, "left"), (1, "right")):
        if not numpy.any(orders[:, side] != 0):
            raise CalibrationError(f"{path}: the {name} wheel is never ordered to move")
    if step is None:
        step = float(numpy.median(numpy.diff(times)))
    # The orders at the simulator's steps (held between rows), the speeds compared at the rows.
    grid = times[0] + step * numpy.arange(int(math.floor((times[-1] - times[0]) / step + 1e-9)) + 1)
    held = numpy.searchsorted(times, grid + 1e-9 * step, side="right") - 1
    at = numpy.minimum(numpy.rint((times - times[0]) / step).astype(int), len(grid) - 1)
    stepped = orders[held]
    if max_delay is None:
        max_delay = 500.0
    lags = sorted({lag_of(d, step) for d in range(0, int(max_delay) + 1)} & set(range(len(grid) // 4 + 1)))

    # Every delay with a range of limits at once, then the best limit refined.
    coarse = numpy.concatenate([[0.0], numpy.geomspace(0.05, 2000.0, 24)])
    best = None
    for lag in lags:
        _, errors = fit_gains(motor_response(stepped, lag, coarse, step)[at], measured)
        i = int(numpy.argmin(errors))
        if best is None or errors[i] < best[0]:
            best = (float(errors[i]), lag, i)
    _, lag, i = best

    def error_at(accel):
        return float(fit_gains(motor_response(stepped, lag, accel, step)[at], measured)[1])

    accel = float(coarse[i])
    if i > 0:
        from scipy.optimize import minimize_scalar
        lo = math.log(coarse[max(i - 1, 1)])
        hi = math.log(coarse[i + 1]) if i + 1 < len(coarse) else math.log(accel) + 1.0
        found = minimize_scalar(lambda u: error_at(math.exp(u)), bounds=(lo, hi), method="bounded",
                                options={"xatol": 1e-4})
        if found.fun <= best[0]:
            accel = math.exp(found.x)
        # A limit that the orders never reach is no limit.
        if error_at(0.0) <= error_at(accel):
            accel = 0.0
    responses = motor_response(stepped, lag, accel, step)[at]
    gains, error = fit_gains(responses, measured)
    base = max(1, round((gains[0] + gains[1]) / 2.0))
    simulated = gains * responses
    # Motor noise: the spread of each measured speed relative to the simulated one, where it moves.
    relative = []
    for side in (0, 1):
        model = simulated[:, side]
        moving = numpy.abs(model) > 0.2 * numpy.abs(model).max()
        relative.extend(((measured[moving, side] - model[moving]) / model[moving]).tolist())
    return {
        "delay": round(lag * step * 1000.0), "lag": lag, "step": step, "accel": accel, "speedbase": base,
        "bias": (gains[0] / base - 1.0, gains[1] / base - 1.0), "gains": gains,
        "noise": float(numpy.std(relative)) if len(relative) > 1 else 0.0,
        "simulated": simulated, "rms": math.sqrt(float(error) / (2 * len(times))),
    }


def motor_lines(fit):
    return [
        "[robot]",
        f"outputdelay = {fit['delay']}",
        f"accelmax = {number(fit['accel'])}",
        f"speedbase = {fit['speedbase']}",
        f"motor.bias.left = {number(fit['bias'][0], 4)}",
        f"motor.bias.right = {number(fit['bias'][1], 4)}",
        f"motor.noise = {number(fit['noise'], 4)}",
    ]


def plot_motors(times, orders, measured, fit, picture):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(2, 1, figsize=(9, 6), sharex=True)
    for side, name in ((0, "left"), (1, "right")):
        ax = axes[side]
        ax.plot(times, orders[:, side] * fit["speedbase"], "--", color="tab:grey", lw=1, label="order x speedbase")
        ax.plot(times, measured[:, side], ".", ms=2, color="tab:blue", label="measured")
        ax.plot(times, fit["simulated"][:, side], "-", color="tab:red", lw=1.2, label="simulated")
        ax.set_ylabel(f"{name} wheel (units/s)")
        ax.legend(loc="best", fontsize="small")
    axes[1].set_xlabel("time (s)")
    axes[0].set_title("Measured wheel speeds against the simulated motor response")
    figure.tight_layout()
    figure.savefig(picture)
    plt.close(figure)


# ---- the program ----

def default_picture(path, picture):
    return picture or os.path.splitext(path)[0] + "-fit.png"


def calibrate_sensor(path, profile="ir", picture=None):
    _, rows = read_rows(path, 2, "distance, value")
    fit = fit_sensor(rows[:, 0], rows[:, 1], path)
    picture = default_picture(path, picture)
    plot_sensor(rows[:, 0], rows[:, 1], fit, picture)
    return sensor_lines(fit, profile) + [f"; readings against the fitted curve: {picture}"], fit


def calibrate_motors(path, step=None, max_delay=None, picture=None):
    _, rows = read_rows(path, 5, "time, left order, right order, left speed, right speed")
    fit = fit_motors(rows[:, 0], rows[:, 1:3], rows[:, 3:5], step, max_delay, path)
    picture = default_picture(path, picture)
    plot_motors(rows[:, 0], rows[:, 1:3], rows[:, 3:5], fit, picture)
    return motor_lines(fit) + [
        f"; delay to within {number(fit['step'] * 1000.0)} ms; rms error {number(fit['rms'])} units/s",
        f"; measured against simulated speeds: {picture}"], fit


class VersionAction(argparse.Action):
    """--version: the version of the zelka-run beside this program (one version for all programs)."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the program's version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        here = os.path.dirname(os.path.abspath(__file__))
        places = [os.environ.get("ZELKA_BIN_DIR"), here, os.path.join(here, "..", "..", "bin")]
        found = [os.path.join(p, "zelka-run") for p in places if p and os.access(os.path.join(p, "zelka-run"), os.X_OK)]
        zelka_run = found[0] if found else shutil.which("zelka-run")
        if not zelka_run:
            parser.exit(1, f"{parser.prog}: zelka-run not found (give its folder with ZELKA_BIN_DIR)\n")
        try:
            done = subprocess.run([zelka_run, "--version"], capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.SubprocessError) as e:
            parser.exit(1, f"{parser.prog}: {e}\n")
        if done.returncode != 0 or not done.stdout.startswith("zelka-run "):
            parser.exit(1, f"{parser.prog}: {zelka_run} --version failed: {done.stderr.strip()}\n")
        print(f"{parser.prog} {done.stdout.split()[1]}")
        parser.exit(0)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="zelka-calibrate", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 2)[2])
    parser.add_argument("--version", action=VersionAction)
    commands = parser.add_subparsers(dest="command", required=True, metavar="{sensor,motors}")
    sensor = commands.add_parser("sensor", help="a lookup table and noise keys from readings at known distances")
    sensor.add_argument("measurements", metavar="MEASUREMENTS.csv")
    sensor.add_argument("--profile", default="ir", help="name of the sensor profile (default ir)")
    sensor.add_argument("--plot", metavar="PICTURE", help="the picture (.png or .svg; default: beside the input)")
    motors = commands.add_parser("motors", help="the motor keys from a logged run")
    motors.add_argument("log", metavar="LOG.csv")
    motors.add_argument("--step", type=float, help="the simulation step in seconds (default: the log's row spacing)")
    motors.add_argument("--max-delay", type=float, help="longest output delay tried, in ms (default 500)")
    motors.add_argument("--plot", metavar="PICTURE", help="the picture (.png or .svg; default: beside the input)")
    args = parser.parse_args(argv)
    if getattr(args, "step", None) is not None and not args.step > 0:
        parser.error("--step must be more than 0")
    if getattr(args, "max_delay", None) is not None and not args.max_delay >= 0:
        parser.error("--max-delay must be 0 or more")
    try:
        if args.command == "sensor":
            lines, _ = calibrate_sensor(args.measurements, args.profile, args.plot)
        else:
            lines, _ = calibrate_motors(args.log, args.step, args.max_delay, args.plot)
    except (CalibrationError, OSError, ValueError) as e:
        print(f"zelka-calibrate: {e}", file=sys.stderr)
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
