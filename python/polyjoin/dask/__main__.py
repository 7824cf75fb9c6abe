"""python3 -m polyjoin.dask [--scheduler ADDRESS] [options] INPUT... -o OUTDIR

Joins the segments of INPUT files (in that order) on a Dask cluster and
writes the polylines to OUTDIR, one file per output range. Without
--scheduler, a local cluster of one single-threaded worker process per core.
Bad input stops with ``FILE:LINE: what is wrong`` and exit status 2; so do
bad options, an OUTDIR that cannot be put in place, and a --scheduler that
does not answer within 5 s. Everything but the input itself is checked
before a cluster is started or reached. The readers' warnings (a DXF's
left-out entities), wherever the files were read, are printed as
``polyjoin.dask: warning: ...``.
SIGINT, SIGTERM, SIGHUP (and SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE) stop
the run and leave no output folder, partial or whole, and no parent folder it
made; the exit status is then 128 + the signal's number. Dask's own logging
shows errors only, unless --verbose.
"""

from __future__ import annotations

import argparse
import logging
import os
import signal
import sys
import warnings
from typing import Any, List, Optional

# Seconds to wait for the scheduler of --scheduler: a wrong address is told
# soon instead of after distributed's 30 s.
CONNECT_TIMEOUT = 5


def parse(argv: Optional[List[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python3 -m polyjoin.dask",
        description="Joins segments into polylines on a Dask cluster; the polylines, their "
                    "order and their vertices are those of polyjoin.join on one machine.")
    parser.add_argument("inputs", nargs="+", metavar="INPUT",
                        help="txt, csv, wkt, geojson, dxf or npy files, joined as one input in order")
    parser.add_argument("-o", "--output", required=True, metavar="OUTDIR",
                        help="folder to create, one file per output range")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler, given up after %d s without an answer "
                             "(default: a local cluster of this machine's cores)" % CONNECT_TIMEOUT)
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster, at least 1 "
                             "(default: the cores)")
    parser.add_argument("--from", dest="input_format", metavar="FMT",
                        help="input format, when the extensions do not tell")
    parser.add_argument("--to", dest="format", default="wkt",
                        choices=("wkt", "csv", "geojson", "dxf"),
                        help="output format (default wkt), one file per output range")
    parser.add_argument("--partitions", type=int, metavar="N",
                        help="partitions and output files (default: the cluster's threads, "
                             "more for large inputs)")
    parser.add_argument("--decimals", type=int, metavar="N",
                        help="end points match when they agree to N decimals (0-15)")
    parser.add_argument("--tolerance", type=float, metavar="D",
                        help="end points within distance D of each other are one point")
    parser.add_argument("--directed", action="store_true", help="never turn a segment round")
    parser.add_argument("--split-at-junctions", action="store_true",
                        help="never grow through a point where three or more ends meet")
    parser.add_argument("--provenance", action="store_true",
                        help="GeoJSON output carries each polyline's input segments and whether each "
                             "was turned round")
    parser.add_argument("--quiet", action="store_true", help="no progress lines")
    parser.add_argument("--verbose", action="store_true",
                        help="Dask's own log messages too (warnings and information)")
    return parser.parse_args(argv)


# The signals that end the tool's runs without leaving output behind.
STOP_SIGNALS = [getattr(signal, name) for name in
                ("SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGPIPE")
                if hasattr(signal, name)]


class Stopped(BaseException):
    """A stop signal, raised in the main thread so that the run unwinds and
    removes what it wrote (a BaseException, like KeyboardInterrupt, so that no
    handler of ordinary errors swallows it)."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


def _stop(signum: int, frame: Any) -> None:
    # Once: a second signal must not interrupt the cleaning up.
    for s in STOP_SIGNALS + [signal.SIGINT]:
        signal.signal(s, signal.SIG_IGN)
    raise Stopped(signum)


def _quiet_logs(verbose: bool) -> int:
    level = logging.INFO if verbose else logging.ERROR
    for name in ("distributed", "dask"):
        logging.getLogger(name).setLevel(level)
    # Closed connections of replaced workers are retried by distributed; their
    # tracebacks say nothing to the user of a run that succeeds.
    for name in ("tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.WARNING if verbose else logging.CRITICAL)
    return level


def main(argv: Optional[List[str]] = None) -> int:
    args = parse(argv)
    for s in STOP_SIGNALS:
        signal.signal(s, _stop)
    try:
        return _run(args)
    except KeyboardInterrupt:
        print("polyjoin.dask: interrupted; nothing written", file=sys.stderr)
        return 128 + signal.SIGINT
    except Stopped as stop:
        print(f"polyjoin.dask: stopped by {signal.Signals(stop.signum).name}; nothing written",
              file=sys.stderr)
        return 128 + stop.signum


def _show_warning(message: Any, category: Any, filename: str, lineno: int, file: Any = None,
                  line: Optional[str] = None) -> None:
    print(f"polyjoin.dask: warning: {message}", file=sys.stderr, flush=True)


def _run(args: argparse.Namespace) -> int:
    from . import InputError, _Request, _Run

    refused = (InputError, FileExistsError, ValueError, TypeError)
    # Everything that needs no cluster is checked before one is started or
    # reached, which takes seconds.
    try:
        if args.workers is not None and args.workers < 1:
            raise ValueError(f"--workers must be a positive count, not {args.workers}")
        request = _Request(args.inputs, output=args.output, format=args.format,
                           input_format=args.input_format, partitions=args.partitions,
                           decimals=args.decimals, tolerance=args.tolerance,
                           directed=args.directed, split_at_junctions=args.split_at_junctions,
                           provenance=args.provenance)
    except refused as e:
        print(f"polyjoin.dask: {e}", file=sys.stderr)
        return 2

    from distributed import Client, LocalCluster

    level = _quiet_logs(args.verbose)
    cluster = client = None
    try:
        if args.scheduler:
            try:
                client = Client(args.scheduler, timeout=CONNECT_TIMEOUT)
            except (OSError, ValueError, TimeoutError) as e:
                print(f"polyjoin.dask: cannot reach the scheduler at {args.scheduler}: {e}",
                      file=sys.stderr)
                return 2
        else:
            cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1,
                                   threads_per_worker=1, processes=True, dashboard_address=":0",
                                   silence_logs=level)
            client = Client(cluster)
        with warnings.catch_warnings():
            # The readers' warnings, gathered from the workers, as the tool's lines.
            warnings.showwarning = _show_warning
            summary = _Run(request, client=client, progress=not args.quiet).run()
    except refused as e:
        print(f"polyjoin.dask: {e}", file=sys.stderr)
        return 2
    finally:
        try:
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
        except Exception:  # a cluster torn down by the signal; the output is what matters
            pass
    if not args.quiet:
        print(f"polyjoin.dask: {summary['polylines']} polylines in {len(summary['files'])} files "
              f"in {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
