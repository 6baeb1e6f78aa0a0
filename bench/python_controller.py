#!/usr/bin/python3
"""What a Python controller costs per simulation step, on the bundled arena (default.sdf, its three
matches of 60 s, seed 1): the sample plugin avoider.so against its Python twin examples/python/avoider.py,
which drives the same steps. The whole difference is the Python controller; the avoider's own Python
work is measured apart (its progress called directly with the same inputs), and what remains is the
crossing from the engine into Python and back (arguments, sensor array, result).

    PYTHONPATH=build/release/python bench/python_controller.py [BIN_DIR]
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples", "python"))
BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "release", "bin"))
sys.path.insert(0, os.path.join(BIN, "..", "python"))

import zelka  # noqa: E402
from avoider import Avoider  # noqa: E402

DEFINITION = os.path.join(BIN, "default.sdf")
REPEATS = 5


def best_run(controller_factory):
    """Seconds and steps of the fastest of REPEATS whole runs."""
    best, steps = None, 0
    for _ in range(REPEATS):
        sim = zelka.Simulation(DEFINITION, seed=1)
        if controller_factory:
            sim.set_controller(controller_factory())
        start = time.perf_counter()
        outcomes = sim.run()
        elapsed = time.perf_counter() - start
        steps = sum(round(o.elapsed / sim.max_delta_time) for o in outcomes)
        best = elapsed if best is None else min(best, elapsed)
    return best, steps, [o.result for o in outcomes]


class Recording(Avoider):
    def __init__(self, inputs):
        super().__init__()
        self.inputs = inputs

    def progress(self, sensors, x, y, heading):
        self.inputs.append((sensors, x, y, heading))
        return super().progress(sensors, x, y, heading)


def main():
    plugin, steps, plugin_results = best_run(None)
    python, python_steps, python_results = best_run(Avoider)
    assert python_steps == steps, "the two controllers played different matches"
    inputs = []
    sim = zelka.Simulation(DEFINITION, seed=1)
    sim.set_controller(Recording(inputs))
    sim.run()
    logic = None
    for _ in range(REPEATS):
        avoider = Avoider()
        avoider.start_match(1, 1)
        start = time.perf_counter()
        for arguments in inputs:
            avoider.progress(*arguments)
        elapsed = time.perf_counter() - start
        logic = elapsed if logic is None else min(logic, elapsed)

    us = 1e6
    print(f"{steps} steps (default.sdf, 3 matches of 60 s, seed 1), best of {REPEATS}")
    print(f"  avoider.so (C plugin)      {plugin * us / steps:7.2f} us/step")
    print(f"  avoider.py (Python)        {python * us / steps:7.2f} us/step")
    print(f"  Python controller, total   {(python - plugin) * us / steps:7.2f} us/step")
    print(f"    avoider.py's own work    {logic * us / len(inputs):7.2f} us/call")
    print(f"    crossing into Python     {((python - plugin) / steps - logic / len(inputs)) * us:7.2f} us/call")
    print(f"  same results: {python_results == plugin_results}")


if __name__ == "__main__":
    main()
