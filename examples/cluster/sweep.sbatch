#!/bin/bash
#SBATCH --job-name=zelka-sweep
#SBATCH --array=0-19
#SBATCH --output=slice-%a.log
# One task of the sweep: task i plays runs SLICE*i+1 .. SLICE*i+SLICE of the RUNS-run batch, one
# parameter line each, into slice-FIRST.txt and slice-FIRST.csv. --array must cover RUNS/SLICE tasks.
ZELKA=${ZELKA:?set ZELKA to the folder of zelka-run and zelka_sweep.py, the same path on every node}
DEFINITION=${DEFINITION:-$ZELKA/batch.sdf}
PARAMS=${PARAMS:-sweep.params}
RUNS=${RUNS:-2000}
SLICE=${SLICE:-100}
SEED=${SEED:-7}
first=$((SLURM_ARRAY_TASK_ID * SLICE + 1))
last=$((first + SLICE - 1))
if [ "$last" -gt "$RUNS" ]; then last=$RUNS; fi
# --jobs=1: a plugin that crashes fails its own run, not the whole slice.
"$ZELKA/zelka-run" "$DEFINITION" --params="$PARAMS" --runcount="$RUNS" --runs="$first-$last" --seed="$SEED" \
    --jobs=1 --out="slice-$first.txt" --csv="slice-$first.csv" -quiet
status=$?
# 3: every run was played but some failed (their rows say why): the slice is whole.
if [ "$status" -eq 3 ]; then exit 0; fi
exit "$status"
