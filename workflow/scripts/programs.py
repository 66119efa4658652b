"""Where the workflow finds its programs, and what they know."""
import os
import re
import shutil
import subprocess

# The repository that holds this workflow: its build/ folder is the last place looked in.
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PELORIN_BUILDS = ["build/pelorin"]
FINDER_BUILDS = ["build/tools/pelorin-features/pelorin-features", "build/pelorin-features"]


def find_program(setting, name, build_paths):
    """The configured program, else the one on PATH, else the one in this repository's build/."""
    if setting:
        # Jobs run in a folder of their own, so a path must not depend on the current one.
        return os.path.abspath(setting) if os.sep in setting else setting
    on_path = shutil.which(name)
    if on_path:
        return on_path
    for path in build_paths:
        candidate = os.path.join(REPOSITORY, path)
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def long_options_of(program):
    """The long options that the program's --help lists: options newer than the binary
    at hand are passed only when it knows them."""
    if program is None:
        return set()
    try:
        text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=10).stdout.decode(errors="replace")
    except (OSError, subprocess.SubprocessError):
        return set()
    return set(re.findall(r"(?m)^\s*(--[a-z][a-z-]*)", text))
