#!/bin/bash
#SBATCH --job-name=zelka-merge
#SBATCH --output=merge.log
# After the array: every slice, in run order, into sweep.txt and sweep.csv. Refused (status 1,
# naming the runs) when a slice is missing, repeated or incomplete.
ZELKA=${ZELKA:?set ZELKA to the folder of zelka-run and zelka_sweep.py, the same path on every node}
RUNS=${RUNS:-2000}
SLICE=${SLICE:-100}
/usr/bin/python3 "$ZELKA/zelka_sweep.py" merge --runcount="$RUNS" --out=sweep.txt --csv=sweep.csv \
    $(seq -f 'slice-%.0f' 1 "$SLICE" "$RUNS")
