"""Output that appears whole or not at all: one file, or a folder of them.

A file is written beside its name and renamed over it, so that a task run
again, or a reader, never finds half a file. A folder is filled beside its
name and renamed into place once every file is in it; when the run fails or
is stopped, the partial folder goes, and so do the parent folders the run
created, so that nothing of a failed run is left behind. A place where that
cannot work (a link, a mount point, a file in the way, a folder that cannot
be written) is refused before any work, not at the final rename.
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


def check_place(path: "os.PathLike[str] | str") -> str:
    """The absolute path of an output folder that can be put in place whole,
    checked before any work and creating nothing: absent, or an empty folder
    of its own, below folders that exist or can be made. FileExistsError when
    something else is there, ValueError when the place cannot be used."""
    path = os.path.abspath(os.fspath(path))
    # The folder is filled beside its name and renamed over it: a rename
    # replaces a link, not the folder it points to, and cannot replace a
    # mount point at all.
    if os.path.islink(path):
        raise ValueError(f"{path}: is a link; give the folder it points to")
    if os.path.lexists(path):
        try:
            empty = os.path.isdir(path) and not os.listdir(path)
        except OSError as e:
            raise ValueError(f"{path}: cannot be read ({e.strerror or e})") from None
        if not empty:
            raise FileExistsError(f"{path}: exists and is not an empty folder")
        if os.path.ismount(path):
            raise ValueError(f"{path}: is a mount point, which cannot be replaced")
    existing = os.path.dirname(path)
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise ValueError(f"{path}: {existing} is not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise ValueError(f"{path}: cannot create anything in {existing}")
    return path


class OutputFolder:
    """The folder ``path`` (absent or empty), filled in ``temporary`` beside it.

    ``commit()`` renames it into place; ``discard()`` (also on leaving a
    ``with`` block without a commit) removes the partial folder and the parents
    that this object created."""

    def __init__(self, path: "os.PathLike[str] | str") -> None:
        self.path = check_place(path)
        parent, name = os.path.split(self.path)
        self.created: list[str] = []
        missing = parent
        while not os.path.isdir(missing):
            self.created.append(missing)
            missing = os.path.dirname(missing)
        # Beside the output, so that the final rename stays on one file system.
        self.temporary = os.path.join(parent, f".{name}.partial-{uuid.uuid4().hex[:12]}")
        try:
            os.makedirs(parent, exist_ok=True)
            os.mkdir(self.temporary)
        except OSError as e:
            self._remove_created()
            raise ValueError(f"{self.path}: cannot create {e.filename or parent} "
                             f"({e.strerror or e})") from None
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
