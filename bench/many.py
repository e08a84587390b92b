#!/usr/bin/env python3
"""A million small groups: qev.fit_table of 10**6 tables of four records
(ages 0, 20, 40, 60 of examples/us-2011-male.dat, each table's values
moved by its own small factor) against the command line on the same rows
written as a CSV, both on two threads, and R's qev_fit_table on the same
CSV where R and the package are installed.

  (a) qev --tsv --age=age --value=v --by=k --jobs=2 on the CSV
  (b) qev.fit_table(df, "age", "v", by="k", jobs=2), the frame in memory
  (c) R: qev_fit_table(read.csv(...), ..., jobs = 2), the call alone

Prints the times, (b)/(a) and (c)/(b), and the rise of this process's
peak RSS during (b) beside the frame's and the result's
memory_usage(deep=True).  Checks first that (b) gives (a)'s numbers.
Run with the interpreter the package is installed in, after a Release
build (R_LIBS may name the library R's package is installed in):

    cmake --workflow --preset release
    ENV/bin/python bench/many.py [GROUPS]
"""
import io
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pandas as pd

import qev

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QEV = os.environ.get("QEV", os.path.join(ROOT, "build", "release", "qev"))
AGES = [0, 20, 40, 60]

R_SCRIPT = """
suppressMessages(library(qev))
d <- read.csv(commandArgs(TRUE)[1])
t <- system.time(f <- suppressWarnings(qev_fit_table(d, "age", "v", "k",
                                                      jobs = 2)))
cat(t[["elapsed"]], nrow(f), "\\n")
"""


def frame(groups):
    ex = np.loadtxt(os.path.join(ROOT, "examples", "us-2011-male.dat"))
    base = np.array([ex[ex[:, 0] == a, 1][0] for a in AGES])
    k = np.repeat(np.arange(groups), len(AGES))
    move = 1.0 - 1e-4 * (k % 97)
    return pd.DataFrame({"k": k, "age": np.tile(AGES, groups),
                         "v": np.tile(base, groups) * move})


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    groups = int(sys.argv[1]) if len(sys.argv) > 1 else 10**6
    cpu = subprocess.run("lscpu | sed -n 's/^Model name: *//p;"
                         "s/^CPU family: */family /p;s/^Model: */model /p' "
                         "| paste -sd ' '", shell=True, capture_output=True,
                         text=True).stdout.strip()
    print(cpu)
    work = tempfile.mkdtemp()
    try:
        df = frame(groups)
        csv = os.path.join(work, "many.csv")
        df.to_csv(csv, index=False, float_format="%.17g")
        # The frame (b) fits: the CSV's very values, read as strtod reads them.
        df = pd.read_csv(csv, float_precision="round_trip")
        t0 = time.perf_counter()
        run = subprocess.run([QEV, "--tsv", "--age=age", "--value=v", "--by=k",
                              "--jobs=2", csv], capture_output=True, text=True)
        t_cli = time.perf_counter() - t0
        before = peak_mib()
        t0 = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", qev.DataWarning)
            got = qev.fit_table(df, "age", "v", by="k", jobs=2)
        t_py = time.perf_counter() - t0
        rise = peak_mib() - before
        want = pd.read_csv(io.StringIO(run.stdout), sep="\t",
                           float_precision="round_trip")
        for col in ("a", "b", "c", "rmse"):
            if not np.array_equal(want[col].to_numpy(), got[col].to_numpy(),
                                  equal_nan=True):
                sys.exit("many.py: fit_table and the command line differ in "
                         + col)
        mib = 1024.0 * 1024.0
        frame_mib = df.memory_usage(deep=True).sum() / mib
        result_mib = got.memory_usage(deep=True).sum() / mib
        print("%d groups of %d records: fit_table gives the command line's "
              "bits" % (groups, len(AGES)))
        print("(a) qev --tsv --jobs=2 on the CSV     %7.2f s" % t_cli)
        print("(b) qev.fit_table, jobs=2             %7.2f s  (b)/(a) %.2f"
              % (t_py, t_py / t_cli))
        print("peak RSS rise during (b) %.0f MiB; frame %.0f MiB + result "
              "%.0f MiB + 100 MiB = %.0f MiB" % (
                  rise, frame_mib, result_mib,
                  frame_mib + result_mib + 100))
        if shutil.which("Rscript"):
            script = os.path.join(work, "many.R")
            with open(script, "w") as f:
                f.write(R_SCRIPT)
            r = subprocess.run(["Rscript", script, csv], capture_output=True,
                               text=True)
            if r.returncode == 0:
                t_r = float(r.stdout.split()[0])
                print("(c) R qev_fit_table, jobs = 2         %7.2f s  "
                      "(c)/(b) %.2f" % (t_r, t_r / t_py))
            else:
                print("(c) R: " + (r.stderr.strip().splitlines() or
                                   ["failed"])[-1])
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
