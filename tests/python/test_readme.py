"""The README's Python examples run as written: every python block of its section "Python", each in
a fresh interpreter, from a folder where build/release/bin is the tested build's program folder."""

import os
import re
import subprocess

BIN = os.environ["ZELKA_BIN_DIR"]
SOURCE = os.environ["ZELKA_SOURCE_DIR"]
PYTHON = "/usr/bin/python3"


def python_blocks():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = re.search(r"^## Python\n(.*?)(?=^## )", text, re.S | re.M).group(1)
    return re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)


def test_the_readme_examples_run_as_written(tmp_path):
    blocks = python_blocks()
    assert len(blocks) == 2
    (tmp_path / "build" / "release").mkdir(parents=True)
    (tmp_path / "build" / "release" / "bin").symlink_to(BIN)
    outputs = []
    for block in blocks:
        done = subprocess.run([PYTHON, "-c", block], cwd=tmp_path, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        outputs.append(done.stdout)
    # The stepping example: a match played to its end, its track drawn.
    assert re.fullmatch(r"(time expired|unexpected error|fatal collision) after \d+\.\d s\n", outputs[0])
    assert (tmp_path / "track.png").read_bytes().startswith(b"\x89PNG")
    # The learning loop: three episodes, the matches of run 1 in turn.
    assert [line.split(",")[0] for line in outputs[1].splitlines()] == ["episode 1: match 1", "episode 2: match 2",
                                                                        "episode 3: match 3"]
