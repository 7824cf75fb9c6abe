from typing import Iterable, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt
from shapely.geometry import LineString, MultiLineString

from . import JoinResult

_Lines = Union[LineString, MultiLineString]

def ragged(
    geoms: Union[_Lines, Iterable[_Lines]]
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.int64], npt.NDArray[np.int64]]: ...
def line_strings(result: JoinResult) -> List[LineString]: ...
def line_merge(
    geoms: Union[_Lines, Iterable[_Lines]],
    *,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
) -> List[LineString]: ...
