# SPDX-License-Identifier: BSD-2-Clause
"""Measure many video files, on this machine's cores or on a Dask cluster.

:func:`scan` measures each file through the program's own reader and
measurement (the module carries them: a worker needs nothing else) and
returns the per-file summaries exactly as ``vuzudovu estimate --summary``
writes them (the fields: stream/README.md, "Per-file summary").
"""

import concurrent.futures
import json
import os
import warnings

from . import _vuzudovu

# The options that are not settings of the stream layer.
_RUN_OPTIONS = {"plane", "start", "duration", "frames", "sample", "tolerate_errors"}


def _options(options):
    """The options as the extension takes them: the settings apart."""
    settings = {}
    run = {}
    keys = {p["key"] for p in _vuzudovu.PARAMETERS}
    for key, value in options.items():
        if key in keys:
            settings[key] = value
        elif key in _RUN_OPTIONS:
            run[key] = value
        else:
            raise TypeError(f"scan() got an unexpected keyword argument '{key}'")
    sample = run.get("sample")
    if sample is True:
        run["sample"] = _vuzudovu._FILM_SAMPLING
    elif sample is False:
        run["sample"] = None
    elif sample is not None:
        run["sample"] = tuple(sample)
    run["settings"] = settings
    return run


def _expand(paths, recursive):
    """Paths in order, folders as their video files, as the program takes
    them (the rules: media/inputs.h); a loop skipped is a RuntimeWarning."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    files, notes = _vuzudovu._expand_inputs([os.fsencode(p) for p in paths], recursive)
    for note in notes:
        warnings.warn(note, RuntimeWarning, stacklevel=3)
    return files


def _measure_file(path, options):
    return _vuzudovu._measure_file(path, options)


def _plan(path, options):
    return _vuzudovu._plan(path, options)


def _measure_segment(path, options, segments, duration, index):
    return _vuzudovu._measure_segment(path, options, segments, duration, index)


def scan(paths, client=None, *, as_frame=False, recursive=False, **options):
    """Measures every file and returns their summaries in the order given.

    paths     a path, or a list of paths; folders stand for their video
              files by name (.mp4, .mkv, .mov, .mxf, .ts, .y4m, ...), their
              subfolders' too with recursive=True, as the program takes
              them: each file once, link loops skipped with a
              RuntimeWarning.
    client    a distributed.Client: each file is a task on its cluster, and
              each segment of a sampled file (sample=...) a task of its own.
              None: the files run in a pool of local processes, one per
              core.
    as_frame  a pandas DataFrame (one row per file, nested fields as
              objects) instead of a list of dicts; needs pandas.
    options   the stream layer's settings (vuzudovu.PARAMETERS: count=8,
              align=True, ...), plane ("y", "u", "v", "all"), start and
              duration (seconds), frames (at most this many), sample (True
              for the program's default, or (N, M): N segments of M
              frames), tolerate_errors. As the program's options of the same
              names.

    A file that cannot be read has status "failed" and its error; the
    others are measured. A value the layer refuses raises ValueError with
    its message before any file is read.

    In one process the measurements take turns (the estimator's shuffle is
    process-wide state), so give a cluster's workers one thread each and
    many processes.
    """
    opts = _options(options)
    files = _expand(paths, recursive)
    # Refused values fail here, before any task.
    _vuzudovu._check(opts)
    if client is None:
        with concurrent.futures.ProcessPoolExecutor() as pool:
            lines = list(pool.map(_measure_file, files, [opts] * len(files)))
    elif opts.get("sample"):
        plans = client.gather([client.submit(_plan, f, opts, pure=False) for f in files])
        parts = []
        for f, (segments, duration, error) in zip(files, plans):
            parts.append([] if error else [
                client.submit(_measure_segment, f, opts, segments, duration, i, pure=False)
                for i in range(segments)])
        gathered = client.gather(parts)
        lines = [_vuzudovu._summarize(f, opts, list(g), plan[2])
                 for f, g, plan in zip(files, gathered, plans)]
    else:
        lines = client.gather([client.submit(_measure_file, f, opts, pure=False) for f in files])
    summaries = [json.loads(line) for line in lines]
    if as_frame:
        import pandas
        return pandas.DataFrame(summaries)
    return summaries
