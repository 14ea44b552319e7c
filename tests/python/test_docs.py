# SPDX-License-Identifier: BSD-2-Clause
"""The documentation describes the module as it is: the type stubs have the
same public names and parameters, the package carries its typing marker,
and the examples in the docstring and in the README run."""

import ast
import contextlib
import doctest
import io
import os
import re
import shutil
import unittest

import support
import vuzudovu
from vuzudovu import _vuzudovu

PACKAGE = os.path.dirname(vuzudovu.__file__)


def stub_tree():
    with open(os.path.join(PACKAGE, "_vuzudovu.pyi")) as f:
        return ast.parse(f.read())


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_parameters(fn):
    """(name, default) of each parameter but self, "*" before keyword-only ones."""
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [(a.arg, d) for a, d in zip(positional, defaults)]
    if args.kwonlyargs:
        out.append(("*", None))
    out += list(zip((a.arg for a in args.kwonlyargs), args.kw_defaults))
    return [(name, None if d is None else repr(ast.literal_eval(d))) for name, d in out
            if name != "self"]


def runtime_parameters(obj):
    """The same from the signature line pybind11 puts in a docstring."""
    first = obj.__doc__.strip().splitlines()[0]
    inside = first[first.index("(") + 1: first.rindex(")")]
    out = []
    for part in (p.strip() for p in inside.split(",") if p.strip()):
        match = re.fullmatch(r"(\w+|\*)(?:: [\w.\[\]]+)?(?: = (.+))?", part)
        out.append((match.group(1), match.group(2)))
    return [p for p in out if p[0] != "self"]


class Stubs(unittest.TestCase):
    def setUp(self):
        self.tree = stub_tree()
        self.functions = {n.name: n for n in self.tree.body if isinstance(n, ast.FunctionDef)}
        self.classes = {n.name: n for n in self.tree.body if isinstance(n, ast.ClassDef)}
        self.attributes = {n.target.id: n for n in self.tree.body if isinstance(n, ast.AnnAssign)}

    def test_module_names(self):
        stubbed = public(self.functions) | public(self.classes) | public(self.attributes)
        self.assertEqual(stubbed, public(dir(_vuzudovu)))
        # scan is Python of the package's own (vuzudovu/scan.py) over the
        # extension's private functions.
        self.assertEqual(set(vuzudovu.__all__), public(dir(_vuzudovu)) | {"scan"})
        self.assertTrue(vuzudovu.__version__)

    def test_function_parameters(self):
        for name, node in self.functions.items():
            with self.subTest(function=name):
                self.assertEqual(stub_parameters(node), runtime_parameters(getattr(_vuzudovu, name)))

    def test_estimator_members(self):
        members = {n.name: n for n in self.classes["Estimator"].body if isinstance(n, ast.FunctionDef)}
        runtime = public(dir(vuzudovu.Estimator))
        self.assertEqual(public(members), runtime)
        for name in ("__init__", "estimate", "feed"):
            with self.subTest(member=name):
                self.assertEqual(stub_parameters(members[name]),
                                 runtime_parameters(getattr(vuzudovu.Estimator, name)))

    def test_typing_marker(self):
        self.assertTrue(os.path.isfile(os.path.join(PACKAGE, "py.typed")))

    def test_record_stub(self):
        # The record's TypedDict has the layer's fields, in its order.
        fields = [n.target.id for n in self.classes["_Record"].body if isinstance(n, ast.AnnAssign)]
        self.assertEqual(tuple(fields), vuzudovu.RECORD_FIELDS)
        settings = [n.target.id for n in self.classes["_Settings"].body if isinstance(n, ast.AnnAssign)]
        self.assertEqual(settings, [p["key"] for p in vuzudovu.PARAMETERS])

    def test_profile_stub(self):
        # The profile's TypedDicts have the keys of a measured profile, in order.
        def keys(name):
            return [n.target.id for n in self.classes[name].body if isinstance(n, ast.AnnAssign)]

        est = vuzudovu.Estimator(profile=True)
        frames, _ = support.noisy_frames(support.clean_scene(96, 64), 2.0, 12, seed=3)
        for frame in frames:
            est.feed(frame)
        profile = est.profile
        self.assertEqual(keys("_Profile"), list(profile))
        self.assertEqual(keys("_ProfileBand"), list(profile["bands"][0]))
        self.assertEqual(keys("_ProfileLag"), list(profile["correlation"][0]))
        self.assertIsNotNone(profile["fit"])
        self.assertEqual(keys("_ProfileFit"), list(profile["fit"]))

    def test_docstrings(self):
        for name in public(dir(_vuzudovu)) - public(self.attributes):
            with self.subTest(name=name):
                self.assertGreater(len(getattr(_vuzudovu, name).__doc__ or ""), 40)
        for name in public(dir(vuzudovu.Estimator)):
            with self.subTest(member=name):
                self.assertTrue(getattr(vuzudovu.Estimator, name).__doc__)


class Examples(unittest.TestCase):
    README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "README.md")

    def test_package_docstring(self):
        result = doctest.testmod(vuzudovu)
        self.assertGreater(result.attempted, 0)
        self.assertEqual(result.failed, 0)

    def test_readme_example(self):
        # The README's first example, reading a golden clip through FFmpeg.
        if not shutil.which("ffmpeg"):
            self.skipTest("ffmpeg not installed")
        with open(self.README) as f:
            code = re.search(r"```python\n(.*?)```", f.read(), re.S).group(1)
        clip = os.path.join(support.DATA, "golden", "textured-160x120-s0.7.y4m")
        self.assertIn('"clip.mkv", 640, 360', code)
        code = code.replace('"clip.mkv", 640, 360', f"{clip!r}, 160, 120")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "README.md", "exec"), {})
        lines = out.getvalue().splitlines()
        # Every frame but the first, which gives no estimate yet.
        self.assertEqual(len(lines), 23)
        self.assertTrue(lines[0].startswith("frame 1: sigma "), lines[0])
        self.assertTrue(lines[-1].endswith(", settled"), lines[-1])
        sigma = float(re.search(r"sigma ([0-9.]+)", lines[-1]).group(1))
        self.assertAlmostEqual(sigma, 0.7, delta=0.07)


if __name__ == "__main__":
    unittest.main()
