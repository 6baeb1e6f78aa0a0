#!/usr/bin/python3
"""Tune a controller's parameters on a Zelka definition, and check the result on unseen layouts.

    zelka-tune DEFINITION --space="speed=0.1:1 turn=0.1:1 near=20:255:int mode=a,b"
               --maximize="coverage - 5*collisions" [--trials=60] [--layouts=8] [--validate=20]
               [--sampler=tpe|cmaes|random] [--batch=8] [--jobs=0 | --scheduler=ADDRESS]
               [--seed=S] [--csv=TABLE] [--study=FILE.db] [--resume] [--out=BEST.params] [--plots=DIR]

Every trial is one parameter line played as one run of zelka-run over the same K paired layouts;
its score is the objective evaluated on each match and averaged over the layouts. Trial 0 is the
controller's defaults (an empty line). Trials are asked in batches of --batch, played by zelka-run
(--jobs workers) or on a Dask cluster, and told back in trial order, so the same seed gives the
same study whatever the number of workers. The study is kept in an SQLite file after every batch;
--resume continues it. At the end the best line and the defaults are played on --validate fresh
layouts never seen while tuning.
"""

import argparse
import ast
import csv
import hashlib
import io
import json
import math
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings
from decimal import Decimal

STUDY_NAME = "zelka-tune"


class TuneError(Exception):
    """A tuning that cannot go on: bad settings, a run that could not be played, a study that does not fit."""


# ---- the objective: an arithmetic expression over the sweep table's columns ----

FUNCTIONS = {"abs": abs, "min": min, "max": max, "sqrt": math.sqrt, "log": math.log, "exp": math.exp}
# Numeric columns of the sweep table; result.KEY and param.KEY come from the texts.
COLUMNS = ("coverage", "collisions", "elapsed", "layout", "match", "run")
_OPERATORS = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b, ast.Mult: lambda a, b: a * b,
              ast.Div: lambda a, b: a / b, ast.Pow: lambda a, b: a ** b, ast.Mod: lambda a, b: a % b}


class Objective:
    """An expression such as "coverage - 5*collisions" or "result.distance / max(1, collisions)".

    Only numbers, + - * / ** %, parentheses, the columns (coverage, collisions, elapsed, layout,
    match, run, result.KEY, param.KEY, or col("any column") for a name that is no identifier) and
    the functions abs, min, max, sqrt, log, exp are accepted; nothing of it is run as Python code.
    """

    def __init__(self, text):
        self.text = text
        try:
            tree = ast.parse(text.strip(), mode="eval")
        except SyntaxError as e:
            raise ValueError(f"objective '{text}': not an expression ({e.msg})") from None
        self.columns = []
        self._tree = self._check(tree.body)

    def _fail(self, why):
        raise ValueError(f"objective '{self.text}': {why}")

    def _column(self, name):
        if name not in self.columns:
            self.columns.append(name)
        return ("column", name)

    def _check(self, node):
        # Turns the syntax tree into a small tree of our own, refusing anything else.
        if isinstance(node, ast.Constant):
            if type(node.value) not in (int, float):
                self._fail(f"{node.value!r} is not a number")
            return ("number", float(node.value))
        if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
            return ("binary", _OPERATORS[type(node.op)], self._check(node.left), self._check(node.right))
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd)):
            sign = -1.0 if isinstance(node.op, ast.USub) else 1.0
            return ("binary", _OPERATORS[ast.Mult], ("number", sign), self._check(node.operand))
        if isinstance(node, ast.Name):
            if node.id in COLUMNS:
                return self._column(node.id)
            known = ", ".join(COLUMNS) + ", result.KEY, param.KEY"
            self._fail(f"unknown name '{node.id}' (columns: {known})")
        if isinstance(node, ast.Attribute):
            if isinstance(node.value, ast.Name) and node.value.id in ("result", "param"):
                return self._column(f"{node.value.id}.{node.attr}")
            self._fail(f"'{ast.unparse(node)}' is not a column (result.KEY or param.KEY)")
        if isinstance(node, ast.Call):
            name = node.func.id if isinstance(node.func, ast.Name) else ast.unparse(node.func)
            if node.keywords or any(isinstance(a, ast.Starred) for a in node.args):
                self._fail(f"{name}() takes plain arguments only")
            if name == "col":
                if len(node.args) != 1 or not isinstance(node.args[0], ast.Constant) \
                        or not isinstance(node.args[0].value, str):
                    self._fail('col() takes one column name in quotes, e.g. col("result.my-key")')
                return self._column(node.args[0].value)
            if name not in FUNCTIONS:
                self._fail(f"unknown function '{name}' (functions: {', '.join(FUNCTIONS)}, col)")
            if not node.args or (name in ("abs", "sqrt", "log", "exp") and len(node.args) != 1):
                self._fail(f"wrong number of arguments to {name}()")
            return ("call", FUNCTIONS[name], [self._check(a) for a in node.args])
        self._fail(f"'{ast.unparse(node)}' is not allowed (numbers, columns, + - * / ** %, "
                   f"{', '.join(FUNCTIONS)})")

    def check_table(self, header):
        """Refuses an objective naming a column that a sweep table (its header) lacks."""
        missing = [c for c in self.columns if c not in header]
        if missing:
            raise TuneError(f"objective '{self.text}': the sweep table has no column {', '.join(missing)} "
                            f"(it has {', '.join(header)})")

    def evaluate(self, row):
        """The objective on one row of the sweep table (a dict of texts); ValueError when it has no value."""
        def value(node):
            kind = node[0]
            if kind == "number":
                return node[1]
            if kind == "column":
                text = row.get(node[1], "")
                try:
                    return float(text)
                except ValueError:
                    raise ValueError(f"column {node[1]} is '{text}', not a number") from None
            if kind == "binary":
                return node[1](value(node[2]), value(node[3]))
            return node[1](*[value(a) for a in node[2]])
        try:
            result = value(self._tree)
        except ZeroDivisionError:
            raise ValueError("division by zero") from None
        except OverflowError:
            raise ValueError("a number too large") from None
        except (ArithmeticError, ValueError) as e:
            raise ValueError(str(e) or type(e).__name__) from None
        if isinstance(result, complex):
            raise ValueError("not a real number")
        if not math.isfinite(result):
            raise ValueError("a number too large")
        return result


# ---- the search space ----

class Parameter:
    def __init__(self, name, low=None, high=None, kind="float", log=False, choices=None):
        self.name, self.low, self.high, self.kind, self.log, self.choices = name, low, high, kind, log, choices

    def suggest(self, trial):
        if self.choices is not None:
            return trial.suggest_categorical(self.name, self.choices)
        if self.kind == "int":
            return trial.suggest_int(self.name, self.low, self.high, log=self.log)
        return trial.suggest_float(self.name, self.low, self.high, log=self.log)


def parse_space(text):
    """KEY=LOW:HIGH[:int][:log] (a range) or KEY=A,B,C (choices), separated by blanks."""
    space = []
    for word in text.split():
        name, eq, value = word.partition("=")
        if not eq or not name or not value:
            raise ValueError(f"space '{word}': expected KEY=LOW:HIGH[:int][:log] or KEY=A,B,C")
        if any(p.name == name for p in space):
            raise ValueError(f"space: {name} is given twice")
        if ":" in value:
            parts = value.split(":")
            flags = parts[2:]
            if len(parts) < 2 or any(f not in ("int", "log") for f in flags) or len(set(flags)) != len(flags):
                raise ValueError(f"space '{word}': expected KEY=LOW:HIGH[:int][:log]")
            kind = "int" if "int" in flags else "float"
            try:
                low, high = (int(parts[0]), int(parts[1])) if kind == "int" else (float(parts[0]), float(parts[1]))
            except ValueError:
                raise ValueError(f"space '{word}': {parts[0]}:{parts[1]} is not a range of "
                                 f"{'whole numbers' if kind == 'int' else 'numbers'}") from None
            if not math.isfinite(low) or not math.isfinite(high) or low >= high:
                raise ValueError(f"space '{word}': the low end must be below the high end")
            if "log" in flags and low <= 0:
                raise ValueError(f"space '{word}': a log range must be above 0")
            space.append(Parameter(name, low, high, kind, "log" in flags))
        else:
            choices = value.split(",")
            if any(not c for c in choices):
                raise ValueError(f"space '{word}': an empty choice")
            space.append(Parameter(name, choices=choices))
    if not space:
        raise ValueError("space: no parameter given")
    return space


def format_value(value):
    """A number as the controllers read it: plain decimal digits, no exponent, six significant digits."""
    if isinstance(value, str):
        return value
    if isinstance(value, int):
        return str(value)
    text = format(Decimal(f"{value:.6g}"), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def format_line(space, params):
    return " ".join(f"{p.name}={format_value(params[p.name])}" for p in space)


# ---- playing parameter lines with zelka-run ----

def find_programs(bin_dir=None):
    """zelka-run and zelka_sweep.py: in bin_dir, $ZELKA_BIN_DIR, beside this file, the build's bin
    folder beside the Python package, or on PATH."""
    here = os.path.dirname(os.path.abspath(__file__))
    places = [bin_dir, os.environ.get("ZELKA_BIN_DIR"), here, os.path.join(here, "..", "..", "bin")]
    def sweep_beside(place):
        # The build tree has zelka_sweep.py; an installed tree names it zelka-sweep.
        script = os.path.join(place, "zelka_sweep.py")
        installed = os.path.join(place, "zelka-sweep")
        return script if os.path.exists(script) or not os.path.exists(installed) else installed

    for place in places:
        if place and os.access(os.path.join(place, "zelka-run"), os.X_OK):
            place = os.path.abspath(place)
            return os.path.join(place, "zelka-run"), sweep_beside(place)
    found = shutil.which("zelka-run")
    if found:
        return found, sweep_beside(os.path.dirname(found))
    raise TuneError("zelka-run not found (give its folder with --bin-dir or ZELKA_BIN_DIR)")


class Player:
    """Plays parameter lines, one run each, on K paired layouts: locally with --jobs workers or
    through the Dask sweep program. Returns each line's rows of the sweep table."""

    def __init__(self, definition, bin_dir=None, jobs=0, scheduler=None, workdir=None):
        self.definition = os.path.abspath(definition)
        if not os.path.isfile(self.definition):
            raise TuneError(f"File not found : {definition}")
        self.zelka_run, self.sweep = find_programs(bin_dir)
        self.jobs, self.scheduler = jobs, scheduler
        self.workdir = os.path.abspath(workdir or os.getcwd())

    def command(self, params, runs, seed, layouts, out, table):
        # Paired layouts: match k of every run plays layout k, drawn from (seed, k) alone.
        options = [f"--params={params}", f"--layouts={layouts}"]
        if self.scheduler:
            return [sys.executable, self.sweep, "run", self.definition, f"--out={out}", f"--csv={table}",
                    f"--seed={seed}", f"--runcount={runs}", f"--scheduler={self.scheduler}",
                    f"--zelka-run={self.zelka_run}", f"--workdir={self.workdir}", "--", *options]
        return [self.zelka_run, self.definition, *options, f"--runcount={runs}", f"--seed={seed}", f"--out={out}",
                f"--csv={table}", f"--jobs={self.jobs}", "-quiet"]

    def play(self, lines, seed, layouts):
        with tempfile.TemporaryDirectory(prefix="zelka-tune-") as tmp:
            params, out, table = (os.path.join(tmp, n) for n in ("lines.params", "results.txt", "table.csv"))
            with open(params, "w", encoding="utf-8", newline="") as f:
                f.write("".join(line + "\n" for line in lines))
            done = subprocess.run(self.command(params, len(lines), seed, layouts, out, table), cwd=self.workdir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, errors="replace")
            if done.returncode in (130, -signal.SIGINT):
                raise KeyboardInterrupt
            # Status 3: some runs failed, the table holds a row saying why for each.
            if done.returncode not in (0, 3) or not os.path.exists(table):
                why = (done.stderr or done.stdout).strip().splitlines()[-5:]
                raise TuneError(f"zelka-run {os.path.basename(self.definition)} failed with status "
                                f"{done.returncode}" + "".join("\n  " + line for line in why))
            with open(table, encoding="utf-8", newline="", errors="surrogateescape") as f:
                reader = csv.DictReader(f)
                header, rows = list(reader.fieldnames or []), list(reader)
        by_run = [[] for _ in lines]
        for row in rows:
            run = int(row["run"])
            if 1 <= run <= len(lines):
                by_run[run - 1].append(row)
        return header, by_run


# ---- seeds, statistics ----

def derive_seed(seed, *what, bits=63):
    """A seed drawn from the tuning's seed and a purpose, the same on every machine."""
    digest = hashlib.sha256(json.dumps([seed, *what]).encode()).digest()
    return int.from_bytes(digest[:8], "little") >> (64 - bits)


def mean_interval(values):
    """Mean and the half-width of its 95 % confidence interval (Student's t); nan for fewer than two."""
    n = len(values)
    if n == 0:
        return math.nan, math.nan
    mean = sum(values) / n
    if n < 2:
        return mean, math.nan
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
    try:
        from scipy.stats import t
        quantile = float(t.ppf(0.975, n - 1))
    except ImportError:
        from statistics import NormalDist
        quantile = NormalDist().inv_cdf(0.975)
    return mean, quantile * sd / math.sqrt(n)


def rank_importance(values, column):
    """How much of the variance of the scores' ranks a parameter explains alone (0 .. 1): trials
    grouped by the parameter's value (choices) or its quartile (ranges)."""
    pairs = [(x, y) for x, y in zip(column, values) if x is not None]
    if len(pairs) < 3:
        return math.nan
    order = sorted(range(len(pairs)), key=lambda i: pairs[i][1])
    ranks = [0.0] * len(pairs)
    for r, i in enumerate(order):
        ranks[i] = float(r)
    if all(isinstance(x, (int, float)) for x, _ in pairs):
        by_x = sorted(range(len(pairs)), key=lambda i: pairs[i][0])
        groups = [0] * len(pairs)
        for r, i in enumerate(by_x):
            groups[i] = r * 4 // len(pairs)
    else:
        groups = [x for x, _ in pairs]
    mean = sum(ranks) / len(ranks)
    total = sum((r - mean) ** 2 for r in ranks)
    between = 0.0
    for g in set(groups):
        members = [ranks[i] for i in range(len(ranks)) if groups[i] == g]
        between += len(members) * (sum(members) / len(members) - mean) ** 2
    return between / total if total > 0 else 0.0


# ---- the study's table ----

class Tuning(list):
    """The study's table: one dict per trial (trial, params, value, state, scores, and KEY for each
    parameter of the space), trial 0 the defaults. `best` is the best tuned trial's dict, `holdout`
    the check on fresh layouts (or None), `study` the Optuna study, `watch` the desktop program's
    command line that replays one of the best line's matches (or None)."""
    best = None
    holdout = None
    study = None
    watch = None


def watch_command(definition, best, seed, layouts, params_file):
    """The window's command line that replays, as the tuning played it, the best line's match whose
    score lies nearest the line's mean (the earliest layout among equals): every run of the tuning
    plays layout k alike, so the best line as run 1 of its own file plays the same match.
    Returns (command, layout, score), or None when the line has no scored match."""
    scores, rows = best.get("scores") or [], best.get("rows") or []
    if not scores or len(scores) != len(rows):
        return None
    mean = sum(scores) / len(scores)
    k = min(range(len(scores)), key=lambda i: (abs(scores[i] - mean), i))
    layout = int(rows[k].get("layout") or rows[k]["match"])
    # The definition as the user's terminal reaches it, with a folder so that it is not looked up elsewhere.
    path = os.path.relpath(definition)
    if path.startswith(".."):
        path = definition
    elif os.path.dirname(path) == "":
        path = os.path.join(".", path)
    words = ["zelka", path, f"--seed={seed}", f"--layouts={layouts}", f"--params={params_file}", "--runs=1",
             f"--match={layout}"]
    return " ".join(shlex.quote(w) for w in words), layout, scores[k]


def _trial_rows(study, space):
    import optuna
    table = []
    defaults = study.user_attrs.get("defaults")
    if defaults is not None:
        table.append({"trial": 0, "params": "", "value": defaults["value"],
                      "state": "COMPLETE" if defaults["value"] is not None else "FAIL",
                      "scores": defaults["scores"], "rows": defaults["rows"], **{p.name: None for p in space}})
    for t in study.get_trials(deepcopy=False):
        if t.state == optuna.trial.TrialState.RUNNING:
            continue
        table.append({"trial": t.number + 1, "params": t.user_attrs.get("line", ""), "value": t.value,
                      "state": t.state.name, "scores": t.user_attrs.get("scores", []),
                      "rows": t.user_attrs.get("rows", []), **{p.name: t.params.get(p.name) for p in space}})
    return table


def write_table(path, table):
    """Every match of every trial as one sweep table with a trial column first and the match's score last."""
    fixed, params, results = ["trial"], [], []
    for entry in table:
        for row in entry["rows"]:
            for column in row:
                group = params if column.startswith("param.") else results if column.startswith("result.") else fixed
                if column not in group:
                    group.append(column)
    header = fixed + params + results + ["score"]
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(header)
    for entry in table:
        for row, score in zip(entry["rows"], entry["scores"] + [None] * len(entry["rows"])):
            values = {**row, "trial": entry["trial"], "score": "" if score is None else repr(score)}
            writer.writerow([values.get(c, "") for c in header])
    write_whole(path, out.getvalue())


def write_whole(path, text):
    """Writes a file whole or not at all: a stop while writing leaves the previous file."""
    folder, name = os.path.split(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=folder)
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="", errors="surrogateescape") as f:
            f.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as open() would make it
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


# ---- the tuner ----

SETTINGS = ("space", "objective", "direction", "layouts", "seed", "sampler", "batch")
DEFAULTS = {"layouts": 8, "sampler": "tpe", "batch": 8}


def make_sampler(kind, seed):
    import optuna
    if kind == "tpe":
        return optuna.samplers.TPESampler(seed=seed, multivariate=True, constant_liar=True)
    if kind == "cmaes":
        # Choices are drawn independently (CMA-ES samples numbers only).
        return optuna.samplers.CmaEsSampler(seed=seed, warn_independent_sampling=False)
    return optuna.samplers.RandomSampler(seed=seed)


def _open_study(path, resume, settings):
    import optuna
    storage = optuna.storages.RDBStorage(f"sqlite:///{os.path.abspath(path)}")
    exists = STUDY_NAME in [s.study_name for s in optuna.get_all_study_summaries(storage)]
    if exists and not resume:
        raise TuneError(f"{path} already holds a study: --resume continues it, or remove the file")
    if not exists and resume:
        raise TuneError(f"{path} holds no study to resume")
    if not exists:
        for key in SETTINGS:
            if settings.get(key) is None:
                settings[key] = DEFAULTS.get(key)
        if settings["space"] is None or settings["objective"] is None:
            raise TuneError("a new study needs --space and --maximize or --minimize")
        study = optuna.create_study(storage=storage, study_name=STUDY_NAME, direction=settings["direction"])
        study.set_user_attr("settings", settings)
        return study, settings
    study = optuna.load_study(study_name=STUDY_NAME, storage=storage)
    stored = study.user_attrs["settings"]
    for key in SETTINGS:
        if settings.get(key) is not None and settings[key] != stored[key] and not (
                key == "direction" and settings["objective"] is None):
            raise TuneError(f"{path} was tuned with {key} {stored[key]!r}, not {settings[key]!r}")
    return study, dict(stored)


def _score(objective, rows, header, trial, log):
    """Scores of a trial's matches and their mean, or (scores, None) for a trial that failed."""
    failed = [r for r in rows if r.get("stop_reason") == "run failed"]
    if failed or not rows:
        log(f"trial {trial}: the run failed" + (f" ({failed[0].get('result', '')})" if failed else ""))
        return [], None
    objective.check_table(header)
    scores = []
    for row in rows:
        try:
            scores.append(objective.evaluate(row))
        except ValueError as e:
            log(f"trial {trial}, match {row.get('layout') or row.get('match')}: no score ({e})")
            return scores, None
    return scores, sum(scores) / len(scores)


class _Progress:
    def __init__(self, total, start, stream, quiet):
        self.total, self.start, self.stream, self.quiet = total, start, stream, quiet
        self.clock = time.monotonic()
        self.tty = stream.isatty()
        self.pending = False

    def log(self, text):
        if self.pending:
            self.stream.write("\n")
            self.pending = False
        print(text, file=self.stream, flush=True)

    def update(self, done, best, best_trial):
        if self.quiet:
            return
        spent = time.monotonic() - self.clock
        played = done - self.start
        eta = ""
        if played > 0 and done < self.total:
            left = int(spent / played * (self.total - done))
            eta = f", {left // 3600}:{left // 60 % 60:02d}:{left % 60:02d} left"
        best_text = "none yet" if best is None else f"{best:.6g} (trial {best_trial})"
        line = f"trial {done} of {self.total}, best {best_text}{eta}"
        if self.tty:
            self.stream.write("\r" + line + "\x1b[K")
            self.stream.flush()
            self.pending = True
        else:
            print(line, file=self.stream, flush=True)

    def finish(self):
        if self.pending:
            self.stream.write("\n")
            self.pending = False


def tune(definition, space=None, maximize=None, minimize=None, trials=60, layouts=None, validate=20,
         sampler=None, batch=None, jobs=0, scheduler=None, seed=None, csv=None, study=None, resume=False,
         out=None, plots=None, plot_format="png", bin_dir=None, workdir=None, quiet=False, stream=None):
    """Tunes the definition's controller; returns the study's table (a Tuning: a list of dicts).

    space: "speed=0.1:1 near=20:255:int mode=a,b"; maximize or minimize: an objective over the sweep
    table's columns (see Objective). trials counts trial 0, the controller's defaults. layouts: the
    paired layouts every trial plays; validate: fresh layouts of the hold-out check (0: none).
    study: the SQLite file that keeps the study (default: a temporary one, or TABLE.db with csv).
    With resume, the settings not given are taken from the study.
    """
    import optuna
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    warnings.filterwarnings("ignore", category=optuna.exceptions.ExperimentalWarning)
    stream = stream or sys.stderr
    if maximize is not None and minimize is not None:
        raise TuneError("give --maximize or --minimize, not both")
    if sampler is not None and sampler not in ("tpe", "cmaes", "random"):
        raise TuneError(f"unknown sampler '{sampler}' (tpe, cmaes, random)")
    for name, value, low in (("trials", trials, 1), ("layouts", layouts, 1), ("validate", validate, 0),
                             ("batch", batch, 1), ("jobs", jobs, 0)):
        if value is not None and value < low:
            raise TuneError(f"--{name} must be at least {low}")
    try:
        if space is not None:
            parse_space(space)
        for text in (maximize, minimize):
            if text is not None:
                Objective(text)
    except ValueError as e:
        raise TuneError(str(e)) from None
    player = Player(definition, bin_dir=bin_dir, jobs=jobs, scheduler=scheduler, workdir=workdir)
    settings = {"space": space, "objective": maximize if maximize is not None else minimize,
                "direction": None if maximize is None and minimize is None else
                ("maximize" if maximize is not None else "minimize"),
                "layouts": layouts, "seed": seed, "sampler": sampler, "batch": batch}
    if not resume and settings["seed"] is None:
        settings["seed"] = int.from_bytes(os.urandom(8), "little") >> 1
    temporary = None
    if study is None:
        if csv is not None:
            study = os.path.splitext(csv)[0] + ".db"
        else:
            temporary = tempfile.TemporaryDirectory(prefix="zelka-tune-")
            study = os.path.join(temporary.name, "study.db")
    try:
        optuna_study, settings = _open_study(study, resume, settings)
        return _tune(optuna_study, settings, player, trials, validate, csv, out, plots, plot_format,
                     _Progress(trials, 0, stream, quiet), resume, study)
    finally:
        if temporary is not None:
            temporary.cleanup()


class _signals_held:
    """Holds SIGINT and SIGTERM back (in the main thread) until the block is left."""

    def __enter__(self):
        import threading
        self.held = threading.current_thread() is threading.main_thread()
        if self.held:
            self.mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})

    def __exit__(self, *exc):
        if self.held:
            signal.pthread_sigmask(signal.SIG_SETMASK, self.mask)


def _best_of(entries, maximize):
    """The entry with the best value, the earliest trial among equals."""
    return min(entries, key=lambda e: (-e["value"] if maximize else e["value"], e["trial"]))


def _tune(study, settings, player, trials, validate, csv_path, out, plots, plot_format, progress, resume, path):
    import optuna
    space, objective = parse_space(settings["space"]), Objective(settings["objective"])
    seed, layouts, size = settings["seed"], settings["layouts"], settings["batch"]
    maximize = settings["direction"] == "maximize"
    if not resume:
        progress.log(f"Random seed : {seed}")
    running = optuna.trial.TrialState.RUNNING

    def count():
        return len(study.get_trials(deepcopy=False)) + ("defaults" in study.user_attrs)

    def best():
        entries = [e for e in _trial_rows(study, space) if e["value"] is not None]
        if not entries:
            return None, None
        top = _best_of(entries, maximize)
        return top["value"], top["trial"]

    progress.start = count()
    if progress.start:
        progress.update(progress.start, *best())
    while True:
        # Trials asked but never told (a tuning stopped while it played them) go first, with their lines.
        pending = [t for t in study.get_trials(deepcopy=False) if t.state == running]
        batch = [(0, "", None)] if "defaults" not in study.user_attrs else []
        for t in pending:
            if set(t.params) == {p.name for p in space}:
                batch.append((t.number + 1, format_line(space, t.params), t.number))
            else:
                study.tell(t.number, state=optuna.trial.TrialState.FAIL)
        # Batches hold trials [i*size, (i+1)*size), whatever was resumed, so the study does not depend on it.
        have = count() + ("defaults" not in study.user_attrs)
        asked = max(0, min(size - have % size, trials - have)) if not pending else 0
        if not batch and asked == 0:
            break
        study.sampler = make_sampler(settings["sampler"], derive_seed(seed, "sampler", have, bits=32))
        # A trial is asked whole or not at all: Ctrl-C waits until the batch's lines are drawn.
        with _signals_held():
            for _ in range(asked):
                trial = study.ask()
                params = {p.name: p.suggest(trial) for p in space}
                line = format_line(space, params)
                trial.set_user_attr("line", line)
                batch.append((trial.number + 1, line, trial.number))
        header, rows = player.play([line for _, line, _ in batch], seed, layouts)
        for (number, line, optuna_number), trial_rows in zip(batch, rows):
            scores, value = _score(objective, trial_rows, header, number, progress.log)
            if optuna_number is None:
                study.set_user_attr("defaults", {"value": value, "scores": scores, "rows": trial_rows})
                continue
            trial_id = study._storage.get_trial_id_from_study_id_trial_number(study._study_id, optuna_number)
            study._storage.set_trial_user_attr(trial_id, "line", line)
            study._storage.set_trial_user_attr(trial_id, "rows", trial_rows)
            study._storage.set_trial_user_attr(trial_id, "scores", scores)
            if value is None:
                study.tell(optuna_number, state=optuna.trial.TrialState.FAIL)
            else:
                study.tell(optuna_number, value)
        if csv_path:
            write_table(csv_path, _trial_rows(study, space))
        progress.update(count(), *best())
    progress.finish()

    table = Tuning(_trial_rows(study, space))
    table.study = study
    if csv_path:
        write_table(csv_path, table)
    tuned = [e for e in table if e["trial"] > 0 and e["value"] is not None]
    defaults = next((e for e in table if e["trial"] == 0), None)
    if not tuned:
        raise TuneError("no tuned trial has a score: see the messages above")
    table.best = _best_of(tuned, maximize)
    report = progress.log
    word = "highest" if maximize else "lowest"
    gain = "" if defaults is None or defaults["value"] is None else \
        f" (defaults {defaults['value']:.6g}, trial 0)"
    report(f"Best of {len(table)} trials ({word} {objective.text}, mean over {layouts} layouts): "
           f"{table.best['value']:.6g}, trial {table.best['trial']}{gain}")
    report(f"  {table.best['params']}")
    if validate:
        table.holdout = _holdout(player, table.best["params"], settings, validate)
        study.set_user_attr("holdout", table.holdout)
        h = table.holdout
        fmt = lambda m, i: f"{m:.6g} ± {i:.3g}" if not math.isnan(i) else f"{m:.6g}"
        report(f"Hold-out on {validate} fresh layouts (seed {h['seed']}), mean ± 95 % interval:")
        report(f"  best line  {fmt(h['best'], h['best_interval'])}")
        report(f"  defaults   {fmt(h['defaults'], h['defaults_interval'])}")
        if h["gain"] is not None:
            report(f"  gain       {fmt(h['gain'], h['gain_interval'])} (same layouts, paired)")
            worse = h["gain"] < 0 if maximize else h["gain"] > 0
            if worse:
                report("  The defaults scored better on the fresh layouts: the tuning may have over-fitted its "
                       f"{layouts} layouts (try more --layouts).")
    if out:
        write_whole(out, table.best["params"] + "\n")
        report(f"Best parameters written to {out} (zelka-run DEFINITION --params={out})")
    if plots:
        for name in draw_plots(table, space, plots, plot_format, maximize, objective.text):
            report(f"Picture written: {name}")
    watch = watch_command(player.definition, table.best, seed, layouts, out or "BEST.params")
    if watch:
        table.watch, layout, score = watch
        report(f"Watch the best line's layout {layout} of {layouts} (score {score:.6g}, the line's mean "
               f"{table.best['value']:.6g}) in the window" + ("" if out else ", once --out=BEST.params has written it") + ":")
        report(f"  {table.watch}")
    return table


def _holdout(player, line, settings, count):
    """The best line and the defaults on `count` layouts drawn from a seed of their own."""
    seed = derive_seed(settings["seed"], "holdout")
    objective = Objective(settings["objective"])
    header, (best_rows, default_rows) = player.play([line, ""], seed, count)
    result = {"seed": seed, "layouts": count, "line": line}
    scores = {}
    for name, rows in (("best", best_rows), ("defaults", default_rows)):
        scores[name], value = _score(objective, rows, header, name, lambda text: None)
        if value is None:
            raise TuneError(f"hold-out: the {'best line' if name == 'best' else 'defaults'} could not be "
                            f"scored on every fresh layout")
        result[name], result[name + "_interval"] = mean_interval(scores[name])
    gains = [b - d for b, d in zip(scores["best"], scores["defaults"])]
    result["gain"], result["gain_interval"] = mean_interval(gains) if gains else (None, None)
    return result


def draw_plots(table, space, folder, fmt, maximize, title):
    """The optimisation history and the parameters' importances as pictures in folder."""
    import matplotlib
    if not os.environ.get("MPLBACKEND"):
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    os.makedirs(folder, exist_ok=True)
    done = [e for e in table if e["value"] is not None]
    names = []

    figure, axes = plt.subplots(figsize=(8, 4.5))
    tuned = [e for e in done if e["trial"] > 0]
    axes.plot([e["trial"] for e in tuned], [e["value"] for e in tuned], "o", ms=4, color="tab:blue", label="trial")
    running, steps = None, []
    for e in tuned:
        if running is None or (e["value"] > running if maximize else e["value"] < running):
            running = e["value"]
        steps.append((e["trial"], running))
    if steps:
        axes.step([s[0] for s in steps], [s[1] for s in steps], where="post", color="tab:red", label="best so far")
    if done and done[0]["trial"] == 0:
        axes.axhline(done[0]["value"], color="grey", ls="--", label="defaults (trial 0)")
    axes.set_xlabel("trial")
    axes.set_ylabel(title)
    axes.set_title("Optimisation history (mean over the paired layouts)")
    axes.legend(loc="best")
    names.append(os.path.join(folder, f"history.{fmt}"))
    figure.tight_layout()
    figure.savefig(names[-1])
    plt.close(figure)

    values = [e["value"] for e in tuned]
    importance = [(p.name, rank_importance(values, [e[p.name] for e in tuned])) for p in space]
    importance = [(n, 0.0 if math.isnan(v) else v) for n, v in importance]
    importance.sort(key=lambda nv: nv[1])
    figure, axes = plt.subplots(figsize=(7, 1.2 + 0.5 * len(importance)))
    axes.barh([n for n, _ in importance], [v for _, v in importance], color="tab:green")
    axes.set_xlim(0, 1)
    axes.set_xlabel("share of the variance of the trials' ranks explained by the parameter alone")
    axes.set_title("Parameter importance")
    names.append(os.path.join(folder, f"importance.{fmt}"))
    figure.tight_layout()
    figure.savefig(names[-1])
    plt.close(figure)
    return names


class VersionAction(argparse.Action):
    """--version: the version of the zelka-run this program plays with (one version for all programs)."""

    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, help="print the program's version and exit")

    def __call__(self, parser, namespace, values, option_string=None):
        try:
            zelka_run = find_programs(os.environ.get("ZELKA_BIN_DIR"))[0]
            done = subprocess.run([zelka_run, "--version"], capture_output=True, text=True, timeout=60)
        except (TuneError, OSError, subprocess.SubprocessError) as e:
            parser.exit(1, f"zelka-tune: {e}\n")
        if done.returncode != 0 or not done.stdout.startswith("zelka-run "):
            parser.exit(1, f"zelka-tune: {zelka_run} --version failed: {done.stderr.strip()}\n")
        print(f"{parser.prog} {done.stdout.split()[1]}")
        parser.exit(0)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="zelka-tune", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 2)[2])
    parser.add_argument("--version", action=VersionAction)
    parser.add_argument("definition")
    parser.add_argument("--space", help='the parameters: "KEY=LOW:HIGH[:int][:log] KEY=A,B,C ..."')
    parser.add_argument("--maximize", metavar="EXPR", help='objective, e.g. "coverage - 5*collisions"')
    parser.add_argument("--minimize", metavar="EXPR", help="objective to make as small as possible")
    parser.add_argument("--trials", type=int, default=60, help="trials in all, trial 0 included (default 60)")
    parser.add_argument("--layouts", type=int, help="paired layouts every trial plays (default 8)")
    parser.add_argument("--validate", type=int, default=20, help="fresh layouts of the hold-out check (default 20)")
    parser.add_argument("--sampler", choices=("tpe", "cmaes", "random"), help="default tpe")
    parser.add_argument("--batch", type=int, help="trials asked and played at a time (default 8)")
    parser.add_argument("--jobs", type=int, default=0, help="zelka-run workers (0: one per core)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="play the trials on this Dask scheduler")
    parser.add_argument("--seed", type=int, help="seed of the layouts and the sampler (drawn and printed when absent)")
    parser.add_argument("--csv", metavar="TABLE", help="every match of every trial, with a trial column")
    parser.add_argument("--study", metavar="FILE", help="the SQLite file keeping the study (default TABLE.db)")
    parser.add_argument("--resume", action="store_true", help="continue the study in --study")
    parser.add_argument("--out", metavar="FILE", help="the best parameter line, for zelka-run --params")
    parser.add_argument("--plots", metavar="DIR", help="pictures of the history and the importances")
    parser.add_argument("--plot-format", choices=("png", "svg"), default="png")
    parser.add_argument("--bin-dir", help="folder of zelka-run (default: beside this program)")
    parser.add_argument("-quiet", "--quiet", action="store_true", help="no progress lines")
    args = parser.parse_args(argv)
    if args.resume and args.study is None and args.csv is None:
        parser.error("--resume needs --study or --csv (the study file)")
    if args.seed is not None and args.seed < 0:
        parser.error("--seed must be 0 or more")
    try:
        tune(args.definition, space=args.space, maximize=args.maximize, minimize=args.minimize, trials=args.trials,
             layouts=args.layouts, validate=args.validate, sampler=args.sampler, batch=args.batch, jobs=args.jobs,
             scheduler=args.scheduler, seed=args.seed, csv=args.csv, study=args.study, resume=args.resume,
             out=args.out, plots=args.plots, plot_format=args.plot_format, bin_dir=args.bin_dir, quiet=args.quiet)
    except KeyboardInterrupt:
        study = args.study or (os.path.splitext(args.csv)[0] + ".db" if args.csv else None)
        hint = f"; continue with --resume --study={study}" if study else ""
        print(f"\nzelka-tune: stopped{hint}", file=sys.stderr)
        return 130
    except (TuneError, OSError) as e:
        print(f"zelka-tune: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
