"""Shared paths of the Python module tests. The modules come from PYTHONPATH (the build
tree's python/ folder, or where they were installed); the programs from the
environment, as the project's test command sets it."""
import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
FIXTURES = ROOT / "tests" / "data"
# The real public data files, where the build was told to find them.
REAL = pathlib.Path(os.environ.get("PELORIN_REAL_DATA", ROOT.parent / "shared" / "data" / "real"))


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        pytest.skip("%s does not name the program" % variable)
    return path


@pytest.fixture
def pelorin_binary():
    return program("PELORIN_BINARY")


@pytest.fixture
def convert_binary():
    return program("VELOMAR_CONVERT_BINARY")
