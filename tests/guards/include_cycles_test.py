#!/usr/bin/env python3
"""Runs scripts/include-cycles.py on small trees: a circle through a chain, by a relative path and
by an angle-bracket include, is found; a tree without one passes."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include-cycles.py")

CASES = [
    # name, files, expected exit code
    ("chain of three", {"a/A.h": '#include "B.h"', "b/B.h": '#include "../b/C.h"', "b/C.cpp": '#include "A.h"',
                        "b/C.h": ""}, 1),
    ("closed by angle brackets", {"a/A.h": '#include "B.h"', "b/B.h": "#include <A.h>"}, 1),
    ("header and source as one", {"a/A.cpp": '#include "B.h"', "a/A.h": "", "b/B.cpp": '#include "A.h"',
                                  "b/B.h": ""}, 1),
    ("no circle", {"a/A.h": '#include "B.h"\n#include <QString>', "b/B.h": '#include "C.h"', "b/C.h": ""}, 0),
    ("tests may include anything", {"a/A.h": "", "tests/T.h": '#include "A.h"', "a/A.cpp": '#include "T.h"'}, 0),
]

failed = 0
for name, files, expected in CASES:
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text + "\n")
        got = subprocess.run([sys.executable, SCRIPT, root], capture_output=True).returncode
    if got != expected:
        failed += 1
        print("FAIL %s: exit %d, expected %d" % (name, got, expected))
print("%d passed, %d failed" % (len(CASES) - failed, failed))
sys.exit(1 if failed else 0)
