from typing import Any, Dict, List, Optional, Sequence

import numpy as np
import numpy.typing as npt

__version__: str
READ_FORMATS: tuple[str, ...]

def groups_of_codes(codes: np.ndarray) -> np.ndarray: ...
WRITE_FORMATS: tuple[str, ...]

class InputError(ValueError): ...

class JoinResult:
    def __init__(
        self,
        coords: npt.ArrayLike,
        offsets: npt.ArrayLike,
        closed: npt.ArrayLike,
        sources: npt.ArrayLike,
        segments: Optional[npt.ArrayLike] = ...,
        reversed: Optional[npt.ArrayLike] = ...,
    ) -> None: ...
    @property
    def coords(self) -> npt.NDArray[np.float64]: ...
    @property
    def offsets(self) -> npt.NDArray[np.int64]: ...
    @property
    def closed(self) -> npt.NDArray[np.bool_]: ...
    @property
    def sources(self) -> npt.NDArray[np.int64]: ...
    @property
    def segments(self) -> Optional[npt.NDArray[np.int64]]: ...
    @property
    def reversed(self) -> Optional[npt.NDArray[np.bool_]]: ...
    def __len__(self) -> int: ...
    def line(self, i: int) -> npt.NDArray[np.float64]: ...
    def items(self, i: int) -> slice: ...
    def check(self) -> None: ...

class ReadResult:
    @property
    def segments(self) -> npt.NDArray[np.float64]: ...
    @property
    def z(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def m(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def feature(self) -> npt.NDArray[np.int64]: ...
    @property
    def skipped(self) -> str: ...
    @property
    def warnings(self) -> List[str]: ...

def join_segments(
    lines: npt.NDArray[np.float64],
    *,
    groups: Optional[npt.NDArray[np.uint32]] = ...,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
    provenance: bool = ...,
) -> JoinResult: ...
def join_ragged(
    coords: npt.NDArray[np.float64],
    offsets: npt.NDArray[np.int64],
    *,
    groups: Optional[npt.NDArray[np.uint32]] = ...,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
    provenance: bool = ...,
) -> JoinResult: ...
def polygonize(
    coords: npt.NDArray[np.float64],
    offsets: npt.NDArray[np.int64],
    *,
    groups: Optional[npt.NDArray[np.uint32]] = ...,
    **options: Any,
) -> Dict[str, Any]: ...
def check_options(
    *,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
    provenance: bool = ...,
) -> None: ...
def segment_dimensions(shape: Sequence[int], name: str = ...) -> int: ...
def _read_segments_only(lines: npt.NDArray[np.float64]) -> int: ...
def read_text(data: bytes, format: str, name: str, *, strict: bool = ...) -> ReadResult: ...
def write_text(
    format: str,
    lines: JoinResult,
    *,
    m: Optional[npt.NDArray[np.float64]] = ...,
    first_index: int = ...,
) -> bytes: ...
class LineStrings:
    @property
    def coords(self) -> npt.NDArray[np.float64]: ...
    @property
    def offsets(self) -> npt.NDArray[np.int64]: ...
    @property
    def owners(self) -> npt.NDArray[np.int64]: ...

def lines_from_wkb(wkb: Sequence[Optional[bytes]]) -> LineStrings: ...
def lines_from_geos(pointers: npt.NDArray[np.uint64], functions: Dict[str, int]) -> LineStrings: ...
def geos_line_strings(
    coords: npt.NDArray[np.float64], offsets: npt.NDArray[np.int64], functions: Dict[str, int]
) -> npt.NDArray[np.uint64]: ...

class RecordLines:
    @property
    def xy(self) -> npt.NDArray[np.float64]: ...
    @property
    def z(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def m(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def offsets(self) -> npt.NDArray[np.int64]: ...
    @property
    def owners(self) -> npt.NDArray[np.int64]: ...
    @property
    def refused(self) -> npt.NDArray[np.int64]: ...

def lines_from_wkb_records(
    data: bytes, lengths: npt.NDArray[np.int64], ids: Optional[Sequence[Any]] = None
) -> RecordLines: ...
def wkb_line_strings(
    coords: npt.NDArray[np.float64], offsets: npt.NDArray[np.int64], *, has_z: bool, has_m: bool
) -> List[bytes]: ...

# The local stage of polyjoin.dask.
def _end_keys(
    lines: npt.NDArray[np.float64],
    ghosts: npt.NDArray[np.float64],
    *,
    groups: Optional[npt.NDArray[np.uint32]] = ...,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
) -> tuple[npt.NDArray[np.uint32], npt.NDArray[np.float64]]: ...
def _components(
    key: npt.NDArray[np.uint32], keys: int, link: Optional[npt.NDArray[np.bool_]] = ...
) -> npt.NDArray[np.int32]: ...
def _junctions(
    lines: npt.NDArray[np.float64],
    ghosts: npt.NDArray[np.float64],
    gid: npt.NDArray[np.int64],
    ghost_end: npt.NDArray[np.int64],
    key: npt.NDArray[np.uint32],
    junction: npt.NDArray[np.bool_],
    comp: npt.NDArray[np.int32],
) -> tuple[Any, ...]: ...
