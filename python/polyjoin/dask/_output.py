"""Output that appears whole or not at all: one file, or a folder of them.

A file is written beside its name and renamed over it, so that a task run
again, or a reader, never finds half a file. A folder is filled beside its
name and renamed into place once every file is in it; when the run fails or
is stopped, the partial folder goes, and so do the parent folders the run
created, so that nothing of a failed run is left behind.
"""

from __future__ import annotations

import os
import shutil
import time
import uuid


def write_whole(path: str, data: bytes) -> None:
    """Writes ``data`` to ``path`` whole or not at all."""
    partial = f"{path}.partial"
    with open(partial, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(partial, path)


class OutputFolder:
    """The folder ``path`` (absent or empty), filled in ``temporary`` beside it.

    ``commit()`` renames it into place; ``discard()`` (also on leaving a
    ``with`` block without a commit) removes the partial folder and the parents
    that this object created."""

    def __init__(self, path: "os.PathLike[str] | str") -> None:
        self.path = os.path.abspath(os.fspath(path))
        if os.path.lexists(self.path) and (not os.path.isdir(self.path) or os.listdir(self.path)):
            raise FileExistsError(f"{self.path}: exists and is not an empty folder")
        parent, name = os.path.split(self.path)
        self.created: list[str] = []
        missing = parent
        while not os.path.isdir(missing):
            self.created.append(missing)
            missing = os.path.dirname(missing)
        os.makedirs(parent, exist_ok=True)
        # Beside the output, so that the final rename stays on one file system.
        self.temporary = os.path.join(parent, f".{name}.partial-{uuid.uuid4().hex[:12]}")
        try:
            os.mkdir(self.temporary)
        except BaseException:
            self._remove_created()
            raise
        self.committed = False

    def commit(self) -> None:
        if os.path.isdir(self.path):
            os.rmdir(self.path)  # empty, checked above; rename cannot replace it otherwise
        os.rename(self.temporary, self.path)
        self.committed = True

    def discard(self) -> None:
        if self.committed:
            return
        # Tasks still running may add a file while the folder goes; they
        # cannot once it is gone, since they never create folders.
        for _ in range(100):
            shutil.rmtree(self.temporary, ignore_errors=True)
            if not os.path.lexists(self.temporary):
                break
            time.sleep(0.02)
        self._remove_created()

    def _remove_created(self) -> None:
        for folder in self.created:  # deepest first
            try:
                os.rmdir(folder)
            except OSError:
                break

    def __enter__(self) -> "OutputFolder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.discard()
