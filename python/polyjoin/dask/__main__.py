"""python3 -m polyjoin.dask [--scheduler ADDRESS] [options] INPUT... -o OUTDIR

Joins the segments of INPUT files (in that order) on a Dask cluster and
writes the polylines to OUTDIR, one file per output range. Without
--scheduler, a local cluster of one single-threaded worker process per core.
Bad input stops with ``FILE:LINE: what is wrong`` and exit status 2.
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
from typing import Any, List, Optional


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
                        help="the Dask scheduler (default: a local cluster of this machine's cores)")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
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


def _run(args: argparse.Namespace) -> int:
    from distributed import Client, LocalCluster

    from . import InputError, join

    level = _quiet_logs(args.verbose)
    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers or os.cpu_count() or 1,
                               threads_per_worker=1, processes=True, dashboard_address=":0",
                               silence_logs=level)
        client = Client(cluster)
    try:
        summary = join(args.inputs, client=client, output=args.output, format=args.format,
                       input_format=args.input_format, partitions=args.partitions,
                       decimals=args.decimals, tolerance=args.tolerance,
                       directed=args.directed, split_at_junctions=args.split_at_junctions,
                       provenance=args.provenance, progress=not args.quiet)
    except (InputError, FileExistsError, ValueError, TypeError) as e:
        print(f"polyjoin.dask: {e}", file=sys.stderr)
        return 2
    finally:
        try:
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
