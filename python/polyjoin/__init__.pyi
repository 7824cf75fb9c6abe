from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Offsets = Union[npt.ArrayLike, Tuple[npt.ArrayLike, ...]]

class JoinResult:
    coords: npt.NDArray[np.float64]
    offsets: npt.NDArray[np.int64]
    closed: npt.NDArray[np.bool_]
    sources: npt.NDArray[np.int64]
    segments: Optional[npt.NDArray[np.int64]]
    reversed: Optional[npt.NDArray[np.bool_]]
    def __init__(
        self,
        coords: npt.NDArray[np.float64],
        offsets: npt.NDArray[np.int64],
        closed: npt.NDArray[np.bool_],
        sources: npt.NDArray[np.int64],
        segments: Optional[npt.NDArray[np.int64]] = ...,
        reversed: Optional[npt.NDArray[np.bool_]] = ...,
    ) -> None: ...
    def __len__(self) -> int: ...
    def line(self, i: int) -> npt.NDArray[np.float64]: ...
    def items(self, i: int) -> slice: ...

def join(
    lines: Union[npt.ArrayLike, Tuple[npt.ArrayLike, Offsets]],
    *,
    groups: Optional[npt.ArrayLike] = ...,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
    provenance: bool = ...,
) -> JoinResult: ...
