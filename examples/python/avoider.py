"""Obstacle avoider, in Python: the sample controller plugin avoider.c written the same way.

The robot drives ahead at a cruising speed. When the strongest sensor reading reaches the "near"
threshold it turns on the spot, away from the side that reads more (the first half of the sensors
is the left side). After a contact it backs off for a few steps first. Parameters come from the
init text: "speed=0.6 turn=0.8 near=100 backoff=60". The sums of the sensor values are taken in
32-bit floats, as the C plugin takes them, so that both decide alike to the last bit.

    sim.set_controller(Avoider())
"""

import math

import numpy


class Avoider:
    def __init__(self):
        self.init("")

    def init(self, params):
        self.speed, self.turn, self.near, self.backoff = 0.6, 0.8, 100.0, 60
        for word in params.split():
            key, _, value = word.partition("=")
            try:
                number = float(value)
            except ValueError:
                continue
            key = key.lower()
            if key == "speed":
                self.speed = min(max(number, 0.0), 1.0)
            elif key == "turn":
                self.turn = min(max(number, 0.0), 1.0)
            elif key == "near":
                self.near = number
            elif key == "backoff":
                self.backoff = max(int(number), 0)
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
