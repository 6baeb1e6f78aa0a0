"""Obstacle avoider, in Python: the sample controller plugin avoider.c written the same way.

The robot drives ahead at a cruising speed. When the strongest sensor reading reaches the "near"
threshold it turns on the spot, away from the side that reads more (the first half of the sensors
is the left side). After a contact it backs off for a few steps first. Parameters come from the
init text: "speed=0.6 turn=0.8 near=100 backoff=60", numbers in the forms the C plugin reads
("5e-1", ".5", "0x1p-1"); a line whose value of a known key is not a finite number is rejected
whole, as there. The sums of the sensor values are taken in 32-bit floats, as the C plugin takes
them, so that both decide alike to the last bit.

    sim.set_controller(Avoider())
"""

import math
import re
import sys

import numpy


def _number(text):
    """A finite number in a form strtod reads (decimal or hexadecimal), else None."""
    if "_" in text:  # Python's own digit grouping, which strtod does not read
        return None
    try:
        if text.lstrip("+-")[:2].lower() == "0x":
            number = float.fromhex(text)
        else:
            number = float(text)
    except ValueError:
        return None
    return number if math.isfinite(number) else None


class Avoider:
    def __init__(self):
        self.init("")

    def init(self, params):
        self.speed, self.turn, self.near, self.backoff = 0.6, 0.8, 100.0, 60
        values = {}
        for word in re.split(r"[\s,;]+", params):
            key, equals, value = word.partition("=")
            key = key.lower()
            if not equals or key not in ("speed", "turn", "near", "backoff"):
                continue  # keys for other controllers
            number = _number(value)
            if number is None:
                print(f"avoider: parameter line rejected, the defaults stay: {word} is not a finite number",
                      file=sys.stderr)
                values = {}
                break
            values[key] = number
        if "speed" in values:
            self.speed = min(max(values["speed"], 0.0), 1.0)
        if "turn" in values:
            self.turn = min(max(values["turn"], 0.0), 1.0)
        if "near" in values:
            self.near = values["near"]
        if "backoff" in values:
            self.backoff = max(int(min(values["backoff"], 1e9)), 0)
        # The C plugin keeps its settings in 32-bit floats.
        self.speed, self.turn, self.near = (float(numpy.float32(v)) for v in (self.speed, self.turn, self.near))

    def start_match(self, run, match):
        self.collisions = 0
        self.coverage = 0
        self.distance = 0.0
        self.last = None
        self.backoff_left = 0
        self.turning = 0  # 1 turning right, -1 turning left

    def progress(self, sensors, x, y, heading):
        if self.last is not None:
            self.distance += math.hypot(x - self.last[0], y - self.last[1])
        self.last = (x, y)
        if self.backoff_left > 0:
            self.backoff_left -= 1
            return -self.speed, -self.speed
        count = len(sensors)
        left = right = numpy.float32(0.0)
        for i, value in enumerate(sensors):
            if 2 * i < count - 1 or count == 1:
                left += value
            elif 2 * i > count - 1:
                right += value
        strongest = max(0.0, float(sensors.max())) if count else 0.0
        if strongest < self.near:
            self.turning = 0
            return self.speed, self.speed
        # Keep turning the same way until the way is clear.
        if self.turning == 0:
            self.turning = 1 if left >= right else -1
        return self.turning * self.turn, -self.turning * self.turn

    def collision(self, kind, harmless):
        if not harmless:
            self.collisions += 1
            self.backoff_left = self.backoff
        return False

    def match_ended(self, coverage, last_run, last_match):
        self.coverage = coverage

    def result(self):
        return f"coverage={self.coverage} collisions={self.collisions} distance={self.distance:.2f}"
