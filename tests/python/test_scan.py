# SPDX-License-Identifier: BSD-2-Clause
"""vuzudovu.scan against the program: the same files give the same summary
lines, in the local process pool and on a Dask cluster of two worker
processes (loopback only)."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import warnings

import vuzudovu

try:
    import distributed
except ImportError:  # scripts/deps.sh installs python3-distributed
    distributed = None

CLI = os.environ.get("VZ_CLI")
# Short clips: the sampled runs use count 2, so that a segment's warm-up of
# three time constants and its frames (10 frames) fit in each half of 48
# frames from its centre.
FRAMES = 48
SAMPLED = dict(count=2, sample=(2, 4))


@unittest.skipUnless(CLI, "VZ_CLI not set (run through ctest with the program built)")
class ScanTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vz-scan-")
        cls.files = []
        for name, sigma, motion in (("a.mkv", 1.0, "none"), ("b.mkv", 3.0, "pan")):
            path = os.path.join(cls.dir, name)
            subprocess.run([CLI, "synth", "-o", path, "--sigma", str(sigma), "--motion", motion,
                            "--size", "96x64", "--frames", str(FRAMES)],
                           check=True, capture_output=True)
            cls.files.append(path)
        bad = os.path.join(cls.dir, "bad.mp4")
        with open(bad, "wb") as f:
            f.write(b"not a video" * 100)
        cls.files.insert(1, bad)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def program(self, args):
        """The program's summary lines of the files, parsed."""
        run = subprocess.run([CLI, "estimate", *self.files, "--summary", "-", *args],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stderr)  # one file fails
        return [json.loads(line) for line in run.stdout.splitlines()]

    def check(self, summaries, expected):
        self.assertEqual([s["file"] for s in summaries], self.files)
        self.assertEqual([s["status"] for s in summaries], ["ok", "failed", "ok"])
        self.assertEqual(summaries, expected)
        # Nothing trivially equal: the clips were measured, and apart.
        a, b = summaries[0]["planes"]["y"], summaries[2]["planes"]["y"]
        self.assertGreater(a["settled_frames"], 0)
        self.assertLess(a["median"], b["median"])

    def test_local_pool_equals_the_program(self):
        self.check(vuzudovu.scan(self.files), self.program([]))
        self.check(vuzudovu.scan(self.files, **SAMPLED),
                   self.program(["--count", "2", "--sample", "2x4"]))

    @unittest.skipUnless(distributed, "python3-distributed is not installed")
    def test_cluster_equals_the_program(self):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None,
                                      silence_logs=True) as cluster, \
                distributed.Client(cluster) as client:
            self.assertEqual(len(client.scheduler_info()["workers"]), 2)
            self.check(vuzudovu.scan(self.files, client), self.program([]))
            # Sampled: every segment a task of its own.
            sampled = vuzudovu.scan(self.files, client, **SAMPLED)
            self.assertEqual(sampled[0]["sampled"], {"segments": 2, "frames": 4})
            self.check(sampled, self.program(["--count", "2", "--sample", "2x4"]))
            # With the profile: each segment's sums travel back from its
            # worker, and the file's profile is their sum, as the program's.
            path = self.files[2]
            profiled = vuzudovu.scan([path], client, profile=True, **SAMPLED)
            run = subprocess.run([CLI, "estimate", path, "--summary", "-", "--count", "2",
                                  "--sample", "2x4", "--profile", os.devnull],
                                 capture_output=True, text=True, check=True)
            self.assertEqual(profiled, [json.loads(run.stdout)])
            segments = profiled[0]["segment_profiles"]
            self.assertEqual(len(segments), 2)
            self.assertLess(segments[0]["start"], segments[1]["start"])
            # A band's outliers are cut from its median anew in the sum, so
            # the blocks kept add up to about the segments' together.
            def kept(profile):
                return sum(b["samples"] for b in profile["y"]["bands"])
            total = kept(profiled[0]["profile"])
            parts = sum(kept(s["profile"]) for s in segments)
            self.assertGreater(total, 0)
            self.assertLess(abs(total - parts), 0.05 * parts)

    def test_refusals_come_before_any_file(self):
        missing = [os.path.join(self.dir, "missing.mkv")]
        cases = [
            (dict(count=0), ValueError, "count: 0 is out of range"),
            (dict(min_level="x"), TypeError, "min_level"),
            (dict(colour=1), TypeError, "colour"),
            (dict(plane="w"), ValueError, "plane"),
        ]
        for options, error, text in cases:
            with self.subTest(options=options):
                with self.assertRaises(error) as caught:
                    vuzudovu.scan(missing, **options)
                self.assertIn(text, str(caught.exception))

    def test_folders_and_frames(self):
        summaries = vuzudovu.scan(self.dir, as_frame=False)
        self.assertEqual([s["file"] for s in summaries], sorted(self.files))
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        frame = vuzudovu.scan(self.files, as_frame=True)
        self.assertEqual(list(frame["file"]), self.files)
        self.assertEqual(list(frame["status"]), ["ok", "failed", "ok"])


@unittest.skipUnless(CLI, "VZ_CLI not set (run through ctest with the program built)")
class ExpansionTest(unittest.TestCase):
    """A folder means the same files to scan() as to the program: links,
    loops, files reached twice, hidden files, upper-case extensions, other
    files and folders named like video."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vz-tree-")
        self.addCleanup(shutil.rmtree, self.dir)
        clip = os.path.join(self.dir, "clip.y4m")
        subprocess.run([CLI, "synth", "-o", clip, "--size", "32x32", "--frames", "3"],
                       check=True, capture_output=True)
        tree = {
            "tree/b.mkv": clip, "tree/A.MP4": clip, "tree/.hidden.mkv": clip,
            "tree/sub/c.Y4M": clip, "tree/dir.mkv/d.mov": clip, "tree/.dot/e.mkv": clip,
            "other/f.ts": clip,
        }
        for name, source in tree.items():
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            shutil.copyfile(source, self.path(name))
        with open(self.path("tree/notes.txt"), "w") as f:
            f.write("not a video")
        links = {
            "tree/sub/up": "..",           # a loop through the folder above
            "tree/self": ".",              # a loop through its own folder
            "tree/twice.mkv": "b.mkv",     # a file found twice
            "tree/sub/again.ts": "../b.mkv",
            "tree/elsewhere": "../other",  # a folder outside the tree
            "tree/gone.mkv": "missing.mkv",
        }
        for name, target in links.items():
            os.symlink(target, self.path(name))

    def path(self, name):
        return os.path.join(self.dir, name)

    def program(self, args, status):
        """The files of the program's summary lines and its notes."""
        run = subprocess.run([CLI, "estimate", "--summary", "-", *args],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, status, run.stderr)
        notes = [line[len("vuzudovu: "):] for line in run.stderr.splitlines()
                 if ": skipped: " in line]
        return [json.loads(line)["file"] for line in run.stdout.splitlines()], notes

    def scanned(self, paths, recursive):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            files = [s["file"] for s in vuzudovu.scan(paths, recursive=recursive)]
        return files, [str(w.message) for w in caught if w.category is RuntimeWarning
                       and ": skipped: " in str(w.message)]

    def test_both_expand_a_tricky_tree_alike(self):
        tree, b = self.path("tree"), self.path("tree/b.mkv")
        cases = [
            ([tree], True, ["A.MP4", "b.mkv", "gone.mkv", "dir.mkv/d.mov", "elsewhere/f.ts",
                            "sub/c.Y4M"], ["self", "sub/up"]),
            ([tree], False, ["A.MP4", "b.mkv", "gone.mkv"], []),
            # Named on its own, a file is not taken again from its folder.
            ([tree, b], False, ["A.MP4", "gone.mkv", "b.mkv"], []),
            ([b, b], False, ["b.mkv", "b.mkv"], []),
        ]
        for paths, recursive, expected, loops in cases:
            with self.subTest(paths=paths, recursive=recursive):
                # gone.mkv, a link that leads nowhere, is taken and fails.
                files, notes = self.program(paths + (["--recursive"] if recursive else []),
                                            1 if "gone.mkv" in expected else 0)
                self.assertEqual(files, [os.path.join(tree, e) for e in expected])
                self.assertEqual([n.split(": skipped")[0] for n in notes],
                                 [os.path.join(tree, e) for e in loops])
                self.assertEqual(self.scanned(paths, recursive), (files, notes))

    @unittest.skipIf(os.geteuid() == 0, "root lists any folder")
    def test_a_folder_that_cannot_be_listed(self):
        shut = self.path("tree/sub")
        os.chmod(shut, 0)
        self.addCleanup(os.chmod, shut, 0o755)
        run = subprocess.run([CLI, "estimate", "--summary", "-", "-r", self.path("tree")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn(shut + ": cannot list the folder", run.stderr)
        with self.assertRaisesRegex(OSError, shut + ": cannot list the folder"):
            vuzudovu.scan(self.path("tree"), recursive=True)


if __name__ == "__main__":
    unittest.main()
