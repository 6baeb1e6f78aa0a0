"""Zelka simulator from Python.

    sim = zelka.Simulation("default.sdf", seed=1)
    outcomes = sim.run()                  # the whole simulation, as zelka-run plays it
    obs = sim.reset(seed=1)               # or match by match, step by step
    while not obs.done:
        obs = sim.step()

A controller is any object with progress(sensors, x, y, heading) -> (left, right) and, when it
needs them, init(params), start_match(run, match), collision(kind, harmless) -> bool,
match_ended(coverage, last_run, last_match), result() -> str and cleanup():
sim.set_controller(obj). Errors of the simulator raise zelka.Error with its message.
What the loader takes silently (unknown keys, malformed values, missing sections or files) is in
sim.findings, a list of str such as 'my.sdf:2: unknown key "timetoliv" in [simulation]: ...'.

    table = zelka.tune("batch.sdf", space="speed=0.1:1 near=20:255:int", maximize="coverage")
    table.best["params"], table.holdout      # what zelka-tune prints, as Python objects
"""

import collections
import datetime
import os
import xml.etree.ElementTree as ElementTree

import numpy

from ._zelka import Error, Observation, Outcome, Simulation, __version__

for _public in (Error, Observation, Outcome, Simulation):
    _public.__module__ = __name__

__all__ = ["Error", "Observation", "Outcome", "Simulation", "Track", "read_track", "tune"]

class Track(collections.namedtuple("Track", ["terrain", "points"])):
    """A track file: the terrain (a dict) and the points, an array of rows (t, x, y, heading).

    terrain: {"dim_x", "dim_y", "wheels_dist", "obstacles": [{"type", "x", "y", "xdim", "ydim"}, ...]}
    points: float64, t in seconds since the first point, x and y in table units, heading in degrees.
    odometry (an attribute beside the pair): the robot's own idea of its poses, rows like the points' and
    stamped with the time of the point each follows, when the file holds them (a robot with odometry
    keys); None otherwise.
    """

    def __new__(cls, terrain, points, odometry=None):
        track = super().__new__(cls, terrain, points)
        track.odometry = odometry
        return track


def _stamp(text, path):
    # "yymmdd-hhnnsszzz"
    try:
        if len(text) != 16 or text[6] != "-" or not (text[:6] + text[7:]).isdigit():
            raise ValueError(text)
        return datetime.datetime(2000 + int(text[0:2]), int(text[2:4]), int(text[4:6]), int(text[7:9]),
                                 int(text[9:11]), int(text[11:13]), int(text[13:16]) * 1000)
    except ValueError:
        raise Error(f"{path} : '{text}' is not a valid time stamp") from None


def _number(element, name, path, convert=float):
    text = element.get(name)
    if text is None:
        raise Error(f"{path} : <{element.tag}> has no {name}")
    try:
        return convert(text)
    except ValueError:
        raise Error(f"{path} : '{text}' is not a valid number") from None


def read_track(path):
    """Reads a track file written by the simulator (--track, Simulation(track=...)).

    A file cut short (a match still recording, a full disk) gives what was written before the cut.
    Raises zelka.Error for a missing file or a malformed value.
    """
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise Error(f"File not found : {path}")
    terrain = {"dim_x": None, "dim_y": None, "wheels_dist": None, "obstacles": []}
    stamps, rows, odometry = [], [], []
    def take(element):
        if element.tag == "terrain-dimensions":
            terrain["dim_x"] = _number(element, "xdim", path)
            terrain["dim_y"] = _number(element, "ydim", path)
        elif element.tag == "obstacle":
            terrain["obstacles"].append({
                "type": element.get("type", ""),
                "x": _number(element, "x", path, int),
                "y": _number(element, "y", path, int),
                "xdim": _number(element, "xdim", path),
                "ydim": _number(element, "ydim", path),
            })
        elif element.tag == "track":
            terrain["wheels_dist"] = _number(element, "wheelsdist", path)
        elif element.tag == "trackpoint":
            stamps.append(_stamp(element.get("timestamp", ""), path))
            rows.append((_number(element, "x", path), _number(element, "y", path), _number(element, "hd", path)))
        elif element.tag == "odometry" and stamps:
            odometry.append((len(stamps) - 1, _number(element, "x", path), _number(element, "y", path),
                             _number(element, "hd", path)))

    parser = ElementTree.XMLPullParser(events=("start",))
    with open(path, "rb") as stream:
        try:
            for chunk in iter(lambda: stream.read(1 << 16), b""):
                parser.feed(chunk)
                for _, element in parser.read_events():
                    take(element)
        except ElementTree.ParseError:
            pass  # cut short or damaged: what came before the fault is kept
    points = numpy.zeros((len(rows), 4))
    if rows:
        points[:, 1:] = rows
        points[:, 0] = [(s - stamps[0]).total_seconds() for s in stamps]
    believed = None
    if odometry:
        believed = numpy.array([(points[i, 0], x, y, heading) for i, x, y, heading in odometry])
    return Track(terrain, points, believed)


def tune(definition, **settings):
    """Tunes a controller's parameters as zelka-tune does; returns the study's table (one dict per trial).

    The settings are zelka-tune's options by name: space, maximize or minimize, trials, layouts, validate,
    sampler, batch, jobs, scheduler, seed, csv, study, resume, out, plots, quiet. See zelka.tuning.tune.
    """
    from .tuning import tune as _tune  # Optuna is loaded only when a tuning starts
    return _tune(definition, **settings)
