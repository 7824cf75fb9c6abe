from typing import Optional, Sequence, Union

import geopandas

def join(
    gdf: geopandas.GeoDataFrame,
    by: Union[None, str, Sequence[str]] = ...,
    *,
    decimals: Optional[int] = ...,
    tolerance: Optional[float] = ...,
    directed: bool = ...,
    split_at_junctions: bool = ...,
) -> geopandas.GeoDataFrame: ...
