"""The workflow's settings turned into program arguments and job resources."""
import math
import re

# Pelorin's flags that take a value: reals read as strtod reads them, integers as strtol.
REAL_FLAGS = "cmnprt"
INTEGER_FLAGS = "gs"
REAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")
INTEGER = re.compile(r"[+-]?\d+")


class SettingError(ValueError):
    """A setting that no run could use."""


def _switch(value):
    # --config parses every value as text, a config file gives YAML's booleans.
    if isinstance(value, bool):
        return value
    text = str(value).strip().lower()
    if text in ("true", "false"):
        return text == "true"
    raise SettingError("flag e: %r: use true or false" % (value,))


def _number(letter, value):
    if isinstance(value, bool) or not isinstance(value, (int, float, str)):
        raise SettingError("flag %s: %r is not a number" % (letter, value))
    text = str(value).strip()
    integer = letter in INTEGER_FLAGS
    if not (INTEGER if integer else REAL).fullmatch(text) or not math.isfinite(float(text)):
        raise SettingError("flag %s: %r is not %s" % (letter, value, "a whole number" if integer else "a number"))
    return text


def flag_arguments(flags):
    """Pelorin's arguments for flags given by letter ({t: 1, e: true}), numbers given as
    numbers or as text. The letters are sorted, so that the same settings written in
    another order give the same arguments, and so do not count as a change."""
    if flags is None:
        return []
    if not isinstance(flags, dict):
        raise SettingError("flags must be a mapping such as {p: 5, e: true}, not %r" % (flags,))
    arguments = []
    for letter in sorted(flags, key=str):
        value = flags[letter]
        if letter == "e":
            arguments += ["-e"] if _switch(value) else []
        elif isinstance(letter, str) and len(letter) == 1 and letter in REAL_FLAGS + INTEGER_FLAGS:
            arguments += ["-" + letter, _number(letter, value)]
        else:
            raise SettingError("flag %r is not one of Pelorin's flags (c, g, m, n, p, r, s, t take a "
                               "number; e takes true or false)" % (letter,))
    return arguments


def option_list(setting, name):
    """A list of extra arguments from the config: a list, or one text of blank-separated words."""
    if setting is None:
        return []
    if isinstance(setting, str):
        return setting.split()
    if isinstance(setting, (list, tuple)):
        return [str(option) for option in setting]
    raise SettingError("%s must be a list of arguments, not %r" % (name, setting))


def grown(base, most):
    """A resource that grows with the attempt: base on the first, twice base on the second,
    and so on, never above most. A job killed at its time or memory limit is then not
    retried with the limit that was too small."""
    base = int(base)
    most = max(int(most), base)
    return lambda wildcards, attempt: min(base * attempt, most)
