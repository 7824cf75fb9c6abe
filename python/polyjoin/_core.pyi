from typing import Any, Dict, Optional, Tuple

import numpy as np
import numpy.typing as npt

__version__: str

_Result = Tuple[
    npt.NDArray[np.float64],
    npt.NDArray[np.int64],
    npt.NDArray[np.bool_],
    npt.NDArray[np.int64],
    Optional[npt.NDArray[np.int64]],
    Optional[npt.NDArray[np.bool_]],
]

def join_segments(
    lines: npt.NDArray[np.float64],
    *,
    groups: Optional[npt.NDArray[np.uint32]] = ...,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
    provenance: bool = ...,
) -> _Result: ...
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
) -> _Result: ...
def read_text(
    data: bytes, format: str, name: str, *, strict: bool = ...
) -> Dict[str, Any]: ...
def write_text(
    format: str,
    coords: npt.NDArray[np.float64],
    offsets: npt.NDArray[np.int64],
    closed: npt.NDArray[np.bool_],
    *,
    m: Optional[npt.NDArray[np.float64]] = ...,
    first_index: int = ...,
) -> bytes: ...
