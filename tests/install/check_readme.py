#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Keeps README.md true of an installed tree: runs its examples as printed
and compares what they print with what it says they print.

  check_readme.py --prefix PREFIX --source SOURCE_DIR --work SCRATCH_DIR

- the C example (the first c block) compiled as C99 with warnings as errors
  against PREFIX through pkg-config, run, its first words as the README says;
- the Python example (the python block of "## Python") run with the module
  installed under PREFIX, its output as the README says;
- the parameter table: each of the program's settings with its unit, default
  and range as `vuzudovu estimate --help` gives them;
- the noise profile and --align examples: their commands run (the picture
  into SCRATCH_DIR, not docs/), the numbers the README quotes as the program
  prints them.
Exits 1 naming every claim that does not hold.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

failures = []


def fail(what):
    failures.append(what)
    print(f"FAIL: {what}", file=sys.stderr)


def blocks(readme, lang):
    """The fenced blocks of one language, in order."""
    return re.findall(r"^```" + lang + r"\n(.*?)^```$", readme, re.S | re.M)


def section(readme, title):
    start = readme.index(title + "\n")
    end = readme.find("\n## ", start + len(title))
    return readme[start:end if end >= 0 else len(readme)]


def run(cmd, env, cwd, **kw):
    r = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise RuntimeError(f"{cmd if isinstance(cmd, str) else shlex.join(cmd)}: status "
                           f"{r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


def said(text, pattern, what):
    """The README's words for a claim, or None (a failure) when they are gone;
    a space in pattern is any run of white space (the prose is wrapped)."""
    m = re.search(pattern.replace(" ", r"\s+"), text, re.S)
    if not m:
        fail(f"README.md no longer says {what} (/{pattern}/)")
        return None
    return m.group(1)


def same_number(quoted, value, what):
    """quoted (a README number) is value printed with as many decimals."""
    if quoted is None:
        return
    decimals = len(quoted.split(".")[1]) if "." in quoted else 0
    printed = f"{value:.{decimals}f}"
    if printed != quoted:
        fail(f"README.md says {what} {quoted}; the program gives {printed} ({value})")


def check_c(readme, env, work):
    code = blocks(section(readme, "## The library in C"), "c")[0]
    (work / "example.c").write_text(code)
    flags = run(["pkg-config", "--cflags", "--libs", "vuzudovu"], env, work).split()
    run(["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "example.c", "-o",
         "example"] + flags, env, work)
    out = run(["./example"], env, work)
    prints = said(section(readme, "## The library in C"), r"it prints `([^`]+)`",
                  "what the C example prints")
    if prints is not None and not out.startswith(prints):
        fail(f"the C example prints {out.strip()!r}, README.md says {prints!r}")
    print(f"C example: {out.strip()}")


def check_python(readme, env, work):
    text = section(readme, "## Python")
    (work / "example.py").write_text(blocks(text, "python")[0])
    out = run([sys.executable, "example.py"], env, work).strip()
    prints = said(text, r"it prints `([^`]+)`", "what the Python example prints")
    if prints is not None and out != prints:
        fail(f"the Python example prints {out!r}, README.md says {prints!r}")
    print(f"Python example: {out}")


def check_parameters(readme, env, work):
    """The table's unit, default and range of every setting, as --help says."""
    help_text = run(["vuzudovu", "estimate", "--help"], env, work)
    settings = {}
    for m in re.finditer(r"^ +--([a-z-]+) (?:INT|REAL)=(\S+) +[^\n]*?; ([^;\n]*?), in ([^\n]+)$",
                         help_text, re.M):
        settings[m.group(1)] = {"unit": m.group(3), "default": m.group(2), "range": m.group(4)}
    table = {}
    for m in re.finditer(r"^\| `--([a-z-]+)` \|(.*)\|$", section(readme, "### Parameters"), re.M):
        cells = [c.strip() for c in m.group(2).split("|")]
        table[m.group(1)] = {"unit": cells[1], "default": cells[2], "range": cells[3]}
    if not settings:
        fail("vuzudovu estimate --help lists no settings with a range")
    if set(table) != set(settings):
        fail(f"the parameter table has {sorted(table)}, --help {sorted(settings)}")
    for name in sorted(set(table) & set(settings)):
        for field in ("unit", "default", "range"):
            if table[name][field] != settings[name][field]:
                fail(f"--{name}: the table's {field} is {table[name][field]!r}, "
                     f"--help says {settings[name][field]!r}")
    print(f"parameter table: {len(table)} settings as --help gives them")


def commands(block):
    """The commands of a sh block, without their comments, and the comments."""
    for line in block.splitlines():
        code, _, comment = line.partition("   #")
        if code.strip():
            yield code.strip(), comment.strip()


def true_sigma_y(synth_output):
    return float(re.search(r"true sigma ([\d.]+) \(y\)", synth_output).group(1))


def at_end_y(summary):
    return float(re.search(r"^ +y +([\d.]+) ", summary, re.M).group(1))


def check_profile(readme, env, work):
    text = section(readme, "## The command-line program")
    block = next(b for b in blocks(text, "sh") if "--profile-plot" in b)
    true_sigma = None
    for code, _ in commands(block):
        out = run(code.replace("docs/profile.png", "profile.png"), env, work, shell=True)
        if " synth " in f" {code} ":
            true_sigma = true_sigma_y(out)
    profile = json.loads((work / "grain.json").read_text())["y"]
    rho = {(c["dx"], c["dy"]): c["rho"] for c in profile["correlation"]}
    prose = text[text.index(block):]
    same_number(said(prose, r"the fit reads a = ([\d.]+),", "the fit's a"), profile["fit"]["a"],
                "the fit's a")
    same_number(said(prose, r"the fit reads a = [\d.]+, b = ([\d.]+)", "the fit's b"),
                profile["fit"]["b"], "the fit's b")
    same_number(said(prose, r"ρ\(1,0\) = ([\d.]+)", "rho(1,0)"), rho[(1, 0)], "rho(1,0)")
    same_number(said(prose, r"a grain of ([\d.]+) pixels", "the grain size"),
                profile["grain_size"], "the grain size")
    same_number(said(prose, r"The estimator's one number, ([\d.]+),", "the estimator's sigma"),
                profile["sigma"], "the estimator's sigma")
    same_number(said(prose, r"`sigma_pixel` reads ([\d.]+)", "sigma_pixel"),
                profile["sigma_pixel"], "sigma_pixel")
    source = said(prose, r'`sigma_pixel` reads [\d.]+ \(`"sigma_pixel_source": "(\w+)"`',
                  "sigma_pixel's source")
    if source is not None and source != profile["sigma_pixel_source"]:
        fail(f"README.md says sigma_pixel is of the {source} reading; the program's is "
             f"{profile['sigma_pixel_source']}")
    same_number(said(prose, r"against the ([\d.]+) actually in the frames", "the true sigma"),
                true_sigma, "the true sigma")
    print(f"profile example: a {profile['fit']['a']}, b {profile['fit']['b']}, "
          f"sigma {profile['sigma']}, sigma_pixel {profile['sigma_pixel']}")


def check_align(readme, env, work):
    text = section(readme, "## The command-line program")
    block = next(b for b in blocks(text, "sh") if "--align" in b and "synth" in b)
    checked = 0
    for code, comment in commands(block):
        out = run(code, env, work, shell=True)
        m = re.search(r"true sigma ([\d.]+) \(y\)", comment)
        if m:
            same_number(m.group(1), true_sigma_y(out), f"`{code}` gives true sigma")
            checked += 1
        m = re.search(r"y at end ([\d.]+)", comment)
        if m:
            same_number(m.group(1), at_end_y(out), f"`{code}` gives y at end")
            checked += 1
    if checked == 0:
        fail("the --align example quotes no number")
    print(f"--align example: {checked} numbers as the program prints them")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--prefix", required=True, type=Path)
    ap.add_argument("--source", required=True, type=Path)
    ap.add_argument("--work", required=True, type=Path)
    args = ap.parse_args()
    readme = (args.source / "README.md").read_text()
    prefix = args.prefix.resolve()
    work = args.work
    work.mkdir(parents=True, exist_ok=True)

    env = {"HOME": str(work), "LANG": "C.UTF-8", "PATH": f"{prefix}/bin:/usr/bin:/bin"}
    pc = sorted(prefix.glob("lib*/**/pkgconfig/vuzudovu.pc"))
    module = sorted(prefix.glob("lib*/**/vuzudovu/__init__.py"))
    if not pc:
        sys.exit(f"no vuzudovu.pc under {prefix}")
    if prefix != Path("/usr"):
        env["PKG_CONFIG_PATH"] = str(pc[0].parent)
        # The public library outside the system's folders: found through the
        # library path, as the README says.
        env["LD_LIBRARY_PATH"] = str(pc[0].parent.parent)
        if module:
            env["PYTHONPATH"] = str(module[0].parent.parent)

    checks = [check_c]
    if module:
        checks.append(check_python)
    if (prefix / "bin" / "vuzudovu").exists():
        checks += [check_parameters, check_profile, check_align]
    for check in checks:
        try:
            check(readme, env, work)
        except (RuntimeError, StopIteration, ValueError, KeyError, IndexError) as e:
            fail(f"{check.__name__}: {type(e).__name__}: {e}")
    if failures:
        sys.exit(1)
    print("README ok")


if __name__ == "__main__":
    main()
